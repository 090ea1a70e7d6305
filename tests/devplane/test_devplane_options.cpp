// The command line of kolra-devplane: help, refused arguments and refused node files.
#include "devplane_process.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Runs kolra-devplane to its end with arguments or node files it must refuse, and checks how it
// reports that. The two table-driven tests get their rows from the _data slot of the same name,
// which Qt Test calls first, and QFETCH reads one row per run. A refusal means exit code 2 with a
// reason on stderr. A temporary directory per row keeps the runs apart.
class TestDevplaneOptions : public QObject {
    Q_OBJECT

  private slots:
    void help_lists_every_option();
    void bad_arguments_exit_2_data();
    void bad_arguments_exit_2();
    void bad_nodes_file_exits_2_data();
    void bad_nodes_file_exits_2();
};

void TestDevplaneOptions::help_lists_every_option() {
    QByteArray out;
    QCOMPARE(run_devplane({"--help"}, &out), 0);
    // The trailing blank in "--nodes " matters: without it the text of "--nodes-file" would
    // satisfy the check.
    for (const char* option : {"--port", "--data-dir", "--nodes ", "--nodes-file", "--session-ttl",
                               "--exit-node", "--dns"}) {
        QVERIFY2(out.contains(option), option);
    }
}

void TestDevplaneOptions::bad_arguments_exit_2_data() {
    QTest::addColumn<QStringList>("args");
    const QString key = "hLIIbkxAc/RMXoYxLnXNYXQ0r/+epYmTeF+VRTIYtmM=";
    QTest::newRow("unknown option") << QStringList{"--colour"};
    QTest::newRow("port text") << QStringList{"--port", "http"};
    QTest::newRow("port too high") << QStringList{"--port", "65536"};
    QTest::newRow("port missing value") << QStringList{"--port"};
    QTest::newRow("nodes zero") << QStringList{"--nodes", "0"};
    QTest::newRow("nodes negative") << QStringList{"--nodes", "-3"};
    QTest::newRow("ttl zero") << QStringList{"--session-ttl", "0"};
    // The line break would start a second setting if the value were copied into a configuration
    // unchanged.
    QTest::newRow("dns not an address") << QStringList{"--dns", "1.1.1.1\nPostUp = x"};
    QTest::newRow("exit node without key") << QStringList{"--exit-node", "a=127.0.0.1:51820"};
    // The key part is base64 text but far shorter than the 44 characters of a WireGuard key.
    QTest::newRow("exit node short key")
        << QStringList{"--exit-node", "a=127.0.0.1:51820,c2hvcnQ="};
    // A node's id names its peers file, as in peers/local-01.json, so "../x" would point outside
    // that directory.
    QTest::newRow("exit node path id") << QStringList{"--exit-node", "../x=127.0.0.1:51820," + key};
    QTest::newRow("exit node port zero") << QStringList{"--exit-node", "a=127.0.0.1:0," + key};
    QTest::newRow("nodes and file") << QStringList{"--nodes", "5", "--nodes-file", "x.json"};
}

void TestDevplaneOptions::bad_arguments_exit_2() {
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    QByteArray out, err;
    QCOMPARE(run_devplane(QStringList{"--data-dir", dir.filePath("data")} + args, &out, &err), 2);
    QVERIFY(!err.isEmpty());
    // The refusal has to come before the server opens its port and prints the listening line.
    QVERIFY(!out.contains("listening"));
}

void TestDevplaneOptions::bad_nodes_file_exits_2_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not json") << QByteArray("[{");
    QTest::newRow("object") << QByteArray(R"({"provider_id":"a"})");
    QTest::newRow("no provider_id") << QByteArray(R"([{"city":"Oslo"}])");
    QTest::newRow("repeated id") << QByteArray(R"([{"provider_id":"a"},{"provider_id":"a"}])");
    QTest::newRow("wrong type") << QByteArray(R"([{"provider_id":"a","online":"yes"}])");
}

void TestDevplaneOptions::bad_nodes_file_exits_2() {
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QFile file(dir.filePath("nodes.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QByteArray err;
    QCOMPARE(run_devplane({"--port", "0", "--data-dir", dir.filePath("data"), "--nodes-file",
                           file.fileName()},
                          nullptr, &err),
             2);
    // The message has to name the file at fault.
    QVERIFY(err.contains("nodes.json"));
}

QTEST_GUILESS_MAIN(TestDevplaneOptions)
#include "test_devplane_options.moc"
