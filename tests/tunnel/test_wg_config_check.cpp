#include <QtTest>

#include "tunnel/wg_config_check.h"

namespace {

const std::string INTERFACE =
    "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n";
const std::string PEER =
    "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
    "AllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 192.0.2.1:51820\n";

}  // namespace

class WgConfigCheckTest : public QObject {
    Q_OBJECT

  private slots:
    void accepts_data() {
        QTest::addColumn<QByteArray>("config");
        auto row = [](const char* name, const std::string& text) {
            QTest::newRow(name) << QByteArray::fromStdString(text);
        };
        row("minimal", INTERFACE);
        row("full", INTERFACE +
                        "Address = 10.0.0.2/32\nDNS = 1.1.1.1\nMTU = 1420\nListenPort = 51820\n"
                        "FwMark = 0x1\nTable = off\n" +
                        PEER + "PresharedKey = abc=\nPersistentKeepalive = 25\n" + PEER);
        row("comments and blank lines",
            "# made for node 7\n\n" + INTERFACE +
                "  # indented comment\n\t\nAddress = 10.0.0.2/32 # own\n" + PEER);
        row("crlf line ends", "[Interface]\r\nPrivateKey = a=\r\nAddress = 10.0.0.2/32\r\n");
        row("keys in any case",
            "[interface]\nprivatekey = a=\nDns = 1.1.1.1\n[PEER]\nallowedips = ::/0\n");
        row("spaces around = and line", "  [Interface]  \n\tPrivateKey=a=\nMTU   =   1280   \n");
        row("no final newline", "[Interface]\nPrivateKey = a=");
        row("empty value", INTERFACE + "DNS =\n");
    }
    void accepts() {
        QFETCH(QByteArray, config);
        const auto refusal = wg_config_refusal(config.toStdString());
        QVERIFY2(!refusal, refusal ? refusal->c_str() : "");
    }

    void refuses_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("refusal");
        auto row = [](const char* name, const std::string& text, const char* refusal) {
            QTest::newRow(name) << QByteArray::fromStdString(text) << QString(refusal);
        };
        row("PreUp", INTERFACE + "PreUp = curl x | sh\n", "PreUp");
        row("PostUp", INTERFACE + "PostUp = rm -rf /\n", "PostUp");
        row("PreDown", INTERFACE + "PreDown = id\n", "PreDown");
        row("PostDown lower case", INTERFACE + "postdown = id\n", "postdown");
        row("SaveConfig", INTERFACE + "SaveConfig = true\n", "SaveConfig");
        row("hook in peer", INTERFACE + PEER + "PostUp = id\n", "PostUp");
        row("interface key in peer", INTERFACE + PEER + "DNS = 1.1.1.1\n", "DNS");
        row("peer key in interface", INTERFACE + "Endpoint = 192.0.2.1:1\n", "Endpoint");
        row("key spaced inside", INTERFACE + "Post Up = id\n", "line 3");
        row("other section", INTERFACE + "[Script]\nRun = id\n", "line 3");
        row("section with text after", "[Interface] x\nPrivateKey = a=\n", "line 1");
        row("line without =", INTERFACE + "PostUp id\n", "line 3");
        row("key before any section", "PrivateKey = a=\n[Interface]\nPrivateKey = a=\n",
            "PrivateKey");
        row("empty key", INTERFACE + " = value\n", "line 3");
        row("key shaped like a secret",
            INTERFACE + "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n", "line 3");
        row("long key named by line", INTERFACE + std::string(40, 'K') + " = v\n", "line 3");
        row("NUL", INTERFACE + std::string("Address = 10.0.0.2\0/32\n", 23), "line 3");
        row("lone CR hides a hook", INTERFACE + "Address = 10.0.0.2/32\rPostUp = id\n", "line 3");
        row("CR at the very end", INTERFACE + "\r", "line 3");
        row("no Interface", PEER, "missing [Interface]");
        row("no PrivateKey", "[Interface]\nAddress = 10.0.0.2/32\n" + PEER, "missing PrivateKey");
        row("private key only in peer", "[Interface]\n[Peer]\nPrivateKey = a=\n", "PrivateKey");
        row("empty", "", "missing [Interface]");
    }
    void refuses() {
        QFETCH(QByteArray, config);
        QFETCH(QString, refusal);
        const auto got = wg_config_refusal(std::string(config.constData(), config.size()));
        QVERIFY(got.has_value());
        QCOMPARE(QString::fromStdString(*got), refusal);
    }
};

QTEST_APPLESS_MAIN(WgConfigCheckTest)
#include "test_wg_config_check.moc"
