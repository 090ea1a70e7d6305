/*
 * Checks the request parser, the wg-quick and nft tools and the tunnel table in process, with a
 * runner that records commands instead of executing them. parse_request turns a line into a
 * Request or a refusal text; TunnelTable takes a Caller, a name and a configuration, applies the
 * rules between users and passes accepted work to WgQuickTools, which calls the runner. init()
 * builds this chain anew for each case and data row, so counts of commands and files start at
 * zero. From the table's up, down and block, std::nullopt means success and a string is the reason
 * for a refusal.
 */
#include <QtTest>

#include <QTemporaryDir>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <variant>

#include <unistd.h>

#include "support/recording_runner.h"
#include "tunneld/request.h"
#include "tunneld/service_log.h"
#include "tunneld/tunnel_table.h"
#include "tunneld/wg_quick_tools.h"

namespace {

// The least that an up is accepted with here: without PrivateKey a configuration is refused. It
// has no peer and so no routes, which lets tunnels of two users stand side by side.
const std::string INTERFACE =
    "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
    "Address = 10.66.0.2/32\n";
const std::string CONFIG = INTERFACE;

// Adds one peer whose AllowedIPs are the argument, as they decide whether a tunnel takes the
// machine's traffic.
std::string routing(const std::string& allowed_ips) {
    return INTERFACE + "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n" +
           "AllowedIPs = " + allowed_ips + "\n";
}

// Counts only lines that begin with "wg-quick up ", since rfind with position 0 looks at the start
// alone. The runner records other commands too, such as nft, so the size of the list would not do.
int ups(const RecordingRunner& runner) {
    int count = 0;
    for (const std::string& line : runner.command_lines()) {
        count += line.rfind("wg-quick up ", 0) == 0 ? 1 : 0;
    }
    return count;
}

// A runner whose first wg-quick up waits until it is let go, as a slow tool would.
class HeldRunner : public ToolRunner {
  public:
    // The first up marks itself as holding, wakes wait_until_holding() and sleeps until let_go().
    // Waiting on the condition releases the mutex, so runs from other threads pass through
    // meanwhile. Later ups do not wait, because held_once_ stays set.
    ToolResult run(const std::string& program, const std::vector<std::string>& args, int) override {
        std::unique_lock lock(mutex_);
        if (args.front() == "up" && !held_once_) {
            held_once_ = true;
            holding_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !holding_; });
        }
        runs_.push_back(program + " " + args.front());
        // A default result counts as success: the ups that go through this runner are expected to
        // give std::nullopt.
        return {};
    }
    // Returns at once when the up is already waiting, so it does not matter which thread comes
    // first. It needs an up under way and let_go() still to come, or it does not return.
    void wait_until_holding() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return holding_; });
    }
    // Both waits share one condition variable, hence the wake-up for all; each waiter checks its
    // own predicate again.
    void let_go() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_once_ = false;
    // True only from the moment the first up stops until let_go().
    bool holding_ = false;
    std::vector<std::string> runs_;
};

// Empty when the line was accepted. As the rows all expect some text, a request that is wrongly
// let through fails its row.
QString refusal_of(const QString& line) {
    const auto parsed = parse_request(line.toStdString());
    const auto* refused = std::get_if<std::string>(&parsed);
    return refused ? QString::fromStdString(*refused) : QString();
}

}  // namespace

