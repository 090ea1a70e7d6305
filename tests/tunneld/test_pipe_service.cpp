#include <QtTest>

#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "support/recording_runner.h"
#include "support/temp_env.h"
#include "tunnel/service_connect.h"
#include "tunnel/service_protocol.h"
#include "tunnel/tunnel_service_client.h"
#include "tunneld/pipe_server.h"
#include "tunneld/wireguard_tools.h"

namespace {

const std::string EXE = "C:\\Program Files\\WireGuard\\wireguard.exe";
const QByteArray CONFIG =
    "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
    "Address = 10.66.0.2/32\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
    "AllowedIPs = 10.66.0.0/16\nPersistentKeepalive = 25\n";

const Caller ALICE = sid_caller("S-1-5-21-7-7-7-1001", false, 0);
const Caller BOB = sid_caller("S-1-5-21-7-7-7-1002", false, 0);
const Caller ADMIN = sid_caller("S-1-5-21-7-7-7-500", true, 0);

bool any_line_starts(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
        if (line.rfind(start, 0) == 0) return true;
    }
    return false;
}

}  // namespace

// The service's pipe server in process under Wine: clients of the client's own code over a real
// named pipe (of the test's own name), the table over WireGuard's tools with the recording runner.
// Under Wine every process has one user, an administrator, so the test names the caller of each
// connection, in the order the clients connect.
class PipeServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::string pipe_;
    std::shared_ptr<RecordingRunner> runner_;
    std::unique_ptr<WireGuardTools> tools_;
    std::unique_ptr<TunnelTable> table_;
    std::unique_ptr<PipeServer> server_;
    HANDLE stop_ = nullptr;
    std::thread serving_;
    std::mutex mutex_;
    std::deque<std::optional<Caller>> callers_;
    std::optional<std::string> install_failure_;

    void next_callers(std::initializer_list<std::optional<Caller>> callers) {
        std::lock_guard lock(mutex_);
        callers_.insert(callers_.end(), callers);
    }
    std::optional<Caller> identify(HANDLE) {
        std::lock_guard lock(mutex_);
        if (callers_.empty()) return std::nullopt;
        auto next = callers_.front();
        callers_.pop_front();
        return next;
    }
    std::string config_file() {
        const QString path = dir_->filePath("node-7.conf");
        return write_file(path, CONFIG) ? path.toStdString() : std::string();
    }
    bool uninstalled_within(int ms) {
        for (int waited = 0;; waited += 50) {
            if (any_line_starts(runner_->command_lines(), EXE + " /uninstalltunnelservice kt"))
                return true;
            if (waited >= ms) return false;
            QTest::qWait(50);
        }
    }
    QString refusal_of_a_new_connection() {
        const auto stream = connect_to_tunnel_service(pipe_);
        std::string line;
        if (LineReader(*stream).read_line(line, 5000, 5000) != ReadStatus::Line) return {};
        return QString::fromStdString(line);
    }

  private slots:
    void init() {
        static int runs = 0;
        dir_ = std::make_unique<QTemporaryDir>();
        pipe_ = "\\\\.\\pipe\\kolra-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++runs);
        runner_ = std::make_shared<RecordingRunner>();
        TunnelEnv env = fake_tunnel_env(runner_, true, {EXE});
        env.wireguard_exe = EXE;
        env.interface_exists = [](const std::string&) { return false; };
        tools_ = std::make_unique<WireGuardTools>(env, dir_->filePath("service").toStdString());
        QVERIFY(QDir().mkpath(dir_->filePath("service")));
        table_ = std::make_unique<TunnelTable>(*tools_);
        install_failure_.reset();
        server_ = std::make_unique<PipeServer>(
            pipe_, 16, *table_, [this](HANDLE pipe) { return identify(pipe); },
            [this] { return install_failure_; });
        QCOMPARE(server_->listen(), std::nullopt);
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        serving_ = std::thread([this] { server_->serve(stop_); });
    }

    void cleanup() {
        SetEvent(stop_);
        serving_.join();
        CloseHandle(stop_);
        server_.reset();
        callers_.clear();
    }

    void up_state_and_down_over_the_pipe() {
        next_callers({ALICE, ALICE, ALICE});
        const std::string path = config_file();
        TunnelServiceClient client(pipe_);
        QCOMPARE(client.run_tunnel("up", path).exit_code, 0);
        const auto lines = runner_->command_lines();
        QVERIFY2(any_line_starts(lines, EXE + " /installtunnelservice " +
                                            dir_->filePath("service").toStdString()),
                 lines.empty() ? "nothing ran" : lines[0].c_str());
        const TunnelStateRead read = client.read_state("node-7");
        QVERIFY2(read.state, read.failure.c_str());
        QVERIFY(!read.state->present);
        QCOMPARE(client.run_tunnel("down", path).exit_code, 0);
        QVERIFY(uninstalled_within(0));
    }

    // Another user's client neither takes down nor reads a tunnel; an administrator may take it
    // down.
    void another_users_tunnel_is_refused() {
        // Bob's client connects again for the state, having no tunnel to keep it open.
        next_callers({ALICE, BOB, BOB, ADMIN});
        const std::string path = config_file();
        TunnelServiceClient alice(pipe_);
        QCOMPARE(alice.run_tunnel("up", path).exit_code, 0);
        TunnelServiceClient bob(pipe_);
        const ToolResult refused = bob.run_tunnel("down", path);
        QCOMPARE(refused.exit_code, 1);
        QCOMPARE(QString::fromStdString(refused.output), QString("no tunnel node-7"));
        QCOMPARE(QString::fromStdString(bob.read_state("node-7").failure),
                 QString("no tunnel node-7"));
        QVERIFY(!uninstalled_within(0));
        TunnelServiceClient admin(pipe_);
        QCOMPARE(admin.run_tunnel("down", path).exit_code, 0);
        QVERIFY(uninstalled_within(0));
    }

    void the_pipe_closing_takes_the_tunnel_down() {
        next_callers({ALICE});
        auto client = std::make_unique<TunnelServiceClient>(pipe_);
        QCOMPARE(client->run_tunnel("up", config_file()).exit_code, 0);
        QVERIFY(!uninstalled_within(300));
        client.reset();
        QVERIFY(uninstalled_within(5000));
        QVERIFY(QDir(dir_->filePath("service")).entryList(QDir::Files).isEmpty());
    }

    // No user holds more than two connections, and a caller whose user cannot be told is not
    // served.
    void bounds_of_the_pipe() {
        next_callers({ALICE, ALICE, ALICE, std::nullopt});
        const auto first = connect_to_tunnel_service(pipe_);
        const auto second = connect_to_tunnel_service(pipe_);
        QCOMPARE(refusal_of_a_new_connection(),
                 QString(R"({"error":"too many connections of this user","ok":false})"));
        QCOMPARE(refusal_of_a_new_connection(),
                 QString(R"({"error":"the service cannot tell who is calling","ok":false})"));
    }

    void wireguard_is_installed_by_the_service() {
        next_callers({ALICE, ALICE});
        TunnelServiceClient client(pipe_);
        QCOMPARE(client.install_wireguard(), std::nullopt);
        install_failure_ = "installer is signed by another publisher";
        QCOMPARE(client.install_wireguard(), install_failure_);
    }
};

QTEST_GUILESS_MAIN(PipeServiceTest)
#include "test_pipe_service.moc"
