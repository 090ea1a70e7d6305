// The kill switch, a tunnel's guard and state, on real WireGuard (wireguard-go) and real
// nftables between two network namespaces, driven through the tunnel library and the tunnel
// service as the session controller drives them. Needs root; skips itself otherwise.
#include <QtTest>

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

#include <unistd.h>

#include "net_lab.h"
#include "support/temp_env.h"

namespace {

constexpr int EXIT_PORT = 51820;
const QString EXIT_TUNNEL_IP = "10.66.0.1";
const QString PROBE = QStringLiteral(KILL_SWITCH_PROBE);
const QString TUNNELD = QStringLiteral(KOLRA_BUILD_DIR "/kolra-tunneld");
// Lies in a range reserved for documentation; no interface of the lab carries it.
const QString PLANE = "192.0.2.99";
const QString SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin";

// Waits in slices of 100 ms so that the end of the process is noticed before the deadline. A
// complete line already buffered is returned even when the process has ended; an empty result
// means a timeout, an ended process or a blank line.
QString next_line(QProcess* process, int timeout_ms = 30000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!process->canReadLine()) {
        if (deadline.hasExpired() || process->state() == QProcess::NotRunning) return {};
        process->waitForReadyRead(100);
    }
    return QString::fromUtf8(process->readLine()).trimmed();
}

// One command gives one reply line. Each reply has to be read before the next command is sent, or
// a late one would be taken for the answer to the next step.
QString step(QProcess* probe, const QString& what) {
    probe->write(what.toUtf8() + "\n");
    return next_line(probe, 60000);
}

// A field of a "state ..." line: "present", "handshake", "rx", "tx" or "keepalive".
qint64 state_field(const QString& line, const QString& name) {
    // The "=" belongs to the match, so a name fits only a whole key: in "state present=1 rx=92",
    // "rx" gives 92. A missing field gives -1, which differs from both 0 and 1, so a test cannot
    // mistake it for a value.
    for (const QString& part : line.split(' ')) {
        if (part.startsWith(name + "=")) return part.section('=', 1).toLongLong();
    }
    return -1;
}

}  // namespace

