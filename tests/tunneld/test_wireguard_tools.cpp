/*
 * Checks the Windows tunnel commands by comparing what a recording runner was asked to run, with
 * which timeouts, and which files remain on disk, so no real tunnel is made. Before each test
 * init() builds a new directory, runner and tools object; the test sets any canned answers on the
 * runner, calls the tools, then reads back command lines and files. The last tests put a
 * TunnelTable on top of the same tools and call it as different users. Answers must be set before
 * the call that is to meet them.
 */
#include <QtTest>

#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <set>

#include "service_log_tail.h"
#include "support/recording_runner.h"
#include "support/temp_env.h"
#include "tunneld/tunnel_table.h"
#include "tunneld/wireguard_tools.h"

namespace {

const std::string EXE = "C:\\Program Files\\WireGuard\\wireguard.exe";
const std::string WG = "C:\\Program Files\\WireGuard\\wg.exe";
// Goes into CONFIG and comes back in the expected "wg set" command and in the dump, so these all
// speak of one peer.
const std::string KEY = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
// Has no PersistentKeepalive line, which is why a successful up is followed by a second command
// that sets 25.
const std::string CONFIG =
    "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
    "Address = 10.66.0.2/32\n[Peer]\nPublicKey = " +
    KEY + "\nAllowedIPs = 10.66.0.0/16\n";

const Caller ALICE = sid_caller("S-1-5-21-7-7-7-1001", false, 1);
const Caller BOB = sid_caller("S-1-5-21-7-7-7-1002", false, 2);
const Caller ADMIN = sid_caller("S-1-5-21-7-7-7-500", true, 3);

// Empty when line does not begin with prefix, so a path outside the directory fails the comparison
// in the test instead of passing by chance.
std::string after(const std::string& line, const std::string& prefix) {
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
}

}  // namespace

