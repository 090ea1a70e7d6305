#include <QtTest>

#include "app/protocol_link.h"

Q_DECLARE_METATYPE(ProtocolLink::Kind)

// How kolra:// links are read: what is logged, what kind they are and which token they carry.
class ProtocolLinkTest : public QObject {
    Q_OBJECT

  private slots:
    void links_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<ProtocolLink::Kind>("kind");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("token");  // "-" for none

        using K = ProtocolLink::Kind;
        QTest::newRow("connect with token")
            << "kolra://connect?token=abc123" << K::Connect << "kolra://connect"
            << "abc123";
        QTest::newRow("token cut from the log at the first ?")
            << "kolra://connect?token=s3cret?more" << K::Connect << "kolra://connect"
            << "s3cret?more";
        QTest::newRow("token cut from the log at the first &")
            << "kolra://connect&token=s3cret" << K::Other << "kolra://connect"
            << "-";
        QTest::newRow("token cut from the log at the first #")
            << "kolra://connect#token=s3cret" << K::Other << "kolra://connect"
            << "-";
        QTest::newRow("empty token is dropped")
            << "kolra://connect?token=" << K::Connect << "kolra://connect"
            << "-";
        QTest::newRow("first non-empty token wins")
            << "kolra://connect?token=&token=b&token=c" << K::Connect << "kolra://connect"
            << "b";
        QTest::newRow("percent and plus decoded")
            << "kolra://connect?a=1&token=a%2Bb+c" << K::Connect << "kolra://connect"
            << "a+b c";
        QTest::newRow("fragment is not part of the query")
            << "kolra://connect?token=t1#frag" << K::Connect << "kolra://connect"
            << "t1";
        QTest::newRow("a path after connect")
            << "kolra://connect/token=x" << K::Other << "kolra://connect/token=x"
            << "-";
        QTest::newRow("connect without query")
            << "kolra://connect" << K::Connect << "kolra://connect"
            << "-";
        QTest::newRow("disconnect") << "kolra://disconnect" << K::Disconnect << "kolra://disconnect"
                                    << "-";
        QTest::newRow("disconnect with a query")
            << "kolra://disconnect?from=page" << K::Disconnect << "kolra://disconnect"
            << "-";
        QTest::newRow("connect with more letters")
            << "kolra://connectX?token=x" << K::Other << "kolra://connectX"
            << "-";
        QTest::newRow("connect with a slash")
            << "kolra://connect/" << K::Other << "kolra://connect/"
            << "-";
        QTest::newRow("connect in capitals") << "kolra://CONNECT" << K::Other << "kolra://CONNECT"
                                             << "-";
        QTest::newRow("disconnect with more letters")
            << "kolra://disconnectnow" << K::Other << "kolra://disconnectnow"
            << "-";
        QTest::newRow("disconnect with a path")
            << "kolra://disconnect/all" << K::Other << "kolra://disconnect/all"
            << "-";
        QTest::newRow("other") << "kolra://settings?token=x" << K::Other << "kolra://settings"
                               << "-";
    }

    void links() {
        QFETCH(QString, link);
        QFETCH(ProtocolLink::Kind, kind);
        QFETCH(QString, logged);
        QFETCH(QString, token);
        const ProtocolLink parsed = parse_protocol_link(link.toStdString());
        QCOMPARE(parsed.kind, kind);
        QCOMPARE(QString::fromStdString(parsed.log_text), logged);
        QCOMPARE(parsed.token ? QString::fromStdString(*parsed.token) : QString("-"), token);
    }

    void links_are_wiped_from_the_arguments() {
        char program[] = "kolra";
        char minimized[] = "--minimized";
        char link[] = "kolra://connect?token=s3cret";
        char* argv[] = {program, minimized, link, nullptr};
        wipe_protocol_links(4, argv);
        QCOMPARE(QByteArray(argv[0]), QByteArray("kolra"));
        QCOMPARE(QByteArray(argv[1]), QByteArray("--minimized"));
        QCOMPARE(QByteArray(link, sizeof link - 1), QByteArray(sizeof link - 1, '\0'));
    }
};

QTEST_APPLESS_MAIN(ProtocolLinkTest)
#include "test_protocol_link.moc"