// The service's checks and its table of tunnels, in process and without root.
class TunneldRequestsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Shared with the environment that the tools run in, so a case can set answers on it
    // beforehand and read the recorded calls afterwards.
    std::shared_ptr<RecordingRunner> runner_;
    std::unique_ptr<WgQuickTools> tools_;
    std::unique_ptr<TunnelTable> table_;

  private slots:
    // The tools put their configuration files into the new directory, so a listing of it shows
    // exactly what a case left behind.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        runner_ = std::make_shared<RecordingRunner>();
        tools_ = std::make_unique<WgQuickTools>(fake_tunnel_env(runner_, false),
                                                dir_->path().toStdString());
        table_ = std::make_unique<TunnelTable>(*tools_);
    }

    void parses_each_request() {
        // Built with the JSON library rather than as literal text, because the newlines in CONFIG
        // have to be escaped.
        const std::string line =
            nlohmann::json{{"op", "up"}, {"name", "node-7"}, {"config", CONFIG}}.dump();
        const auto up = parse_request(line);
        QVERIFY(std::holds_alternative<Request>(up));
        QCOMPARE(std::get<Request>(up).name, std::string("node-7"));
        QVERIFY(std::get<Request>(up).op == Request::Op::Up);
        QVERIFY(std::holds_alternative<Request>(parse_request(R"({"op":"down","name":"x"})")));
        QVERIFY(std::holds_alternative<Request>(parse_request(R"({"op":"list"})")));
        QVERIFY(std::holds_alternative<Request>(parse_request(R"({"op":"state","name":"x"})")));
        QVERIFY(std::holds_alternative<Request>(parse_request(R"({"op":"unblock"})")));
        const auto block = parse_request(R"({"op":"block","planes":["192.0.2.7","2001:db8::7"]})");
        QVERIFY(std::holds_alternative<Request>(block));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(std::get<Request>(block).planes,
                 (std::vector<std::string>{"192.0.2.7", "2001:db8::7"}));
    }

    // Refusals are compared in full, unlike the prefixes in the test of the running service.
    void refuses_bad_requests_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("not json") << "up x"
                                  << "not a JSON object";
        QTest::newRow("array") << "[1]"
                               << "not a JSON object";
        // Correct JSON whose depth alone is refused, with the same answer as for malformed text.
        QTest::newRow("nested") << R"({"op":"list","x":[[[[1]]]]})"
                                << "not a JSON object";
        QTest::newRow("no op") << R"({"name":"x"})"
                               << "missing op";
        QTest::newRow("op not text") << R"({"op":1})"
                                     << "missing op";
        QTest::newRow("unknown op") << R"({"op":"exec"})"
                                    << "unknown op";
        QTest::newRow("extra field") << R"({"op":"list","name":"x"})"
                                     << "wrong fields for this request";
        QTest::newRow("name not text") << R"({"op":"down","name":7})"
                                       << "missing or bad name";
        // The number of fields is right for an up, but "cfg" stands where "config" belongs. The
        // answer is therefore about config and not about wrong fields.
        QTest::newRow("up without config") << R"({"op":"up","name":"x","cfg":""})"
                                           << "missing or bad config";
        QTest::newRow("path as name") << R"({"op":"down","name":"../x"})"
                                      << "bad tunnel name";
        QTest::newRow("empty name") << R"({"op":"down","name":""})"
                                    << "bad tunnel name";
        QTest::newRow("hook") << R"({"op":"up","name":"x","config":"[Interface]\nPreUp = id\n"})"
                              << "configuration refused: PreUp on line 2";
        QTest::newRow("FwMark") << R"({"op":"up","name":"x","config":"[Interface]\nFwMark = 1\n"})"
                                << "configuration refused: FwMark on line 2";
        // Planes have to be literal addresses; a host name is refused, not looked up.
        QTest::newRow("plane not an address") << R"({"op":"block","planes":["plane.example"]})"
                                              << "missing or bad planes";
        QTest::newRow("planes not a list") << R"({"op":"block","planes":"192.0.2.7"})"
                                           << "missing or bad planes";
        // Sixteen repeats and the one written out make 17 valid addresses, so only their number
        // can be the reason for the refusal.
        QTest::newRow("too many planes") << QString(R"({"op":"block","planes":[%1"192.0.2.7"]})")
                                                .arg(QString("\"192.0.2.7\",").repeated(16))
                                         << "missing or bad planes";
        QTest::newRow("state of a path") << R"({"op":"state","name":"../x"})"
                                         << "bad tunnel name";
        // No line number here: the fault is in the configuration as a whole and not in one of its
        // lines.
        QTest::newRow("no private key") << R"({"op":"up","name":"x","config":"[Interface]\n"})"
                                        << "configuration refused: missing PrivateKey";
    }
    void refuses_bad_requests() {
        QFETCH(QString, line);
        QFETCH(QString, refusal);
        QCOMPARE(refusal_of(line), refusal);
    }

    // A member's names are its own: another member's down, list and up of the same name see
    // nothing of them, and the interfaces differ.
    void names_belong_to_their_owner() {
        // The first number is the uid, the second the connection, the one that holds_any() and
        // drop_connection() take.
        const Caller owner = uid_caller(1000, 1), other = uid_caller(1001, 2),
                     root = uid_caller(0, 3);
        QCOMPARE(table_->up(owner, "node-7", CONFIG), std::nullopt);
        QCOMPARE(table_->down(other, "node-7"), std::optional<std::string>("no tunnel node-7"));
        QCOMPARE(table_->list(other).size(), size_t(0));
        // Root sees the tunnels of all users, where the other member's list is empty.
        QCOMPARE(table_->list(root).size(), size_t(1));
        QCOMPARE(table_->up(other, "node-7", CONFIG), std::nullopt);
        const auto lines = runner_->command_lines();
        // Two ups and nothing else, so the refused down ran no command.
        QCOMPARE(lines.size(), size_t(2));
        QVERIFY(lines[0] != lines[1]);
        for (const std::string& line : lines) {
            QVERIFY2(QString::fromStdString(line).contains(QRegularExpression(
                         "^wg-quick up " + dir_->path() + "/kt[0-9a-f]{13}\\.conf$")),
                     line.c_str());
        }
        QCOMPARE(table_->down(owner, "node-7"), std::nullopt);
        // After the down the name is unknown even to its owner, with the same words that the other
        // member got.
        QCOMPARE(table_->down(owner, "node-7"), std::optional<std::string>("no tunnel node-7"));
        // Cutting "wg-quick up " off the first line leaves the path of the owner's file, so the
        // down must name that very file and not the other member's.
        QCOMPARE(runner_->command_lines().back(),
                 "wg-quick down " + lines[0].substr(std::string("wg-quick up ").size()));
    }

    void one_tunnel_per_member() {
        // One uid over two connections: the limit goes by user, so a second connection does not
        // give a second tunnel.
        const Caller first = uid_caller(1000, 1), second = uid_caller(1000, 2);
        QCOMPARE(table_->up(first, "node-a", CONFIG), std::nullopt);
        QCOMPARE(table_->up(second, "node-b", CONFIG),
                 std::optional<std::string>("tunnel node-a is up already"));
        QCOMPARE(runner_->command_lines().size(), size_t(1));
    }

    // A tunnel that takes the machine's traffic never stands beside another user's tunnel,
    // whichever came first; nothing runs for the refused one.
    void full_tunnels_stand_alone_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("refused");
        QTest::newRow("default route after a split tunnel") << "10.66.0.0/16"
                                                            << "0.0.0.0/0" << true;
        // One default route anywhere in the list is enough, and an IPv6 one counts like an IPv4
        // one.
        QTest::newRow("IPv6 default route") << "10.66.0.0/16"
                                            << "10.1.0.0/16, ::/0" << true;
        // Neither half is a default route, but the two together cover the whole IPv4 range.
        QTest::newRow("halves that capture") << "10.66.0.0/16"
                                             << "0.0.0.0/1, 128.0.0.0/1" << true;
        // The order reversed: here the newcomer is harmless by itself and is refused because of
        // the tunnel already up.
        QTest::newRow("split tunnel after a full one") << "0.0.0.0/0"
                                                       << "10.1.0.0/16" << true;
        QTest::newRow("two split tunnels") << "10.66.0.0/16"
                                           << "10.1.0.0/16, fd00::/8" << false;
    }
    void full_tunnels_stand_alone() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, refused);
        // Two different uids, since with a single one the limit of one tunnel would refuse the
        // second up and hide the rule under test.
        const Caller a = uid_caller(1000, 1), b = uid_caller(1001, 2);
        QCOMPARE(table_->up(a, "node-a", routing(first.toStdString())), std::nullopt);
        const auto answer = table_->up(b, "node-b", routing(second.toStdString()));
        QCOMPARE(answer, refused ? std::optional<std::string>(ANOTHER_USERS_VPN) : std::nullopt);
        QCOMPARE(ups(*runner_), refused ? 1 : 2);
    }

    // One member's slow tool run holds only that member's queue.
    void a_slow_member_delays_only_itself() {
        auto held = std::make_shared<HeldRunner>();
        TunnelEnv env = fake_tunnel_env(runner_, false);
        // Takes the place of the recording runner in this environment only; the table built on it
        // is local too, so the members from init() are not involved.
        env.runner = held;
        WgQuickTools tools(env, dir_->path().toStdString());
        TunnelTable table(tools);
        // The explicit policy matters: a deferred task would start only at get(), and
        // wait_until_holding() would wait for ever.
        auto slow = std::async(std::launch::async,
                               [&] { return table.up(uid_caller(1000, 1), "node-a", CONFIG); });
        held->wait_until_holding();
        // Runs while node-a is still stuck in its tool. Were all members behind one lock, this
        // call would not return and the case would hang rather than fail.
        QCOMPARE(table.up(uid_caller(1001, 2), "node-b", CONFIG), std::nullopt);
        QCOMPARE(table.list(uid_caller(1001, 2)).size(), size_t(1));
        held->let_go();
        // Fetches the answer once the runner is let go; the delayed up has to succeed like any
        // other.
        QCOMPARE(slow.get(), std::nullopt);
    }

    // A member's block lets its tunnel through as it comes up, stands beside no other user's
    // tunnel or block, and goes with the connection that made it.
    void a_block_follows_its_members_tunnel() {
        const Caller owner = uid_caller(1000, 1), other = uid_caller(1001, 2);
        // The block comes before the tunnel, so there is no interface yet that it could let
        // through.
        QCOMPARE(table_->block(owner, {"198.51.100.7"}), std::nullopt);
        QCOMPARE(table_->up(owner, "node-7", routing("0.0.0.0/0")), std::nullopt);
        QCOMPARE(table_->block(other, {"198.51.100.7"}),
                 std::optional<std::string>(ANOTHER_USERS_VPN));
        // CONFIG has no routes at all and is refused all the same: a block keeps out any tunnel of
        // another user, not only full ones.
        QCOMPARE(table_->up(other, "node-8", CONFIG),
                 std::optional<std::string>(ANOTHER_USERS_VPN));
        std::vector<std::string> blocks;
        for (const RecordedCall& call : runner_->calls()) {
            // For nft the first argument is the whole script. The opening brace picks the scripts
            // that define the table and passes over the one that deletes it.
            if (call.program == "nft" &&
                call.args[0].find("kolra_block_1000 {") != std::string::npos)
                blocks.push_back(call.args[0]);
        }
        // One from block() itself and one written when the tunnel came up.
        QCOMPARE(blocks.size(), size_t(2));
        QVERIFY(blocks[0].find("oifname \"kt") == std::string::npos);
        // The second definition names the tunnel's interface and still accepts the plane's
        // address, so the tunnel is added to what was let through before.
        QVERIFY(blocks[1].find("oifname \"kt") != std::string::npos);
        QVERIFY(blocks[1].find("ip daddr { 198.51.100.7 } accept") != std::string::npos);

        QCOMPARE(table_->down(owner, "node-7"), std::nullopt);
        // The down ended the tunnel but not the block, which belongs to connection 1 until that
        // closes.
        QVERIFY(table_->holds_any(1));
        table_->drop_connection(1);
        QVERIFY(!table_->holds_any(1));
        // nft fails when it deletes a table that is not there, while adding one that exists
        // changes nothing. The add in front makes the removal work in both cases.
        QCOMPARE(runner_->command_lines().back(),
                 std::string("nft add table inet kolra_block_1000\ndelete table inet "
                             "kolra_block_1000\n"));
        // With the block gone the other member gets what it was refused above.
        QCOMPARE(table_->block(other, {"198.51.100.7"}), std::nullopt);
    }

    // A killed service leaves its blocks and guards; the next start removes them and no one
    // else's.
    void a_start_removes_the_tables_of_a_killed_service() {
        TunnelEnv env = fake_tunnel_env(runner_, false);
        // The owner is the first part of the table names, which is how the sweep tells its own
        // tables from others.
        env.nft_owner = "kolrad";
        // Two of the four tables belong to "kolrad". "kolra_block" shares only part of the prefix
        // and "wg-quick-kt1" is wg-quick's, and both have to stay.
        runner_->respond("nft list tables",
                         {0,
                          "table inet kolrad_block_1000\ntable inet kolra_block\n"
                          "table inet kolrad_guard_0a1b2c3d4e5f\ntable ip wg-quick-kt1\n"});
        WgQuickTools(env, dir_->path().toStdString()).sweep_left_behind();
        // The complete list is compared, so a deletion too many fails the case as surely as a
        // missing one.
        QCOMPARE(runner_->command_lines(),
                 (std::vector<std::string>{
                     "nft list tables",
                     "nft add table inet kolrad_block_1000\ndelete table inet kolrad_block_1000\n",
                     "nft add table inet kolrad_guard_0a1b2c3d4e5f\ndelete table inet "
                     "kolrad_guard_0a1b2c3d4e5f\n"}));
    }

    void state_is_the_callers_own() {
        const Caller owner = uid_caller(1000, 1), other = uid_caller(1001, 2);
        QCOMPARE(table_->up(owner, "node-7", CONFIG), std::nullopt);
        const auto theirs = table_->state(other, "node-7");
        // The answer for a name that does not exist, although the tunnel is up for its owner.
        QCOMPARE(std::get<std::string>(theirs), std::string("no tunnel node-7"));
        // The fake has no interfaces: the tunnel reads as gone, without a command.
        const size_t runs = runner_->calls().size();
        QCOMPARE(std::get<TunnelState>(table_->state(owner, "node-7")), TunnelState{});
        QCOMPARE(runner_->calls().size(), runs);
    }

    void a_closed_connection_takes_only_its_tunnels_down() {
        const Caller first = uid_caller(1000, 1), second = uid_caller(1001, 2);
        QCOMPARE(table_->up(first, "node-a", CONFIG), std::nullopt);
        QCOMPARE(table_->up(second, "node-b", CONFIG), std::nullopt);
        QVERIFY(table_->holds_any(1));
        table_->drop_connection(1);
        QVERIFY(!table_->holds_any(1));
        QVERIFY(table_->holds_any(2));
        const auto lines = runner_->command_lines();
        // The last command has to be a down of the first up's file, the one belonging to
        // connection 1.
        QCOMPARE(lines.back(),
                 "wg-quick down " + lines[0].substr(std::string("wg-quick up ").size()));
        // The file that remains is that of node-b, whose connection is still open.
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files).size(), 1);
    }

    void a_failed_up_leaves_nothing() {
        // Exit code 1 with the tool's message. The newline at its end is gone from the error
        // compared below, which has to fit on one reply line.
        runner_->respond("wg-quick up", {1, "RTNETLINK answers: File exists\n"});
        const auto error = table_->up(uid_caller(1000, 1), "node-f", CONFIG);
        QCOMPARE(error,
                 std::optional<std::string>("wg-quick up failed: RTNETLINK answers: File exists"));
        const auto lines = runner_->command_lines();
        QCOMPARE(lines.size(), size_t(2));
        // The clean-up names the same file as the failed up.
        QCOMPARE(lines[1], "wg-quick down " + lines[0].substr(std::string("wg-quick up ").size()));
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files).size(), 0);
        // Asked as root, because root's list covers all users; an empty one shows that no entry
        // stayed under any uid.
        QCOMPARE(table_->list(uid_caller(0, 1)).size(), size_t(0));
    }

    void refuses_an_interface_that_is_there_already() {
        TunnelEnv env = fake_tunnel_env(runner_, false);
        // Claims that whatever name is asked about exists already.
        env.interface_exists = [](const std::string&) { return true; };
        WgQuickTools tools(env, dir_->path().toStdString());
        TunnelTable table(tools);
        const auto refused = table.up(uid_caller(1000, 1), "eth0", CONFIG);
        // The caller asked for "eth0", yet the refusal speaks of a kt interface: the name that is
        // checked is the one the service made, not the caller's.
        QVERIFY(refused && refused->rfind("interface kt", 0) == 0);
        QVERIFY(runner_->calls().empty());
    }

    void the_log_keeps_one_line_per_message() {
        QTemporaryFile captured;
        QVERIFY(captured.open());
        // service_log writes to stderr, so descriptor 2 is pointed at a file for one call. It is
        // put back before the comparison, so that a failure message reaches the real stderr.
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(captured.handle(), STDERR_FILENO);
        service_log("Stale tunnel x\nforged line removed");
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        // The duplicated descriptor shares its file position with the original, so after the write
        // it stands at the end.
        captured.seek(0);
        // The line break inside the message comes out as the four characters \x0a; the one real
        // newline is the one that ends the entry.
        QCOMPARE(captured.readAll(), QByteArray("Stale tunnel x\\x0aforged line removed\n"));
    }
};

QTEST_GUILESS_MAIN(TunneldRequestsTest)
#include "test_tunneld_requests.moc"
