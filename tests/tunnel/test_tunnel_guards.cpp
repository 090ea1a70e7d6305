#include <QtTest>

#include <QTemporaryDir>

#include <memory>

#include "support/recording_runner.h"
#include "support/temp_env.h"
#include "tunnel/default_route_split.h"
#include "tunnel/kill_switch.h"
#include "tunnel/nft_rules.h"
#include "tunnel/tunnel_guard.h"
#include "tunnel/tunnel_state.h"
#include "tunnel/wg_tools.h"
#include "tunnel_test_util.h"

namespace {

const std::string KEY = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
const std::string PEER_KEY = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

std::string config_with(const std::string& interface_lines, const std::string& peer_lines) {
    return "[Interface]\nPrivateKey = " + KEY + "\nAddress = 10.66.0.2/32\n" + interface_lines +
           "[Peer]\nPublicKey = " + PEER_KEY + "\nEndpoint = 192.0.2.1:51820\n" + peer_lines;
}

// The programs of the recorded calls, with nft's script cut to its first line.
QStringList commands(const RecordingRunner& runner) {
    QStringList out;
    for (const RecordedCall& call : runner.calls()) {
        QString line = QString::fromStdString(call.command_line());
        out << line.section('\n', 0, 0);
    }
    return out;
}

QString script_of(const RecordingRunner& runner, int index) {
    return QString::fromStdString(runner.calls().at(index).args.at(0));
}

}  // namespace