// The Windows service's commands for its tunnels, in the order it runs them, and the table's
// rules between users as SIDs name them; through the recording runner, on every system.
class WireGuardToolsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Shared with the environment that tools() builds: answers set here reach every tools object
    // of the test, and the commands of all of them gather in one record.
    std::shared_ptr<RecordingRunner> runner_;
    std::unique_ptr<WireGuardTools> tools_;

    std::string dir() const { return dir_->path().toStdString(); }
    // Plain files only; subdirectories do not count when a test asks for an empty directory.
    QStringList files() const { return QDir(dir_->path()).entryList(QDir::Files); }
    // WireGuard's tools with the tunnel services of the names in installed there.
    std::unique_ptr<WireGuardTools> tools(std::set<std::string> installed = {}) const {
        TunnelEnv env = fake_tunnel_env(runner_, true, {EXE});
        env.wireguard_exe = EXE;
        // Captures the set by copy because the parameter is gone when the tools ask. The answer is
        // fixed: an uninstall recorded by the runner does not make a name disappear.
        env.interface_exists = [installed](const std::string& name) {
            return installed.count(name) > 0;
        };
        return std::make_unique<WireGuardTools>(env, dir());
    }

  private slots:
    // Qt Test calls this before each test function and each data row. tools() reads both runner_
    // and dir_, so tools_ has to be made last.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        runner_ = std::make_shared<RecordingRunner>();
        tools_ = tools();
    }

    // The configuration is installed as a tunnel service from the service's own directory, and
    // the peer without keepalives gets them.
    void up_installs_the_tunnel_service() {
        const TunnelTools::Up up = tools_->up("kt0123456789abc", CONFIG, ALICE.owner, {});
        QCOMPARE(up.failure, std::nullopt);
        // after() leaves "/kt0123456789abc.conf" and mid(1) drops the separator.
        QCOMPARE(QString::fromStdString(after(up.path, dir())).mid(1),
                 QString("kt0123456789abc.conf"));
        // Comparing the whole list also fixes the order and rules out further commands: the peer
        // can be set only once the service is installed.
        QCOMPARE(runner_->command_lines(),
                 (std::vector<std::string>{
                     EXE + " /installtunnelservice " + up.path,
                     WG + " set kt0123456789abc peer " + KEY + " persistent-keepalive 25"}));
        QCOMPARE(runner_->calls()[0].timeout_s, 30);
        QCOMPARE(files(), QStringList{"kt0123456789abc.conf"});
    }

    void a_failed_up_leaves_nothing_data() {
        QTest::addColumn<QString>("outcome");
        // The text expected behind the fixed prefix. The runner's answer ends in a line break and
        // this does not, so the trimming is covered too.
        QTest::addColumn<QString>("failure");
        QTest::newRow("refused") << "exit"
                                 << "Error: Unable to parse configuration";
        QTest::newRow("timed out") << "timeout" << (QString::fromStdString(EXE) + " timed out");
    }
    void a_failed_up_leaves_nothing() {
        QFETCH(QString, outcome);
        QFETCH(QString, failure);
        // Without the configuration's path, which is not known before up() has chosen it.
        const std::string install = EXE + " /installtunnelservice";
        if (outcome == "timeout")
            runner_->time_out(install);
        else
            runner_->respond(install, {1, "Error: Unable to parse configuration\r\n"});
        const TunnelTools::Up up = tools_->up("kt1", CONFIG, ALICE.owner, {});
        QCOMPARE(QString::fromStdString(up.failure.value_or("")),
                 "wireguard.exe /installtunnelservice failed: " + failure);
        const auto lines = runner_->command_lines();
        // The install and the two undo commands. No "wg set" may follow a failed install, and the
        // undo runs after a timeout as well, when the service may have been registered all the
        // same.
        QCOMPARE(lines.size(), size_t(3));
        QCOMPARE(lines[1], EXE + " /uninstalltunnelservice kt1");
        QCOMPARE(lines[2], std::string("net stop WireGuardTunnel$kt1"));
        // The file holds the private key, so it must go with the failed tunnel.
        QVERIFY(files().isEmpty());
    }

    // A down uninstalls, then stops the service, unless the uninstall did not end.
    void down_uninstalls_then_stops_data() {
        QTest::addColumn<bool>("uninstall_hangs");
        QTest::newRow("uninstalled") << false;
        QTest::newRow("uninstall hangs") << true;
    }
    void down_uninstalls_then_stops() {
        QFETCH(bool, uninstall_hangs);
        const std::string path = tools_->up("kt2", CONFIG, ALICE.owner, {}).path;
        if (uninstall_hangs) runner_->time_out(EXE + " /uninstalltunnelservice");
        // The up has already recorded its install and keepalive commands, so before is 2 and the
        // commands of the down start at calls[2].
        const size_t before = runner_->calls().size();
        tools_->down("kt2", path);
        const auto calls = runner_->calls();
        // One call after a hang means that "net stop" was not tried; the file below is gone in
        // both cases.
        QCOMPARE(calls.size() - before, size_t(uninstall_hangs ? 1 : 2));
        QCOMPARE(calls[before].command_line(), EXE + " /uninstalltunnelservice kt2");
        QCOMPARE(calls[before].timeout_s, 10);
        if (!uninstall_hangs)
            QCOMPARE(calls[before + 1].command_line(), std::string("net stop WireGuardTunnel$kt2"));
        QVERIFY(files().isEmpty());
    }

    // The state comes from wg.exe beside wireguard.exe while the tunnel service is there.
    void state_reads_wg_exe() {
        // tools_ knows no installed names, so the answer is a default state rather than a failed
        // read, and it costs no command.
        QCOMPARE(*tools_->state("kt3", dir() + "/kt3.conf").state, TunnelState{});
        QVERIFY(runner_->calls().empty());
        const auto present = tools({"kt3"});
        // The first line describes the interface, the second the peer. Split at the tabs, the
        // peer's sixth field is the received count, 10, and the seventh the sent count, 20.
        runner_->respond(
            WG + " show kt3 dump",
            {0, "priv\tpub\t51820\toff\n" + KEY +
                    "\t(none)\t192.0.2.1:51820\t10.66.0.0/16\t1700000000\t10\t20\t25\n"});
        const TunnelStateRead read = present->state("kt3", dir() + "/kt3.conf");
        QVERIFY(read.state);
        QCOMPARE(read.state->rx_bytes, std::uint64_t(10));
        QCOMPARE(runner_->command_lines(), std::vector<std::string>{WG + " show kt3 dump"});
    }

    // At its start the service removes only the tunnels of its own record and those of the
    // legacy names; a user's own tunnel and another user's Kolra tunnel stay, each named in the
    // log.
    void the_start_sweep_touches_only_its_own_record() {
        // This name has no file in the directory; the tools learn of it by asking whether the
        // interface exists.
        tools_ = tools({"wg_klro"});
        QVERIFY(write_file(dir_->filePath("ktaaaaaaaaaaaaa.conf"), "left"));
        // A half-written file is deleted without any command: its name does not occur in the list
        // expected below.
        QVERIFY(write_file(dir_->filePath("ktbbbbbbbbbbbbb.conf.tmp-x1y2"), "cut short"));
        // Still lists the two tunnels that the sweep has just removed. They must not be reported
        // as left alone too, hence exactly two such messages below.
        runner_->respond("sc", {0,
                                "SERVICE_NAME: WireGuardTunnel$office\r\n"
                                "SERVICE_NAME: WireGuardTunnel$ktaaaaaaaaaaaaa\r\n"
                                "SERVICE_NAME: WireGuardTunnel$wg_klro\r\n"
                                "SERVICE_NAME: WireGuardTunnel$node-7\r\n"});
        ServiceLogTail log;
        tools_->sweep_left_behind();
        QCOMPARE(
            runner_->command_lines(),
            (std::vector<std::string>{EXE + " /uninstalltunnelservice ktaaaaaaaaaaaaa",
                                      "net stop WireGuardTunnel$ktaaaaaaaaaaaaa",
                                      EXE + " /uninstalltunnelservice wg_klro",
                                      "net stop WireGuardTunnel$wg_klro", "sc query state= all"}));
        QVERIFY(files().isEmpty());
        const QStringList messages = log.messages();
        for (const QString name : {"ktaaaaaaaaaaaaa", "wg_klro"}) {
            QVERIFY2(messages.contains("Stale tunnel " + name + " removed"),
                     qPrintable(messages.join('\n')));
        }
        QCOMPARE(messages.filter("left alone").size(), 2);
        for (const QString name : {"office", "node-7"}) {
            QVERIFY2(messages.contains("Tunnel service WireGuardTunnel$" + name +
                                       " left alone: the Kolra tunnel service did not make it"),
                     qPrintable(messages.join('\n')));
        }
    }

    // Between users a name is its owner's: another user neither sees nor takes it, an
    // administrator does; a closed connection takes its owner's tunnel with it.
    void names_belong_to_their_owner_and_administrators_may_take_them() {
        TunnelTable table(*tools_);
        QCOMPARE(table.up(ALICE, "node-7", CONFIG), std::nullopt);
        // The same words as for a name that does not exist, so Bob cannot learn that somebody else
        // uses it.
        QCOMPARE(table.down(BOB, "node-7"), std::optional<std::string>("no tunnel node-7"));
        QCOMPARE(std::get<std::string>(table.state(BOB, "node-7")),
                 std::string("no tunnel node-7"));
        QCOMPARE(table.list(BOB).size(), size_t(0));
        const nlohmann::json listed = table.list(ADMIN);
        QCOMPARE(listed.size(), size_t(1));
        QCOMPARE(listed[0]["sid"].get<std::string>(), ALICE.owner);
        QCOMPARE(table.down(ADMIN, "node-7"), std::nullopt);
        // Alice can take the name again, so the administrator's down left no entry behind.
        QCOMPARE(table.up(ALICE, "node-7", CONFIG), std::nullopt);
        QCOMPARE(table.up(BOB, "node-8", CONFIG), std::nullopt);
        // Takes node-7 with Alice's connection; node-8 hangs on Bob's and stays.
        table.drop_connection(ALICE.connection);
        QCOMPARE(table.list(ADMIN).size(), size_t(1));
        QCOMPARE(table.list(ADMIN)[0]["name"].get<std::string>(), std::string("node-8"));
    }

    void blocks_are_windows_own() {
        TunnelTable table(*tools_);
        QCOMPARE(table.block(ALICE, {"192.0.2.7"}),
                 std::optional<std::string>(
                     "WireGuard blocks untunnelled traffic itself on this system"));
        // A refused block must leave nothing recorded for the connection.
        QVERIFY(!table.holds_any(ALICE.connection));
    }
};

QTEST_GUILESS_MAIN(WireGuardToolsTest)
#include "test_wireguard_tools.moc"
