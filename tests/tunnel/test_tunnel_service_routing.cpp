/*
 * Checks that tunnel work is handed to the environment's tunnel service when one is set, and that
 * no local command runs in its place. Most tests call the functions for up, down, state, kill
 * switch or sweep with an environment that pairs a RecordingRunner with a FakeService, then
 * compare what the two recorded. Both are rebuilt before each test, while the work directory with
 * the configuration files is shared by the whole run, so a file left behind can reach a later
 * test. The last tests cover the socket client's error and the choice of its path.
 */
#include <QtTest>

#include <QTemporaryDir>

#include <memory>
#include <utility>
#include <vector>

#include "support/recording_runner.h"
#include "support/temp_env.h"
#include "tunnel/kill_switch.h"
#include "tunnel/sweeps.h"
#include "tunnel/tunnel_service_client.h"
#include "tunnel/tunnel_state.h"
#include "tunnel/wg_tools.h"
#include "tunnel_test_util.h"

namespace {

const std::string NOT_RUNNING = "the Kolra tunnel service is not running";

// A tunnel service that records each request and answers from a script: a result, or a
// ToolError with the given text.
class FakeService : public TunnelService {
  public:
    // The request is recorded before the throw, so a test can also see the up that failed.
    ToolResult run_tunnel(const std::string& action, const std::string& path) override {
        calls.emplace_back(action, path);
        if (!error.empty()) throw ToolError(error);
        return result;
    }
    // Gives the same state for any name; the 10 in it is the rx_bytes that the state test
    // compares.
    TunnelStateRead read_state(const std::string& name) override {
        calls.emplace_back("state", name);
        return {TunnelState{true, 1700000000, 10, 20, true}, ""};
    }
    // Joins the planes with commas, so two addresses become one string that shows their order. The
    // nullopt returned stands for success, as the kill switch test expects it back from
    // make_kill_switch.
    std::optional<std::string> block(const std::vector<std::string>& planes) override {
        std::string joined;
        for (const std::string& plane : planes) joined += (joined.empty() ? "" : ",") + plane;
        calls.emplace_back("block", joined);
        return std::nullopt;
    }
    std::optional<std::string> unblock() override {
        calls.emplace_back("unblock", "");
        return std::nullopt;
    }
    std::optional<std::string> install_wireguard() override {
        calls.emplace_back("install", "");
        return std::nullopt;
    }

    std::vector<std::pair<std::string, std::string>> calls;
    // Left as made, it has to count as success: the tests that don't set it expect TunnelUp::Ok.
    ToolResult result;
    std::string error;
};

}  // namespace

class TunnelServiceRoutingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnv> temp_env_;
    std::shared_ptr<RecordingRunner> runner_;
    std::shared_ptr<FakeService> service_;
    TunnelEnv env_;

    // Returns the path, or an empty string when the write fails. The file name without .conf is
    // the tunnel's name.
    QString config(const QString& name) {
        const QString path = temp_env_->work() + "/qovn/" + name + ".conf";
        if (!write_file(path, "[Interface]\n")) return {};
        return path;
    }
    using Calls = std::vector<std::pair<std::string, std::string>>;

  private slots:
    void initTestCase() {
        temp_env_ = std::make_unique<TempEnv>();
        QVERIFY(open_debug_log());
    }

    void init() {
        runner_ = std::make_shared<RecordingRunner>();
        service_ = std::make_shared<FakeService>();
        env_ = fake_tunnel_env(runner_, false, {WG_QUICK_PATH});
        env_.tunnel_service = service_;
    }

    void up_and_down_go_to_the_service_not_the_tool() {
        const std::string path = config("node-7").toStdString();
        QCOMPARE(bring_tunnel_up(env_, WG_QUICK_PATH, path).status, TunnelUp::Ok);
        take_tunnel_down(env_, WG_QUICK_PATH, path);
        QCOMPARE(service_->calls, (Calls{{"up", path}, {"down", path}}));
        QVERIFY(runner_->calls().empty());
        // The fake service touches no file, so it is the client's side that deletes the
        // configuration on the way down.
        QVERIFY(!QFile::exists(QString::fromStdString(path)));
    }

    // On Windows with the service the client runs neither wireguard.exe nor wg.exe itself: the
    // tunnel's up, down and state, and WireGuard's installation, are the service's.
    void windows_tunnels_go_to_the_service() {
        TunnelEnv env = fake_tunnel_env(runner_, true, {WIREGUARD_EXE});
        // The fake service creates no interface, so the environment is told that each one exists.
        env.interface_exists = [](const std::string&) { return true; };
        env.tunnel_service = service_;
        const std::string path = config("node-7").toStdString();
        QCOMPARE(bring_tunnel_up(env, WIREGUARD_EXE, path).status, TunnelUp::Ok);
        QVERIFY(read_tunnel_state(env, WIREGUARD_EXE, path).state);
        take_tunnel_down(env, WIREGUARD_EXE, path);
        // Up and down carry the whole path, the state request only the tunnel's name:
        // qovn/node-7.conf becomes "node-7".
        QCOMPARE(service_->calls, (Calls{{"up", path}, {"state", "node-7"}, {"down", path}}));
        QVERIFY(runner_->calls().empty());
    }

    void failures_come_back_as_the_reason_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("refusal");
        // The two ways to fail: here the service throws, in the next row it returns exit code 1
        // with a text. The throw comes first in the fake, so this row's result is never used.
        QTest::newRow("no service") << QString::fromStdString(NOT_RUNNING) << "";
        QTest::newRow("refused") << ""
                                 << "configuration refused: PostUp";
    }
    void failures_come_back_as_the_reason() {
        QFETCH(QString, error);
        QFETCH(QString, refusal);
        service_->error = error.toStdString();
        service_->result = {1, refusal.toStdString()};
        const std::string path = config("node-7").toStdString();
        const TunnelUpResult up = bring_tunnel_up(env_, WG_QUICK_PATH, path);
        QCOMPARE(up.status, TunnelUp::Failed);
        QCOMPARE(QString::fromStdString(up.reason), error.isEmpty() ? refusal : error);
        // The service cleans up after a failed up itself, and drops what a lost connection held.
        QCOMPARE(service_->calls, (Calls{{"up", path}}));
        // The configuration goes even though the tunnel never came up, so no later sweep finds it
        // as stale.
        QVERIFY(!QFile::exists(QString::fromStdString(path)));
    }

    // The tunnel's state and the kill switch go to the service too, never to a tool here; the
    // service is given the control planes' addresses, not their names.
    void state_and_block_go_to_the_service() {
        const std::string path = config("node-7").toStdString();
        const TunnelStateRead read = read_tunnel_state(env_, WG_QUICK_PATH, path);
        QVERIFY(read.state);
        QCOMPARE(read.state->rx_bytes, std::uint64_t(10));
        QCOMPARE(make_kill_switch(env_, {"127.0.0.1", "localhost"}, path), std::nullopt);
        QCOMPARE(lift_kill_switch(env_), std::nullopt);
        QCOMPARE(service_->calls.size(), size_t(3));
        QCOMPARE(service_->calls[0], (std::pair<std::string, std::string>("state", "node-7")));
        QCOMPARE(service_->calls[1].first, std::string("block"));
        // Only the start is compared, since what localhost resolves to depends on the machine. The
        // comma shows that a second entry follows.
        QVERIFY2(QString::fromStdString(service_->calls[1].second).startsWith("127.0.0.1,"),
                 service_->calls[1].second.c_str());
        QCOMPARE(service_->calls[2].first, std::string("unblock"));
        QVERIFY(runner_->calls().empty());
        // Nothing takes this tunnel down, so the file is removed by hand; left in the shared
        // directory, it would give the sweep test below a second "down".
        QFile::remove(QString::fromStdString(path));
    }

    void start_up_sweep_goes_to_the_service() {
        const QString path = config("node-9");
        const LogTail tail;
        sweep_stale_tunnels(env_, WG_QUICK_PATH, temp_env_->work().toStdString() + "/qovn");
        QCOMPARE(service_->calls, (Calls{{"down", path.toStdString()}}));
        QVERIFY(runner_->calls().empty());
        QVERIFY(tail.messages().contains("Stale tunnel node-9 removed"));
    }

    // Leaves node-7.conf in the shared directory, so a test that sweeps it has to stand before
    // this one.
    void client_without_a_socket_says_the_service_is_not_running() {
        TunnelServiceClient client(temp_env_->root().toStdString() + "/no-such.sock");
        const std::string path = config("node-7").toStdString();
        try {
            client.run_tunnel("up", path);
            // The only comparison is in the catch block, so without this line a client that
            // returned normally would pass.
            QFAIL("no ToolError");
        } catch (const ToolError& e) {
            QCOMPARE(std::string(e.what()), NOT_RUNNING);
        }
    }

    void socket_path_from_the_environment_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unset") << QByteArray() << "/run/kolra/tunnel.sock";
        // Set but empty is a case of its own and gives the default path too.
        QTest::newRow("empty") << QByteArray("") << "/run/kolra/tunnel.sock";
        QTest::newRow("named") << QByteArray("/tmp/t/k.sock") << "/tmp/t/k.sock";
    }
    void socket_path_from_the_environment() {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        // isNull() tells the first two rows apart; isEmpty() is true for both, and the empty value
        // would never be set.
        temp_env_->set("KOLRA_TUNNEL_SOCKET",
                       value.isNull() ? std::nullopt : std::optional<QByteArray>(value));
        QCOMPARE(QString::fromStdString(tunnel_socket_path()), expected);
    }
};

QTEST_GUILESS_MAIN(TunnelServiceRoutingTest)
#include "test_tunnel_service_routing.moc"
