/*
 * Runs the install step inside a real KLROClient, clicks its message boxes and checks whether the
 * connect goes on. InstallMachine supplies a ClientEnv whose fake steps share one flag, present,
 * with the file check through which the client finds the service manager. Each test waits until
 * the session has stopped sweeping, calls connect_selected, and then reads the open box, the
 * WentOn count and the session's state. The debug log is opened once for the whole class, while
 * init gives each test a temporary environment of its own.
 */
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "app/klro_client.h"
#include "app/klro_client_testing.h"
#include "base/debug_log.h"
#include "base/paths.h"
#include "connection/connection_status.h"
#include "connection/session_controller.h"
#include "support/fake_wireguard.h"
#include "support/recording_runner.h"
#include "support/temp_env.h"
#include "tunnel/wg_tools.h"
#include "ui/connection_texts.h"

namespace {

// A Windows machine without WireGuard whose installation steps do nothing but record; the
// service manager appears once the installer has run.
struct InstallMachine {
    // Shared by the test, the file check and the installer step, so they all see one value. It is
    // atomic because the installer step runs off the UI thread.
    std::shared_ptr<std::atomic<bool>> present = std::make_shared<std::atomic<bool>>(false);
    // Copied into the steps by env(), so it has to be set before env() is called.
    QString download_error;

    ClientEnv env() const {
        ClientEnv client_env;
        client_env.tunnel = fake_tunnel_env(std::make_shared<RecordingRunner>(), true);
        FakeWireGuard::install(client_env.tunnel, client_env.clock);
        // Assigned after FakeWireGuard::install, so that this check is the one in force. It
        // reports any path but WIREGUARD_EXE as missing, and that one too until the installer step
        // has run.
        client_env.tunnel.file_exists = [present = present](const std::string& path) {
            return *present && path == WIREGUARD_EXE;
        };
        client_env.arguments = {"kolra"};
        client_env.tray_support = false;
        client_env.install_steps = [present = present, error = download_error](
                                       std::string, std::function<bool()> installed) {
            InstallSteps steps;
            // Keeps the presence test that the client passes in, so the flow sees the installation
            // through the client's own lookup and not through a shortcut of the fake.
            steps.installed = std::move(installed);
            steps.download = [error](const std::string&, const std::string&) {
                if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
            };
            steps.hold_file = [](const std::string&) { return std::shared_ptr<void>(); };
            steps.verify_signature = [](const std::string&) {};
            steps.run_installer = [present](const std::string&) { *present = true; };
            // Returns at once, so waiting for the service manager costs the test no time.
            steps.sleep = [](int) {};
            steps.temp_dir = temp_dir();
            return steps;
        };
        return client_env;
    }
};

// The one message box open over the window, or nullptr.
QMessageBox* open_box(KLROClient& client) {
    QMessageBox* found = nullptr;
    for (QMessageBox* box : client.root()->findChildren<QMessageBox*>()) {
        // A box that was answered may still exist as a hidden child of the window, so hidden ones
        // do not count.
        if (!box->isVisible()) continue;
        // Two visible boxes give nullptr as well, which makes a test that expects a single box
        // fail.
        if (found) return nullptr;
        found = box;
    }
    return found;
}

// Counts the connects that went on past the install step: with no exit node selected, each ends
// at once in "Click a provider to select".
struct WentOn {
    explicit WentOn(KLROClient& client) {
        const ConnectionStatus& status = session_of(client).connection();
        QObject::connect(&status, &ConnectionStatus::stateChanged, &context, [this, &status] {
            if (status.failure() && status.failure()->kind == ConnectionFailure::Kind::NoSelection)
                ++count;
        });
    }
    // Receiver of the connection: when it is destroyed, Qt disconnects the lambda, which holds a
    // pointer to this object.
    QObject context;
    int count = 0;
};

bool press(QMessageBox* box, QMessageBox::StandardButton which) {
    // A null box or a missing button gives false, so callers can pass open_box() directly and let
    // QVERIFY report the failure.
    if (!box || !box->button(which)) return false;
    QTest::mouseClick(box->button(which), Qt::LeftButton);
    return true;
}

}  // namespace

class InstallStepTest : public QObject {
    Q_OBJECT

    // The debug log stays open in an environment of its own while each test makes another.
    TempEnv log_env_;
    // Members are initialised in the order of declaration: log_env_ has to exist before the log is
    // opened, and the path is asked for after that.
    const bool log_open_ = open_debug_log();
    const QString log_path_ = QString::fromStdString(debug_log_path());
    std::unique_ptr<TempEnv> temp_;

  private slots:
    void initTestCase() { QVERIFY(log_open_); }
    void init() {
        temp_ = std::make_unique<TempEnv>();
        // Set before the settings directory is created, so that a location taken from
        // XDG_CONFIG_HOME falls inside the temporary root.
        temp_->set("XDG_CONFIG_HOME", (temp_->root() + "/config").toLocal8Bit());
        create_settings_dir();
    }
    void cleanup() { temp_.reset(); }