// The kill switch's block, a tunnel's guard and state, and what a tunnel brought up here sets up
// beside wg-quick, as command lines.
class TunnelGuardsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::shared_ptr<RecordingRunner> runner_;

    QString write_config(const std::string& text, const QString& name = "node-7") {
        const QString path = dir_->filePath(name + ".conf");
        return write_file(path, QByteArray::fromStdString(text)) ? path : QString();
    }
    TunnelEnv env(bool with_resolvconf = true) const {
        TunnelEnv env = fake_tunnel_env(runner_, false);
        env.program_exists = [with_resolvconf](const std::string& program) {
            return program != "resolvconf" || with_resolvconf;
        };
        return env;
    }

  private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        runner_ = std::make_shared<RecordingRunner>();
    }

    void block_lets_out_only_what_it_names() {
        BlockRules rules;
        rules.interfaces = {"node-7"};
        rules.endpoints = {{*parse_ip_address("192.0.2.1"), 51820},
                           {*parse_ip_address("2001:db8::1"), 4500}};
        rules.planes = {*parse_ip_address("198.51.100.7"), *parse_ip_address("2001:DB8::7")};
        QCOMPARE(QString::fromStdString(block_script("kolra_block", rules)),
                 QString("add table inet kolra_block\n"
                         "delete table inet kolra_block\n"
                         "table inet kolra_block {\n"
                         "  chain out {\n"
                         "    type filter hook output priority 0; policy drop;\n"
                         "    oifname \"lo\" accept\n"
                         "    oifname \"node-7\" accept\n"
                         "    ip daddr 192.0.2.1 udp dport 51820 accept\n"
                         "    ip6 daddr 2001:db8::1 udp dport 4500 accept\n"
                         "    ip daddr { 198.51.100.7 } accept\n"
                         "    ip6 daddr { 2001:db8::7 } accept\n"
                         "    udp sport 68 udp dport 67 accept\n"
                         "    udp sport 546 udp dport 547 accept\n"
                         "    icmpv6 type { nd-router-solicit, nd-neighbor-solicit, "
                         "nd-neighbor-advert } accept\n"
                         "  }\n"
                         "}\n"));
    }

    void guard_drops_other_dns_and_ipv6() {
        GuardRules rules{"node-7",
                         {{*parse_ip_address("192.0.2.1"), 51820}},
                         {*parse_ip_address("10.64.0.1")},
                         true};
        const QString script = QString::fromStdString(guard_script("kolra_guard_x", rules));
        QVERIFY(script.contains("policy accept;"));
        QVERIFY(
            script.contains("    oifname \"node-7\" accept\n"
                            "    ip daddr 192.0.2.1 udp dport 51820 accept\n"
                            "    ip daddr { 10.64.0.1 } meta l4proto { tcp, udp } th dport 53 "
                            "accept\n"
                            "    meta l4proto { tcp, udp } th dport 53 drop\n"
                            "    meta nfproto ipv6 drop\n"));
    }

    void tables_of_an_owner_are_found_by_name() {
        const std::string listing =
            "table inet kolra_block\ntable ip wg-quick-node-7\ntable inet kolrad_block_1000\n"
            "table inet kolra_guard_0a1b2c3d4e5f\ntable inet filter\n";
        QCOMPARE(tables_named(listing, "kolra_"),
                 (std::vector<std::string>{"kolra_block", "kolra_guard_0a1b2c3d4e5f"}));
        QCOMPARE(tables_named(listing, "kolrad_"), (std::vector<std::string>{"kolrad_block_1000"}));
    }

    void dump_reads_as_state_data() {
        QTest::addColumn<QString>("dump");
        QTest::addColumn<bool>("read");
        QTest::addColumn<qint64>("handshake");
        QTest::addColumn<quint64>("rx");
        QTest::addColumn<quint64>("tx");
        QTest::addColumn<bool>("keepalive");
        const QString own = QString::fromStdString(KEY + "\t" + PEER_KEY + "\t51820\toff\n");
        const QString peer = QString::fromStdString(PEER_KEY + "\t(none)\t192.0.2.1:51820\t");
        QTest::newRow("one peer") << own + peer + "0.0.0.0/0\t1700000000\t1200\t3400\t25\n"
                                  << true << qint64(1700000000) << quint64(1200) << quint64(3400)
                                  << true;
        QTest::newRow("two peers, newest handshake")
            << own + peer + "10.0.0.0/8\t1700000000\t1\t2\t25\n" + peer +
                   "10.1.0.0/16\t1700000100\t3\t4\toff\n"
            << true << qint64(1700000100) << quint64(4) << quint64(6) << false;
        QTest::newRow("never a handshake")
            << own + peer + "0.0.0.0/0\t0\t0\t148\t25\n"
            << true << qint64(0) << quint64(0) << quint64(148) << true;
        QTest::newRow("no peer") << own << true << qint64(0) << quint64(0) << quint64(0) << false;
        QTest::newRow("not a dump") << "Unable to access interface: No such device\n"
                                    << false << qint64(0) << quint64(0) << quint64(0) << false;
        QTest::newRow("empty") << "" << false << qint64(0) << quint64(0) << quint64(0) << false;
    }
    void dump_reads_as_state() {
        QFETCH(QString, dump);
        QFETCH(bool, read);
        QFETCH(qint64, handshake);
        QFETCH(quint64, rx);
        QFETCH(quint64, tx);
        QFETCH(bool, keepalive);
        const auto state = parse_wg_dump(dump.toStdString());
        QCOMPARE(state.has_value(), read);
        if (!state) return;
        QCOMPARE(state->latest_handshake, handshake);
        QCOMPARE(state->rx_bytes, rx);
        QCOMPARE(state->tx_bytes, tx);
        QCOMPARE(state->keepalive, keepalive);
    }

    void state_is_read_with_wg_and_a_gone_interface_reads_so() {
        const TunnelEnv gone = env();
        QCOMPARE(read_tunnel_state(gone, WG_QUICK_PATH, "/t/node-7.conf").state, TunnelState{});
        QVERIFY(runner_->calls().empty());

        TunnelEnv there = fake_tunnel_env(runner_, false, {"/sys/class/net/node-7"});
        runner_->respond(
            "wg show node-7 dump",
            {0, KEY + "\tpub\t1\toff\npub\t(none)\t(none)\t0.0.0.0/0\t5\t6\t7\toff\n"});
        const TunnelStateRead read = read_tunnel_state(there, WG_QUICK_PATH, "/t/node-7.conf");
        QVERIFY(read.state);
        QCOMPARE(read.state->rx_bytes, std::uint64_t(6));
        QVERIFY(read.failure.find(KEY) == std::string::npos);

        runner_->respond("wg show node-7 dump", {1, "wg: Unable to access interface\n"});
        QCOMPARE(read_tunnel_state(there, WG_QUICK_PATH, "/t/node-7.conf").failure,
                 std::string("wg: Unable to access interface"));
        runner_->respond("C:\\W\\wg.exe show node-7 dump", {0, KEY + "\tp\t1\toff\n"});
        TunnelEnv windows = fake_tunnel_env(runner_, true);
        windows.interface_exists = [](const std::string&) { return true; };
        QVERIFY(
            read_tunnel_state(windows, std::string("C:\\W\\wireguard.exe"), "C:\\t\\node-7.conf")
                .state);
    }

    // Brought up here, a tunnel gets its guard before wg-quick runs and keepalives after.
    void up_raises_the_guard_and_keeps_peers_alive() {
        const QString path =
            write_config(config_with("DNS = 10.64.0.1\n", "AllowedIPs = 0.0.0.0/0\n"));
        QCOMPARE(bring_tunnel_up(env(), WG_QUICK_PATH, path.toStdString()).status, TunnelUp::Ok);
        QCOMPARE(
            commands(*runner_),
            (QStringList{"nft add table inet kolra_guard_" +
                             QString::fromStdString(guard_table(env(), "node-7")).section('_', 2),
                         "wg-quick up " + path,
                         QString::fromStdString("wg set node-7 peer " + PEER_KEY +
                                                " persistent-keepalive 25")}));
        const QString guard = script_of(*runner_, 0);
        QVERIFY(guard.contains("th dport 53 drop"));
        QVERIFY(guard.contains("meta nfproto ipv6 drop"));
    }

    void a_tunnel_with_its_own_keepalive_and_routes_needs_nothing_more() {
        const QString path = write_config(
            config_with("", "AllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 15\n"));
        QCOMPARE(bring_tunnel_up(env(), WG_QUICK_PATH, path.toStdString()).status, TunnelUp::Ok);
        QCOMPARE(commands(*runner_), QStringList{"wg-quick up " + path});
    }

    void dns_without_resolvconf_is_refused_before_anything_runs() {
        const QString path = write_config(config_with("DNS = 10.64.0.1\n", ""));
        const TunnelUpResult up = bring_tunnel_up(env(false), WG_QUICK_PATH, path.toStdString());
        QCOMPARE(up.status, TunnelUp::Failed);
        QCOMPARE(up.reason, std::string(DNS_NEEDS_RESOLVCONF));
        QCOMPARE(commands(*runner_), QStringList{});
        QVERIFY(!QFile::exists(path));
    }

    // The interface went from outside: wg-quick's down fails, and its policy rules, nft tables and
    // DNS entry go all the same, with the guard.
    void down_of_a_gone_interface_clears_what_wg_quick_left() {
        const QString path =
            write_config(config_with("DNS = 10.64.0.1\n", "AllowedIPs = 0.0.0.0/0\n"));
        runner_->respond("wg-quick down", {1, "wg-quick: `node-7' is not a WireGuard interface\n"});
        runner_->respond("nft list table ip wg-quick-node-7",
                         {0,
                          "table ip wg-quick-node-7 {\n chain postmangle {\n  meta l4proto udp "
                          "meta mark 0x0000ca6c ct mark set meta mark\n }\n}\n"});
        runner_->respond("ip -4 rule delete table 51820", {2, "RTNETLINK answers: No such file\n"});
        runner_->respond("ip -6 rule delete table 51820", {2, "RTNETLINK answers: No such file\n"});
        take_tunnel_down(env(), WG_QUICK_PATH, path.toStdString());
        const QString guard =
            "nft add table inet " + QString::fromStdString(guard_table(env(), "node-7"));
        QCOMPARE(commands(*runner_),
                 (QStringList{"wg-quick down " + path, "nft list table ip wg-quick-node-7",
                              "nft add table ip wg-quick-node-7", "ip -4 rule delete table 51820",
                              "ip -4 rule delete table main suppress_prefixlength 0",
                              "ip -6 rule delete table 51820",
                              "ip -6 rule delete table main suppress_prefixlength 0",
                              "resolvconf -d node-7 -f", guard}));
        QVERIFY(script_of(*runner_, 2).contains("delete table ip6 wg-quick-node-7"));
        QVERIFY(!QFile::exists(path));
    }

    void kill_switch_here_lets_the_tunnel_through() {
#ifdef _WIN32
        QSKIP("WireGuard for Windows blocks untunnelled traffic itself: no nftables there");
#endif
        const QString path = write_config(config_with("", "AllowedIPs = 0.0.0.0/0\n"));
        QCOMPARE(make_kill_switch(env(), {"198.51.100.7"}, path.toStdString()), std::nullopt);
        QCOMPARE(commands(*runner_), QStringList{"nft add table inet kolra_block"});
        const QString block = script_of(*runner_, 0);
        QVERIFY(block.contains("oifname \"node-7\" accept"));
        QVERIFY(block.contains("ip daddr 192.0.2.1 udp dport 51820 accept"));
        QVERIFY(block.contains("ip daddr { 198.51.100.7 } accept"));
        QCOMPARE(lift_kill_switch(env()), std::nullopt);
        QCOMPARE(script_of(*runner_, 1),
                 QString("add table inet kolra_block\ndelete table inet kolra_block\n"));
        runner_->respond("nft", {1, "Error: Could not process rule: Operation not permitted\n"});
        QCOMPARE(make_kill_switch(env(), {"198.51.100.7"}, std::nullopt),
                 std::optional<std::string>("the block could not be made: Error: Could not process "
                                            "rule: Operation not permitted"));
    }

    void default_routes_are_written_as_halves_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("split");
        QTest::newRow("both families")
            << "[Peer]\nAllowedIPs = 0.0.0.0/0, ::/0\n"
            << "[Peer]\nAllowedIPs = 0.0.0.0/1, 128.0.0.0/1, ::/1, 8000::/1\n";
        QTest::newRow("others kept, case and comment")
            << "[Peer]\r\nallowedips=10.0.0.0/8,0.0.0.0/0 # all\r\nEndpoint = 192.0.2.1:1\r\n"
            << "[Peer]\r\nallowedips= 10.0.0.0/8, 0.0.0.0/1, 128.0.0.0/1 # all\r\n"
               "Endpoint = 192.0.2.1:1\r\n";
        QTest::newRow("nothing to split") << "[Interface]\nAddress = 0.0.0.0/0\n"
                                          << "[Interface]\nAddress = 0.0.0.0/0\n";
    }
    void default_routes_are_written_as_halves() {
        QFETCH(QString, config);
        QFETCH(QString, split);
        QCOMPARE(QString::fromStdString(split_default_routes(config.toStdString())), split);
    }
};

QTEST_GUILESS_MAIN(TunnelGuardsTest)
#include "test_tunnel_guards.moc"
