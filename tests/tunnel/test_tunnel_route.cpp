#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "support/recording_runner.h"
#include "support/temp_env.h"
#include "tunnel/kill_switch.h"
#include "tunnel/tunnel_route.h"
#include "tunnel/tunnel_state.h"
#include "tunnel/wg_tools.h"

Q_DECLARE_METATYPE(TunnelServicePresence)

namespace {

using Calls = std::vector<std::pair<std::string, std::string>>;

// A tunnel service that records each request and grants it.
class RecordingService : public TunnelService {
  public:
    ToolResult run_tunnel(const std::string& action, const std::string& path) override {
        calls.emplace_back(action, path);
        return {0, ""};
    }
    TunnelStateRead read_state(const std::string& name) override {
        calls.emplace_back("state", name);
        return {TunnelState{true, 1700000000, 10, 20, true}, ""};
    }
    std::optional<std::string> block(const std::vector<std::string>&) override {
        calls.emplace_back("block", "");
        return std::nullopt;
    }
    std::optional<std::string> unblock() override {
        calls.emplace_back("unblock", "");
        return std::nullopt;
    }
    std::optional<std::string> install_wireguard() override { return std::nullopt; }

    Calls calls;
};

bool any_call_starts_with(const RecordingRunner& runner, const std::string& start) {
    for (const std::string& line : runner.command_lines()) {
        if (line.starts_with(start)) return true;
    }
    return false;
}

}  // namespace

