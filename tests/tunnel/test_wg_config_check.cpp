/*
 * Runs the configuration check over texts that must pass and texts that must be turned away,
 * comparing the whole refusal, and then looks at the values read from a good one. The texts are
 * put together from the two blocks below, so the line numbers in the expected refusals depend on
 * how many lines those blocks have. No file or process is involved.
 */
#include <QtTest>

#include "tunnel/wg_config_check.h"

namespace {

const std::string KEY = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
const std::string PEER_KEY = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
const std::string INTERFACE = "[Interface]\nPrivateKey = " + KEY + "\n";
const std::string PEER = "[Peer]\nPublicKey = " + PEER_KEY +
                         "\nAllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 192.0.2.1:51820\n";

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
        // DNS takes addresses and a search domain in one list. The PEER block comes twice, so a
        // repeated public key is accepted.
        row("full",
            INTERFACE +
                "Address = 10.0.0.2/32, fd00::2/128\nDNS = 10.64.0.1, fd00::1, corp.example\n"
                "MTU = 1420\n" +
                PEER + "PresharedKey = " + KEY + "\nPersistentKeepalive = 25\n" + PEER);
        // A comment may follow a value on its line, and a line of nothing but a tab counts as
        // blank.
        row("comments and blank lines",
            "# made for node 7\n\n" + INTERFACE +
                "  # indented comment\n\t\nAddress = 10.0.0.2/32 # own\n" + PEER);
        // A CR right before the LF belongs to the line end; the refused rows show a CR elsewhere.
        // The address also passes without a prefix length.
        row("crlf line ends", "[Interface]\r\nPrivateKey = " + KEY + "\r\nAddress = 10.0.0.2\r\n");
        row("keys in any case", "[interface]\nprivatekey = " + KEY +
                                    "\nDns = 1.1.1.1\n[PEER]\npublickey = " + PEER_KEY +
                                    "\nallowedips = ::/0\n");
        row("spaces around = and line",
            "  [Interface]  \n\tPrivateKey=" + KEY + "\nMTU  = 1280 \n");
        row("no final newline", "[Interface]\nPrivateKey = " + KEY);
        // A value left empty is an empty list, unlike an empty item between two commas, which is
        // refused below.
        row("empty lists",
            INTERFACE + "DNS =\n[Peer]\nPublicKey = " + PEER_KEY + "\nAllowedIPs =\n");
        // PEER already has an Endpoint, so the second one in each section shows that a repeated
        // key is accepted.
        row("endpoint by name and in brackets",
            INTERFACE + PEER + "Endpoint = exit-7.example.org:443\n" + PEER +
                "Endpoint = [2001:db8::1]:51820\nPersistentKeepalive = off\n");
        row("split halves", INTERFACE + "[Peer]\nPublicKey = " + PEER_KEY +
                                "\nAllowedIPs = 0.0.0.0/1, 128.0.0.0/1, ::/1, 8000::/1\n");
    }
    void accepts() {
        QFETCH(QByteArray, config);
        const auto refusal = wg_config_refusal(config.toStdString());
        QVERIFY2(!refusal, refusal ? refusal->c_str() : "");
    }

    // Every hostile value is refused by its key and line, and the refusal never repeats it.
    void refuses_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("refusal");
        auto row = [](const char* name, const std::string& text, const char* refusal) {
            QTest::newRow(name) << QByteArray::fromStdString(text) << QString(refusal);
        };
        // wg-quick runs the values of these hooks as commands, so the key is refused whatever its
        // value.
        row("PreUp", INTERFACE + "PreUp = curl x | sh\n", "PreUp on line 3");
        row("PostUp", INTERFACE + "PostUp = rm -rf /\n", "PostUp on line 3");
        // The refusal gives the key as the text spells it, not in its usual form.
        row("PostDown lower case", INTERFACE + "postdown = id\n", "postdown on line 3");
        // This and the next three are keys that wg-quick knows, but the check accepts fewer keys
        // than wg-quick does.
        row("SaveConfig", INTERFACE + "SaveConfig = true\n", "SaveConfig on line 3");
        row("ListenPort", INTERFACE + "ListenPort = 53\n", "ListenPort on line 3");
        row("FwMark", INTERFACE + "FwMark = 51820\n", "FwMark on line 3");
        row("Table", INTERFACE + "Table = off\n", "Table on line 3");
        row("glob in Address", INTERFACE + "Address = /home/b/*\n", "Address on line 3");
        row("extglob in Address", INTERFACE + "Address = /run/kolra/tunnels/!(x*)\n",
            "Address on line 3");
        row("slow extglob", INTERFACE + "Address = /home/a/g/*(a|a)b\n", "Address on line 3");
        row("command substitution in DNS", INTERFACE + "DNS = $(id)\n", "DNS on line 3");
        row("glob in DNS", INTERFACE + "DNS = 10.0.0.1, /etc/*\n", "DNS on line 3");
        row("words in one item", INTERFACE + "Address = 10.0.0.2/32 10.0.0.3/32\n",
            "Address on line 3");
        row("empty item", INTERFACE + "Address = 10.0.0.2/32,,10.0.0.3/32\n", "Address on line 3");
        row("prefix too long", INTERFACE + "Address = 10.0.0.2/33\n", "Address on line 3");
        // Some parsers read 010 as 10 and others as octal 8, so the address would not mean the
        // same everywhere.
        row("leading zero", INTERFACE + "Address = 010.0.0.2/32\n", "Address on line 3");
        row("bad IPv6", INTERFACE + "Address = fd00:::2/64\n", "Address on line 3");
        // 575 and 9001 are both refused, so the accepted range lies within 576 to 9000.
        row("MTU too small", INTERFACE + "MTU = 575\n", "MTU on line 3");
        row("MTU too large", INTERFACE + "MTU = 9001\n", "MTU on line 3");
        row("MTU with sign", INTERFACE + "MTU = +1420\n", "MTU on line 3");
        row("short key", "[Interface]\nPrivateKey = a=\n", "PrivateKey on line 2");
        // Still 44 characters, but 43 digits carry 258 bits for a key of 256. B has the value 1
        // and sets one of the two spare bits, which must be zero.
        row("key of 33 bytes", "[Interface]\nPrivateKey = " + KEY.substr(0, 42) + "B=\n",
            "PrivateKey on line 2");
        row("glob in AllowedIPs", INTERFACE + PEER + "AllowedIPs = *\n", "AllowedIPs on line 7");
        row("endpoint without port", INTERFACE + PEER + "Endpoint = 192.0.2.1\n",
            "Endpoint on line 7");
        row("endpoint port 0", INTERFACE + PEER + "Endpoint = 192.0.2.1:0\n", "Endpoint on line 7");
        row("endpoint with a command", INTERFACE + PEER + "Endpoint = $(id):51820\n",
            "Endpoint on line 7");
        // The whole text is a valid IPv6 address by itself, so without brackets the port cannot be
        // told from the last group.
        row("IPv6 endpoint without brackets", INTERFACE + PEER + "Endpoint = 2001:db8::1:51820\n",
            "Endpoint on line 7");
        // One more than 65535, the largest 16-bit value.
        row("keepalive too large", INTERFACE + PEER + "PersistentKeepalive = 65536\n",
            "PersistentKeepalive on line 7");
        // A missing key has no line of its own, so the refusal points to the [Peer] line that
        // opened the section.
        row("peer without public key", INTERFACE + "[Peer]\nAllowedIPs = 10.0.0.0/8\n",
            "missing PublicKey on line 3");
        row("hook in peer", INTERFACE + PEER + "PostUp = id\n", "PostUp on line 7");
        row("interface key in peer", INTERFACE + PEER + "DNS = 1.1.1.1\n", "DNS on line 7");
        row("peer key in interface", INTERFACE + "Endpoint = 192.0.2.1:1\n", "Endpoint on line 3");
        // When the text before = does not have the form of a key, the refusal gives only the line
        // and does not repeat it.
        row("key spaced inside", INTERFACE + "Post Up = id\n", "line 3");
        row("other section", INTERFACE + "[Script]\nRun = id\n", "line 3");
        row("section with text after", "[Interface] x\nPrivateKey = " + KEY + "\n", "line 1");
        row("line without =", INTERFACE + "PostUp id\n", "line 3");
        row("key before any section", "PrivateKey = " + KEY + "\n" + INTERFACE,
            "PrivateKey on line 1");
        row("empty key", INTERFACE + " = value\n", "line 3");
        // KEY ends in =, so the line reads as a long key with an empty value. Naming that key
        // would print the secret.
        row("key shaped like a secret", INTERFACE + KEY + "\n", "line 3");
        row("long key named by line", INTERFACE + std::string(40, 'K') + " = v\n", "line 3");
        // The length is given because a C string would end at the NUL: 18 characters before it,
        // the NUL, "/32" and the newline make 23.
        row("NUL", INTERFACE + std::string("Address = 10.0.0.2\0/32\n", 23), "line 3");
        row("lone CR hides a hook", INTERFACE + "Address = 10.0.0.2/32\rPostUp = id\n", "line 3");
        row("CR at the very end", INTERFACE + "\r", "line 3");
        row("no Interface", PEER, "missing [Interface]");
        row("no PrivateKey", "[Interface]\nAddress = 10.0.0.2/32\n" + PEER, "missing PrivateKey");
        // The misplaced key is reported, not the PrivateKey that [Interface] lacks: a bad line
        // takes precedence over a missing key.
        row("private key only in peer", "[Interface]\n[Peer]\nPrivateKey = " + KEY + "\n",
            "PrivateKey on line 3");
        row("empty", "", "missing [Interface]");
    }
    void refuses() {
        QFETCH(QByteArray, config);
        QFETCH(QString, refusal);
        // The size is passed so that the text with a NUL arrives whole; constData() alone would be
        // cut there.
        const auto got = wg_config_refusal(std::string(config.constData(), config.size()));
        QVERIFY(got.has_value());
        QCOMPARE(QString::fromStdString(*got), refusal);
    }

    void summary_holds_what_the_guards_need() {
        const auto read = read_wg_config(
            INTERFACE + "Address = 10.66.0.2/32\nDNS = 10.64.0.1, corp.example, fd00::53\n" + PEER +
            "PersistentKeepalive = 25\n[Peer]\nPublicKey = " + KEY +
            "\nEndpoint = [2001:DB8::1]:4500\n");
        // Null when the text was refused, as the variant then holds something other than a
        // summary.
        const auto* summary = std::get_if<WgConfigSummary>(&read);
        QVERIFY(summary);
        QCOMPARE(summary->addresses.size(), size_t(1));
        QCOMPARE(summary->addresses[0].text(), std::string("10.66.0.2/32"));
        // The three DNS items are split by kind, so fd00::53, third in the text, is the second
        // server, and corp.example goes to the search list.
        QCOMPARE(summary->dns_servers.size(), size_t(2));
        QCOMPARE(summary->dns_servers[1].text(), std::string("fd00::53"));
        QCOMPARE(summary->dns_search, std::vector<std::string>{"corp.example"});
        QCOMPARE(summary->peers.size(), size_t(2));
        QCOMPARE(summary->peers[0].public_key, PEER_KEY);
        QCOMPARE(summary->peers[0].allowed_ips[1].text(), std::string("::/0"));
        QVERIFY(summary->peers[0].keepalive);
        // The brackets are gone, but the letters keep the case they were written in.
        QCOMPARE(summary->peers[1].endpoint_host, std::string("2001:DB8::1"));
        QCOMPARE(summary->peers[1].endpoint_port, 4500);
        QVERIFY(!summary->peers[1].keepalive);
    }
};

// Makes no application object; the check works on strings and needs no event loop.
QTEST_APPLESS_MAIN(WgConfigCheckTest)
#include "test_wg_config_check.moc"
