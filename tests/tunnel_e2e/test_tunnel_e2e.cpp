#include <QtTest>

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include "net_lab.h"
#include "support/temp_env.h"
#include "tunnel/tunnel_name_rule.h"

namespace {

constexpr int EXIT_PORT = 51820;
const QString EXIT_TUNNEL_IP = "10.66.0.1";
const QString DEVPLANE = QStringLiteral(KOLRA_BUILD_DIR "/kolra-devplane");

QString trimmed(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).trimmed();
}

// A fresh WireGuard key pair: {private, public}.
std::pair<QString, QString> key_pair() {
    const QString secret = trimmed(run_command({"wg", "genkey"}).output);
    const QString pub = trimmed(run_command({"wg", "pubkey"}, secret.toLatin1()).output);
    return {secret, pub};
}

bool write_private(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(bytes) == bytes.size();
}

// The first line of process's output that starts with one of prefixes, read within timeout_ms;
// empty when none came (the process ended or the time ran out). Other lines are kept in seen.
QString await_line(QProcess* process, const QStringList& prefixes, int timeout_ms, QString* seen) {
    QDeadlineTimer deadline(timeout_ms);
    while (true) {
        while (process->canReadLine()) {
            const QString line = trimmed(process->readLine());
            for (const QString& prefix : prefixes) {
                if (line.startsWith(prefix)) return line;
            }
            *seen += line + "\n";
        }
        if (deadline.hasExpired() || process->state() == QProcess::NotRunning) break;
        process->waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    *seen += QString::fromUtf8(process->readAll());
    return {};
}

// The sessions the control plane lists for the exit node: [{public_key, allowed_ip}].
nlohmann::json listed_peers(const QString& data_dir, const QString& node) {
    QFile file(data_dir + "/peers/" + node + ".json");
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    return nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
}

}  // namespace

class TunnelEndToEndTest : public QObject {
    Q_OBJECT