// Each test runs in a lab of its own: init() makes the work directory, make_lab() the network and
// the exit, and cleanup() removes both. The tests then steer a probe process line by line and
// judge the result by pings and listings made from the client's namespace.
class KillSwitchTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> work_;
    std::unique_ptr<NetLab> lab_;
    QString outside4_, outside6_;  // addresses beyond the client that only the exit's side has
    QString exit_public_;
    // Owned by lab_, so it is valid only until cleanup() destroys the lab.
    QProcess* exit_peer_ = nullptr;

    static QString missing_ground() {
        if (geteuid() != 0) return "needs root to create network namespaces";
        for (const char* tool : {"ip", "wg", "wg-quick", "wireguard-go", "ping", "nft"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                return QString("%1 is not installed").arg(tool);
        }
        if (!QFile::exists("/dev/net/tun")) return "no /dev/net/tun for wireguard-go";
        return {};
    }

    bool in_client_ok(const QStringList& argv) { return lab_->in_client(argv).exit_code == 0; }
    // With both -c 1 and -w 3, ping returns at the first answer and gives up after three seconds,
    // so an expected failure costs about three seconds.
    bool ping(const QString& address, const char* family = "-4") {
        return in_client_ok({"ping", family, "-c", "1", "-w", "3", address});
    }
    QString client_nft_tables() {
        return QString::fromUtf8(lab_->in_client({"nft", "list", "tables"}).output);
    }

    // The namespaces, an outside address of each family behind the client's default routes, and
    // the exit's WireGuard peer, which admits the client's key.
    void make_lab(const QString& client_public) {
        // A failed QVERIFY returns only from this method, not from the test, so callers check
        // currentTestFailed() right after it.
        lab_ = std::make_unique<NetLab>();
        const QString made = lab_->create();
        QVERIFY2(made.isEmpty(), qPrintable(made));
        const QString n = QString::number(getpid() % 250);
        outside4_ = "10.204." + n + ".1";
        // The remainder stays below 65000 and so fits one group of four hex digits: process id
        // 4321 gives 10e1, hence fd0d:10e1::1.
        outside6_ = "fd0d:" + QString::number(getpid() % 65000, 16) + "::1";
        const QString link6 = "fd0c:" + QString::number(getpid() % 65000, 16) + "::";
        // nodad skips duplicate address detection, which would leave the IPv6 address unusable for
        // a moment. The default routes are the client's only way to the outside addresses.
        const std::vector<QStringList> client_steps = {
            {"ip", "-6", "addr", "add", link6 + "1/64", "dev", lab_->client_veth, "nodad"},
            {"ip", "route", "add", "default", "via", lab_->exit_veth_ip},
            {"ip", "-6", "route", "add", "default", "via", link6 + "2"}};
        // The outside addresses sit on the exit's loopback, so the exit answers for them itself
        // and needs no forwarding.
        const std::vector<QStringList> exit_steps = {
            {"ip", "-6", "addr", "add", link6 + "2/64", "dev", lab_->exit_veth, "nodad"},
            {"ip", "addr", "add", outside4_ + "/32", "dev", "lo"},
            {"ip", "-6", "addr", "add", outside6_ + "/128", "dev", "lo"}};
        for (const QStringList& argv : client_steps) {
            const CommandResult result = lab_->in_client(argv);
            QVERIFY2(result.exit_code == 0, qPrintable(argv.join(' ') + ": " + result.errors));
        }
        for (const QStringList& argv : exit_steps) {
            const CommandResult result = lab_->in_exit(argv);
            QVERIFY2(result.exit_code == 0, qPrintable(argv.join(' ') + ": " + result.errors));
        }
        // With -f the daemon stays in the foreground, so this process is the daemon itself and a
        // test can stop the exit by killing it.
        exit_peer_ = lab_->start_owned(
            {"ip", "netns", "exec", lab_->exit_ns, "wireguard-go", "-f", lab_->exit_wg});
        QTRY_VERIFY_WITH_TIMEOUT(in_exit_ok({"ip", "link", "show", lab_->exit_wg}), 10000);
        const auto [exit_secret, exit_public] = wg_key_pair();
        // client_config() writes this key into the peer section, so it can be called only after
        // make_lab().
        exit_public_ = exit_public;
        // wg set takes a private key as the path of a file, not as an argument.
        const QString key_file = work_->filePath("exit.key");
        QVERIFY(write_file(key_file, exit_secret.toLatin1()));
        for (const QStringList& argv : std::vector<QStringList>{
                 {"wg", "set", lab_->exit_wg, "listen-port", QString::number(EXIT_PORT),
                  "private-key", key_file, "peer", client_public, "allowed-ips", "10.66.0.2/32"},
                 {"ip", "addr", "add", EXIT_TUNNEL_IP + "/16", "dev", lab_->exit_wg},
                 {"ip", "link", "set", lab_->exit_wg, "up"}}) {
            const CommandResult result = lab_->in_exit(argv);
            QVERIFY2(result.exit_code == 0, qPrintable(argv.join(' ') + ": " + result.errors));
        }
        // Both outside addresses must answer before any tunnel or block exists; only then does a
        // failing ping later on say something about the block.
        QVERIFY(ping(outside4_));
        QVERIFY(ping(outside6_, "-6"));
    }
    bool in_exit_ok(const QStringList& argv) { return lab_->in_exit(argv).exit_code == 0; }

    // The client's configuration for the lab's tunnel, owner-only, named for the client's
    // interface.
    QString client_config(const QString& secret, const QString& allowed_ips,
                          const QString& extra = {}) {
        // wg-quick names the interface after the file, so this one becomes client_id, the name
        // under which the tests delete it.
        const QString path = work_->filePath(lab_->client_id + ".conf");
        // extra lands before [Peer] and so belongs to the [Interface] section, where wg-quick
        // expects DNS.
        const QString text = "[Interface]\nPrivateKey = " + secret + "\nAddress = 10.66.0.2/32\n" +
                             extra + "\n[Peer]\nPublicKey = " + exit_public_ +
                             "\nEndpoint = " + lab_->exit_veth_ip + ":" +
                             QString::number(EXIT_PORT) + "\nAllowedIPs = " + allowed_ips + "\n";
        if (!write_file(path, text.toUtf8())) return {};
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    // The probe inside the client's namespace; search_path is what wg-quick finds its tools in.
    QProcess* start_probe(const QString& mode, const QString& config,
                          const QString& search_path = SYSTEM_PATH) {
        // ip netns exec and env each replace themselves with the next program, so the process id
        // held by the QProcess is in the end the probe's own.
        return lab_->start_owned({"ip", "netns", "exec", lab_->client_ns, "env",
                                  "WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go",
                                  "PATH=" + search_path, PROBE, mode, config, PLANE});
    }

    // A resolvconf that only records, first on the search path.
    QString fake_resolvconf() {
        const QString bin = work_->filePath("bin");
        // The script reads its input to the end so that the writer does not meet a closed pipe,
        // then adds its arguments as one line to resolvconf.calls.
        write_file(bin + "/resolvconf", "#!/bin/sh\ncat >/dev/null\necho \"$@\" >> '" +
                                            work_->filePath("resolvconf.calls").toUtf8() + "'\n");
        QFile::setPermissions(bin + "/resolvconf",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return bin + ":" + SYSTEM_PATH;
    }

  private slots:
    void init() {
        if (const QString missing = missing_ground(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        work_ = std::make_unique<QTemporaryDir>();
        QVERIFY(work_->isValid());
    }

    void cleanup() {
        // The lab goes first because its processes use files in the work directory. A test skipped
        // in init() has neither, and resetting an empty pointer does nothing.
        lab_.reset();
        work_.reset();
    }

    // With the block, only the tunnel gets out: a ping beyond the client fails, one through the
    // tunnel passes; the interface deleted from outside reads as gone and still nothing leaks;
    // the lifted block lets everything out again and leaves no table.
    void the_block_lets_only_the_tunnel_out() {
        const auto [secret, pub] = wg_key_pair();
        make_lab(pub);
        if (QTest::currentTestFailed()) return;
        const QString config = client_config(secret, "10.66.0.0/16");
        QProcess* probe = start_probe("direct", config);
        QCOMPARE(step(probe, "block"), QString("block ok"));
        QVERIFY(!ping(outside4_));
        QVERIFY(!ping(outside6_, "-6"));
        // The tunnel is brought up with the block already in place, so this also shows that the
        // block lets WireGuard's own packets reach the exit.
        QCOMPARE(step(probe, "up"), QString("up ok"));
        // The longer limit leaves time for the first handshake, which the state read below must
        // show.
        QVERIFY(in_client_ok({"ping", "-c", "1", "-w", "15", EXIT_TUNNEL_IP}));
        QVERIFY(!ping(outside4_));
        const QString up = step(probe, "state");
        QCOMPARE(state_field(up, "present"), 1);
        QVERIFY2(state_field(up, "handshake") > 0, qPrintable(up));

        QVERIFY(in_client_ok({"ip", "link", "del", lab_->client_id}));
        QCOMPARE(state_field(step(probe, "state"), "present"), 0);
        QVERIFY(!ping(outside4_));
        // Taking down a tunnel whose interface is already gone still succeeds, and does not lift
        // the block: that takes a separate unblock.
        QCOMPARE(step(probe, "down"), QString("down done"));
        QVERIFY(!ping(outside4_));
        QCOMPARE(step(probe, "unblock"), QString("unblock ok"));
        QVERIFY(ping(outside4_));
        QVERIFY(ping(outside6_, "-6"));
        QVERIFY2(!client_nft_tables().contains("kolra_"), qPrintable(client_nft_tables()));
    }

    // The exit's WireGuard stops: no newer handshake, nothing received, while the keepalives that
    // the client set (the configuration has none) and the pings still go out.
    void a_silent_exit_shows_in_the_state() {
        const auto [secret, pub] = wg_key_pair();
        make_lab(pub);
        if (QTest::currentTestFailed()) return;
        QProcess* probe = start_probe("direct", client_config(secret, "10.66.0.0/16"));
        QCOMPARE(step(probe, "up"), QString("up ok"));
        // The answered ping makes sure that a handshake and received bytes exist before the first
        // reading, as the later one is compared with it.
        QVERIFY(in_client_ok({"ping", "-c", "1", "-w", "15", EXIT_TUNNEL_IP}));
        const QString before = step(probe, "state");
        QCOMPARE(state_field(before, "keepalive"), 1);
        QVERIFY2(state_field(before, "handshake") > 0, qPrintable(before));

        exit_peer_->kill();
        QVERIFY(exit_peer_->waitForFinished(5000));
        // These pings have to fail, and they also give the client something to send, so that tx
        // can grow while rx stands still.
        QVERIFY(!in_client_ok({"ping", "-c", "2", "-w", "3", EXIT_TUNNEL_IP}));
        const QString after = step(probe, "state");
        // The interface outlives the exit's daemon, so its presence alone does not reveal the
        // loss; the counters do.
        QCOMPARE(state_field(after, "present"), 1);
        QCOMPARE(state_field(after, "handshake"), state_field(before, "handshake"));
        QCOMPARE(state_field(after, "rx"), state_field(before, "rx"));
        QVERIFY2(state_field(after, "tx") > state_field(before, "tx"), qPrintable(after));
        QCOMPARE(step(probe, "down"), QString("down done"));
    }

    // A tunnel that carries all IPv4 and no IPv6 lets no IPv6 out; its interface deleted from
    // outside, its down still removes the policy rules and nft tables that wg-quick made.
    void a_full_ipv4_tunnel_leaks_no_ipv6_and_leaves_nothing() {
        const auto [secret, pub] = wg_key_pair();
        make_lab(pub);
        if (QTest::currentTestFailed()) return;
        QProcess* probe = start_probe("direct", client_config(secret, "0.0.0.0/0"));
        QCOMPARE(step(probe, "up"), QString("up ok"));
        QVERIFY(in_client_ok({"ping", "-c", "1", "-w", "15", EXIT_TUNNEL_IP}));
        // The client still has its IPv6 default route and no block step was sent, so it is
        // bringing the tunnel up that has to stop this ping.
        QVERIFY(!ping(outside6_, "-6"));
        // Shows that the rule exists while the tunnel is up; without this, its absence after down
        // would prove nothing.
        QVERIFY(QString::fromUtf8(lab_->in_client({"ip", "-4", "rule", "show"}).output)
                    .contains("suppress_prefixlength 0"));

        QVERIFY(in_client_ok({"ip", "link", "del", lab_->client_id}));
        QCOMPARE(step(probe, "down"), QString("down done"));
        const QString rules =
            QString::fromUtf8(lab_->in_client({"ip", "-4", "rule", "show"}).output);
        QVERIFY2(!rules.contains("suppress_prefixlength") && !rules.contains("fwmark"),
                 qPrintable(rules));
        QVERIFY2(
            !client_nft_tables().contains("wg-quick-") && !client_nft_tables().contains("kolra_"),
            qPrintable(client_nft_tables()));
        QVERIFY(ping(outside4_));
        QVERIFY(ping(outside6_, "-6"));
    }

    // A configuration that names DNS servers sends DNS to them only.
    void dns_goes_only_to_the_tunnels_servers() {
        const auto [secret, pub] = wg_key_pair();
        make_lab(pub);
        if (QTest::currentTestFailed()) return;
        QProcess* echo =
            lab_->start_owned({"ip", "netns", "exec", lab_->exit_ns, PROBE, "udp-echo", "53"});
        // The echo must report that it listens before the first question, or silence could merely
        // mean that it had not started.
        QCOMPARE(next_line(echo), QString("listening"));
        const auto ask = [this](const QString& address) {
            return QString::fromUtf8(lab_->in_client({PROBE, "udp-ask", address, "53"}).output)
                .trimmed();
        };
        QCOMPARE(ask(outside4_), QString("answered"));
        QProcess* probe =
            start_probe("direct", client_config(secret, "10.66.0.0/16", "DNS = " + EXIT_TUNNEL_IP),
                        fake_resolvconf());
        QCOMPARE(step(probe, "up"), QString("up ok"));
        QVERIFY(in_client_ok({"ping", "-c", "1", "-w", "15", EXIT_TUNNEL_IP}));
        // The same address answered before the tunnel came up and still answers a ping below, so
        // only DNS to it is stopped, not the host.
        QCOMPARE(ask(outside4_), QString("silent"));
        QCOMPARE(ask(EXIT_TUNNEL_IP), QString("answered"));
        QVERIFY(ping(outside4_));
        QCOMPARE(step(probe, "down"), QString("down done"));
        QCOMPARE(ask(outside4_), QString("answered"));
        // -a is how resolvconf is told to add servers, so the recorded call shows that the DNS
        // line was really applied.
        QVERIFY(read_file(work_->filePath("resolvconf.calls")).contains("-a "));
    }

    void dns_without_resolvconf_is_refused_with_its_reason() {
        // Searches the path that the probe will get, not the test's own, since that path decides
        // whether DNS can be set.
        if (!QStandardPaths::findExecutable("resolvconf", SYSTEM_PATH.split(':')).isEmpty())
            QSKIP("a resolvconf is installed here");
        const auto [secret, pub] = wg_key_pair();
        make_lab(pub);
        if (QTest::currentTestFailed()) return;
        QProcess* probe =
            start_probe("direct", client_config(secret, "10.66.0.0/16", "DNS = " + EXIT_TUNNEL_IP));
        QCOMPARE(step(probe, "up"),
                 QString("up failed: DNS cannot be set: resolvconf is not installed."));
        // The refusal must leave no half-made interface behind.
        QCOMPARE(QString::fromUtf8(lab_->in_client({"wg", "show", "interfaces"}).output)
                     .contains(lab_->client_id),
                 false);
    }

    // Through the tunnel service: the service makes the block, lets the tunnel through, and
    // lifts both when the client is killed.
    void the_service_lifts_the_block_of_a_killed_client() {
        QVERIFY2(QFile::exists(TUNNELD), "kolra-tunneld is not built");
        const auto [secret, pub] = wg_key_pair();
        make_lab(pub);
        if (QTest::currentTestFailed()) return;
        const QString socket = work_->filePath("tunnel.sock");
        // The service runs in the client's namespace because the interface and the nftables tables
        // it makes must act on the client's traffic.
        QProcess* service = lab_->start_owned(
            {"ip", "netns", "exec", lab_->client_ns, "env",
             "WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go", "PATH=" + SYSTEM_PATH, TUNNELD,
             "--socket", socket, "--group", "root", "--config-dir", work_->filePath("service")});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 10000);
        QProcess* probe = start_probe("service:" + socket, client_config(secret, "10.66.0.0/16"));
        QCOMPARE(step(probe, "block"), QString("block ok"));
        QCOMPARE(step(probe, "up"), QString("up ok"));
        QVERIFY(in_client_ok({"ping", "-c", "1", "-w", "15", EXIT_TUNNEL_IP}));
        QVERIFY(!ping(outside4_));
        QCOMPARE(state_field(step(probe, "state"), "present"), 1);
        // The service's tables start with "kolrad_", which a search for "kolra_", as in the direct
        // tests, would not find.
        QVERIFY(client_nft_tables().contains("kolrad_block_0"));

        // SIGKILL leaves the probe no chance to clean up, so whatever disappears afterwards was
        // removed by the service.
        QVERIFY(::kill(static_cast<pid_t>(probe->processId()), SIGKILL) == 0);
        // Retried because the service needs time to notice the dead client, and each blocked ping
        // alone takes about three seconds.
        QTRY_VERIFY_WITH_TIMEOUT(ping(outside4_), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!client_nft_tables().contains("kolrad_"), 5000);
        // ip -o prints one line per interface, such as "5: kt...", so the colon and space tie the
        // match to the start of a name.
        QVERIFY(!QString::fromUtf8(lab_->in_client({"ip", "-o", "link", "show"}).output)
                     .contains(": kt"));
        // The service has to outlive its client; if it ended, its output becomes the failure
        // message.
        QVERIFY2(service->state() == QProcess::Running, service->readAll().constData());
    }
};

// The guiless main creates only a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(KillSwitchTest)
#include "test_kill_switch.moc"