// The client asks at each connect whether the Kolra tunnel service is there, so a service that
// starts or stops while the client runs is met as it is then.
class TunnelRouteTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnv> temp_env_;
    std::shared_ptr<RecordingRunner> runner_;
    std::shared_ptr<RecordingService> service_;
    TunnelServicePresence presence_ = TunnelServicePresence::Answers;
    std::vector<int> waits_;

    TunnelEnv env(bool windows) {
        TunnelEnv out = fake_tunnel_env(runner_, windows, {WG_QUICK_PATH, WIREGUARD_EXE});
        if (windows) out.interface_exists = [](const std::string&) { return false; };
        out.route = std::make_shared<TunnelRoute>(
            [this](int wait_ms) {
                waits_.push_back(wait_ms);
                return presence_;
            },
            service_);
        return out;
    }
    std::string config(const QString& name) {
        const QString path = temp_env_->work() + "/qovn/" + name + ".conf";
        if (!write_file(path, "[Interface]\n")) return {};
        return path.toStdString();
    }

  private slots:
    void initTestCase() { temp_env_ = std::make_unique<TempEnv>(); }

    void init() {
        runner_ = std::make_shared<RecordingRunner>();
        service_ = std::make_shared<RecordingService>();
        presence_ = TunnelServicePresence::Answers;
        waits_.clear();
    }

    // Where an up goes for what the service is at the connect; the state read and the down then
    // go the same way even when the service has come or gone since.
    void up_goes_the_way_the_service_is_now_data() {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<TunnelServicePresence>("presence");
        QTest::addColumn<QString>("way");
        QTest::addColumn<TunnelServicePresence>("later");
        using P = TunnelServicePresence;
        QTest::newRow("windows, answers") << true << P::Answers << "service" << P::Absent;
        QTest::newRow("windows, installed but silent")
            << true << P::Installed << "refused" << P::Answers;
        QTest::newRow("windows, no service") << true << P::Absent << "here" << P::Answers;
        QTest::newRow("linux, answers") << false << P::Answers << "service" << P::Absent;
        QTest::newRow("linux, socket missing") << false << P::Installed << "refused" << P::Answers;
        QTest::newRow("linux, root") << false << P::Absent << "here" << P::Answers;
    }
    void up_goes_the_way_the_service_is_now() {
        QFETCH(bool, windows);
        QFETCH(TunnelServicePresence, presence);
        QFETCH(QString, way);
        QFETCH(TunnelServicePresence, later);
        const TunnelEnv tunnel = env(windows);
        const std::string tool = windows ? WIREGUARD_EXE : WG_QUICK_PATH;
        const std::string path = config("node-7");
        presence_ = presence;
        const TunnelUpResult up = bring_tunnel_up(tunnel, tool, path);
        presence_ = later;
        if (way == "refused") {
            QCOMPARE(up.status, TunnelUp::Failed);
            QCOMPARE(up.reason, std::string(TUNNEL_SERVICE_NOT_RUNNING));
            QVERIFY(runner_->calls().empty());
            QVERIFY(service_->calls.empty());
            QVERIFY(!QFile::exists(QString::fromStdString(path)));
            return;
        }
        QCOMPARE(up.status, TunnelUp::Ok);
        read_tunnel_state(tunnel, tool, path);
        take_tunnel_down(tunnel, tool, path);
        if (way == "service") {
            QCOMPARE(service_->calls, (Calls{{"up", path}, {"state", "node-7"}, {"down", path}}));
            QVERIFY(runner_->calls().empty());
        } else {
            QVERIFY(service_->calls.empty());
            const std::string up_line =
                windows ? tool + " /installtunnelservice " + path : "wg-quick up " + path;
            const std::string down_line =
                windows ? tool + " /uninstalltunnelservice node-7" : "wg-quick down " + path;
            QVERIFY(any_call_starts_with(*runner_, up_line));
            QVERIFY(any_call_starts_with(*runner_, down_line));
        }
        QVERIFY(!QFile::exists(QString::fromStdString(path)));
    }

    // The fault this mends: a service that was silent at one connect is used at the next one
    // once it answers, without a restart. A connect waits for a service still starting; the
    // look that needs no answer waits for nothing.
    void a_service_started_later_takes_the_next_connect() {
        const TunnelEnv tunnel = env(true);
        presence_ = TunnelServicePresence::Installed;
        QCOMPARE(bring_tunnel_up(tunnel, WIREGUARD_EXE, config("node-7")).status, TunnelUp::Failed);
        presence_ = TunnelServicePresence::Answers;
        const std::string path = config("node-7");
        QCOMPARE(bring_tunnel_up(tunnel, WIREGUARD_EXE, path).status, TunnelUp::Ok);
        QCOMPARE(service_->calls, (Calls{{"up", path}}));
        QVERIFY(runner_->calls().empty());
        QVERIFY(waits_.size() >= 2 && waits_[0] > 0 && waits_[1] > 0);
        waits_.clear();
        QVERIFY(tunnel_service_expected(tunnel));
        QCOMPARE(waits_, std::vector<int>{0});
        take_tunnel_down(tunnel, WIREGUARD_EXE, path);
    }

    // The block is chosen like an up, and lifted the way it was made.
    void the_block_goes_the_way_of_its_making() {
        const TunnelEnv tunnel = env(false);
        presence_ = TunnelServicePresence::Installed;
        QCOMPARE(make_kill_switch(tunnel, {"127.0.0.1"}, std::nullopt),
                 std::optional<std::string>(TUNNEL_SERVICE_NOT_RUNNING));
        presence_ = TunnelServicePresence::Answers;
        QCOMPARE(make_kill_switch(tunnel, {"127.0.0.1"}, std::nullopt), std::nullopt);
        presence_ = TunnelServicePresence::Absent;
        QCOMPARE(lift_kill_switch(tunnel), std::nullopt);
        QCOMPARE(service_->calls, (Calls{{"block", ""}, {"unblock", ""}}));
        QVERIFY(runner_->calls().empty());
    }

    // Outside Windows the service is there when its socket is; a root process needs none.
    void the_socket_says_whether_the_service_is_there() {
        const std::string path = temp_env_->root().toStdString() + "/route.sock";
        const std::string missing = temp_env_->root().toStdString() + "/none.sock";
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        QVERIFY(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
        QVERIFY(::listen(fd, 1) == 0);
        const bool root = ::geteuid() == 0;
        using P = TunnelServicePresence;
        QCOMPARE(tunnel_service_presence(path, 0), root ? P::Absent : P::Answers);
        QCOMPARE(tunnel_service_presence(missing, 0), root ? P::Absent : P::Installed);
        ::close(fd);
    }
};

QTEST_GUILESS_MAIN(TunnelRouteTest)
#include "test_tunnel_route.moc"