  private slots:
    // A provider id that is a valid interface name is the tunnel's own name; any other id gets
    // a derived name that wg-quick takes.
    void client_connects_through_a_real_tunnel_and_takes_it_down_data() {
        QTest::addColumn<QString>("provider_id");
        // The ids carry the process id: wireguard-go keeps each interface's control socket in
        // one directory shared by every namespace, so runs at the same time need other names.
        const QString pid = QString("%1").arg(getpid(), 12, 16, QChar('0'));
        QTest::newRow("id as interface name") << QString();
        QTest::newRow("uuid") << QString("123e4567-e89b-12d3-a456-") + pid;
        QTest::newRow("longer than 15 characters") << QString("exit-node.oslo-7.example-") + pid;
    }
    void client_connects_through_a_real_tunnel_and_takes_it_down() {
        QFETCH(QString, provider_id);
        if (geteuid() != 0) QSKIP("needs root to create network namespaces");
        for (const char* tool : {"ip", "wg", "wg-quick", "wireguard-go", "ping"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP(qPrintable(QString("%1 is not installed").arg(tool)));
        }
        if (!QFile::exists("/dev/net/tun")) QSKIP("no /dev/net/tun for wireguard-go");
        QVERIFY2(QFile::exists(DEVPLANE), "kolra-devplane is not built");

        TempEnv temp_env;  // the helper's temporary folder, settings and debug log stay here
        QTemporaryDir work;
        QVERIFY(work.isValid());
        NetLab lab;
        const QString made = lab.create();
        QVERIFY2(made.isEmpty(), qPrintable(made));
        const QString id = provider_id.isEmpty() ? lab.client_id : provider_id;
        const QString tunnel = QString::fromStdString(tunnel_name_for(id.toStdString()));
        QCOMPARE(tunnel == id, provider_id.isEmpty());

        // The exit node: a userspace WireGuard peer inside its own namespace.
        QProcess* exit_peer = lab.start_owned(
            {"ip", "netns", "exec", lab.exit_ns, "wireguard-go", "-f", lab.exit_wg});
        QTRY_VERIFY_WITH_TIMEOUT(lab.in_exit({"ip", "link", "show", lab.exit_wg}).exit_code == 0,
                                 10000);
        QVERIFY(exit_peer->state() == QProcess::Running);
        const auto [exit_secret, exit_public] = key_pair();
        const QString exit_key_file = work.filePath("exit.key");
        QVERIFY(write_private(exit_key_file, exit_secret.toLatin1()));
        for (const QStringList& step : std::vector<QStringList>{
                 {"wg", "set", lab.exit_wg, "listen-port", QString::number(EXIT_PORT),
                  "private-key", exit_key_file},
                 {"ip", "addr", "add", EXIT_TUNNEL_IP + "/16", "dev", lab.exit_wg},
                 {"ip", "link", "set", lab.exit_wg, "up"}}) {
            const CommandResult result = lab.in_exit(step);
            QVERIFY2(result.exit_code == 0, qPrintable(step.join(' ') + ": " + result.errors));
        }

        // The development control plane, on the client namespace's loopback, names the exit
        // node as one of its nodes.
        const QString data_dir = work.filePath("devplane");
        const QString node =
            id + "=" + lab.exit_veth_ip + ":" + QString::number(EXIT_PORT) + "," + exit_public;
        QProcess* plane = lab.start_owned({"ip", "netns", "exec", lab.client_ns, DEVPLANE, "--port",
                                           "0", "--data-dir", data_dir, "--exit-node", node});
        QString plane_output;
        const QString listening = await_line(plane, {"listening on "}, 20000, &plane_output);
        QVERIFY2(!listening.isEmpty(), qPrintable("devplane: " + plane_output));
        const QString base = listening.mid(QString("listening on ").size());

        // The client: the real client object, signing in and connecting by its own paths.
        QProcess* client = lab.start_owned({"ip", "netns", "exec", lab.client_ns, "env",
                                            "WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go",
                                            "QT_QPA_PLATFORM=offscreen", TUNNEL_CLIENT, base,
                                            data_dir + "/ca.pem", id});
        QString client_output;
        const QString up = await_line(client, {"up ", "error "}, 60000, &client_output);
        QVERIFY2(up.startsWith("up "), qPrintable(up + "\n" + client_output));
        const QString config_path = up.mid(3);
        QCOMPARE(config_path, temp_env.tmp() + "/qovn/" + tunnel + ".conf");
        QCOMPARE(
            QFile::permissions(config_path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            QFileDevice::Permissions());
        QVERIFY(lab.in_client({"ip", "link", "show", tunnel}).exit_code == 0);

        // The exit node admits the session's client key, as the control plane lists it.
        const nlohmann::json peers = listed_peers(data_dir, id);
        QVERIFY2(peers.is_array() && peers.size() == 1, peers.dump().c_str());
        const QString client_key = QString::fromStdString(peers[0].value("public_key", ""));
        const QString allowed_ip = QString::fromStdString(peers[0].value("allowed_ip", ""));
        const CommandResult admitted =
            lab.in_exit({"wg", "set", lab.exit_wg, "peer", client_key, "allowed-ips", allowed_ip});
        QVERIFY2(admitted.exit_code == 0, admitted.errors.constData());
        QVERIFY(QString::fromUtf8(read_file(config_path))
                    .contains("Address = " + allowed_ip.section('/', 0, 0)));

        const CommandResult ping =
            lab.in_client({"ping", "-c", "1", "-w", "15", EXIT_TUNNEL_IP}, 30000);
        QVERIFY2(ping.exit_code == 0, ping.output.constData());
        const CommandResult handshake =
            lab.in_exit({"wg", "show", lab.exit_wg, "latest-handshakes"});
        QVERIFY(handshake.output.contains(client_key.toLatin1()));

        // Go ahead: the client disconnects and ends.
        client->write("go\n");
        const QString down = await_line(client, {"down ", "error "}, 30000, &client_output);
        QCOMPARE(down, QString("down Disconnected"));
        QVERIFY(client->waitForFinished(15000));
        QCOMPARE(client->exitCode(), 0);
        QVERIFY(lab.in_client({"ip", "link", "show", tunnel}).exit_code != 0);
        QVERIFY(!QFile::exists(config_path));
        QVERIFY(lab.in_client({"ping", "-c", "1", "-w", "2", EXIT_TUNNEL_IP}).exit_code != 0);
        QCOMPARE(listed_peers(data_dir, id), nlohmann::json::array());
    }
};

QTEST_GUILESS_MAIN(TunnelEndToEndTest)
#include "test_tunnel_e2e.moc"