    // The question waits over a responsive window; Yes installs off the UI thread, and the
    // connect goes on once the success box is closed.
    void yes_installs_and_the_connect_goes_on() {
        InstallMachine machine;
        KLROClient client(machine.env());
        QTRY_VERIFY(!session_of(client).sweeping());
        WentOn went_on(client);
        client.connect_selected();
        QMessageBox* question = open_box(client);
        QVERIFY(question);
        QCOMPARE(question->windowTitle(), QString("WireGuard Required"));
        QCOMPARE(question->text(), QString("WireGuard is needed to connect.\nInstall it now?\n\n"
                                           "This will take about 30 seconds."));
        QCOMPARE(question->icon(), QMessageBox::Question);
        QVERIFY(question->isModal());
        QVERIFY(session_of(client).busy());

        bool timer_ran = false;
        // This callback can run only if the event loop keeps turning while the question is open,
        // which shows that the box does not block the thread.
        client.schedule_on_ui(10, [&] { timer_ran = true; });
        QTRY_VERIFY(timer_ran);
        QVERIFY(!*machine.present);

        QVERIFY(press(question, QMessageBox::Yes));
        // The work finishes on another thread, so the test keeps processing events until the
        // success box appears; the title tells it from the question.
        QTRY_VERIFY(open_box(client) && open_box(client)->windowTitle() == "Kolra");
        QMessageBox* success = open_box(client);
        QCOMPARE(success->text(), QString("WireGuard installed successfully!"));
        QCOMPARE(success->icon(), QMessageBox::Information);
        // Installation is done, but the connect still waits for the success box to be closed.
        QCOMPARE(went_on.count, 0);
        QVERIFY(session_of(client).busy());

        QVERIFY(press(success, QMessageBox::Ok));
        // Checked without a retry: the connect goes on within the click that closes the box. With
        // no exit node selected it ends at once, so the session is idle again.
        QCOMPARE(went_on.count, 1);
        QVERIFY(!session_of(client).busy());
        QCOMPARE(client.wg_path(), std::optional<std::string>(WIREGUARD_EXE));
    }

    // No stops the connect and says why, on the status line and in the log.
    void no_ends_the_step() {
        InstallMachine machine;
        KLROClient client(machine.env());
        QTRY_VERIFY(!session_of(client).sweeping());
        const std::optional<std::string> tool_before = client.wg_path();
        WentOn went_on(client);
        // Earlier tests write to the same log, so the search below starts at its present size.
        const qint64 log_before = read_file(log_path_).size();
        client.connect_selected();
        QVERIFY(press(open_box(client), QMessageBox::No));
        QTRY_VERIFY(!open_box(client));
        QVERIFY(!session_of(client).busy());
        QCOMPARE(went_on.count, 0);
        // A refused installation leaves the client with the tool path it had before.
        QCOMPARE(client.wg_path(), tool_before);
        const std::optional<ColouredText> line = status_line_text(session_of(client).connection());
        QVERIFY(line);
        QCOMPARE(line->text, QString("WireGuard is needed to connect."));
        const QByteArray logged = read_file(log_path_).mid(log_before);
        QVERIFY2(logged.contains("WireGuard is needed to connect"), logged.constData());
    }

    void a_failed_download_is_explained() {
        InstallMachine machine;
        machine.download_error = "HTTP 404";
        KLROClient client(machine.env());
        QTRY_VERIFY(!session_of(client).sweeping());
        WentOn went_on(client);
        client.connect_selected();
        QVERIFY(press(open_box(client), QMessageBox::Yes));
        // The question may still be open on the first tries, so the icon is used to tell the
        // warning from it.
        QTRY_VERIFY(open_box(client) && open_box(client)->icon() == QMessageBox::Warning);
        QCOMPARE(open_box(client)->windowTitle(), QString("Kolra"));
        QCOMPARE(open_box(client)->text(),
                 QString("Could not install WireGuard: HTTP 404\n\nPlease install manually "
                         "from " WIREGUARD_SITE));
        // Closing the warning ends the attempt: the session is idle, and the connect does not go
        // past the install step.
        QVERIFY(press(open_box(client), QMessageBox::Ok));
        QVERIFY(!session_of(client).busy());
        QCOMPARE(went_on.count, 0);
    }

    // An open question holds nothing up: quit goes on and the window goes with its box.
    void quit_does_not_wait_for_the_answer() {
        InstallMachine machine;
        KLROClient client(machine.env());
        QTRY_VERIFY(!session_of(client).sweeping());
        WentOn went_on(client);
        client.connect_selected();
        // A QPointer turns null when its box is deleted, so the test can watch for that without
        // touching a dead object.
        QPointer<QMessageBox> question = open_box(client);
        QVERIFY(question);
        client._quit_app();
        QTRY_VERIFY(!client.root());
        QTRY_VERIFY(!question);
        QCOMPARE(went_on.count, 0);
    }

    void an_installed_service_manager_goes_on_at_once() {
        InstallMachine machine;
        *machine.present = true;
        KLROClient client(machine.env());
        QTRY_VERIFY(!session_of(client).sweeping());
        WentOn went_on(client);
        client.connect_selected();
        // Checked straight after connect_selected, without processing events: with the service
        // manager present, the step passes in the same call and opens no box.
        QCOMPARE(went_on.count, 1);
        QVERIFY(!open_box(client));
        QVERIFY(!session_of(client).busy());
    }
};

QTEST_MAIN(InstallStepTest)
#include "test_install_step.moc"
