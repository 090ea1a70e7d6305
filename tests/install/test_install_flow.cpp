/*
 * Drives install_wireguard through fake steps and dialogs and compares the ordered list of events
 * they leave with the expected one. A test fills in a FakeMachine, whose steps, dialogs and
 * off-thread runner append to the same list, so that it shows the order across steps, boxes and
 * the change of thread. With dialogs that answer at once and work run inline, the flow is over
 * when install() returns. flow_pauses_for_the_answer instead keeps the reply and the work and
 * releases them one at a time. The last test takes its steps from system_install_steps.
 */
#include "tunnel/install_wireguard.h"

#include "base/paths.h"

#include <QStringList>
#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>

namespace {

const QString INSTALLER_URL =
    "https://" WIREGUARD_DOWNLOAD_HOST "/windows-client/wireguard-installer.exe";
// Written as RecordingDialogs stores it: the title, a bar, then the text. The expected lists put
// the kind of box in front, as in "ask ".
const QString QUESTION =
    "WireGuard Required|WireGuard is needed to connect.\nInstall it now?\n\n"
    "This will take about 30 seconds.";
const QString SUCCESS = "info Kolra|WireGuard installed successfully!";
const QString LATE =
    "warn Kolra|WireGuard install may have failed.\nPlease install manually from " WIREGUARD_SITE;

// Builds the event for the warning box after a failed step; error is the text of the exception
// that the step threw.
QString failure(const QString& error) {
    return "warn Kolra|Could not install WireGuard: " + error +
           "\n\nPlease install manually from " WIREGUARD_SITE;
}

// Dialogs that record what they show, in order, and answer at once.
struct RecordingDialogs : InstallDialogs {
    // Refers to the caller's list, which has to outlive the dialogs because the boxes write to it
    // whenever the flow opens one.
    QStringList& events;
    bool answer;
    RecordingDialogs(QStringList& events, bool answer) : events(events), answer(answer) {}

    void ask_yes_no(const std::string& title, const std::string& text,
                    std::function<void(bool)> reply) override {
        events << "ask " + QString::fromStdString(title + "|" + text);
        // Together with inline_off_thread, replying here runs the rest of the flow before
        // ask_yes_no returns.
        reply(answer);
    }
    void inform(const std::string& title, const std::string& text,
                std::function<void()> closed) override {
        events << "info " + QString::fromStdString(title + "|" + text);
        closed();
    }
    void warn(const std::string& title, const std::string& text,
              std::function<void()> closed) override {
        events << "warn " + QString::fromStdString(title + "|" + text);
        closed();
    }
};

// Runs the work at once, on the calling thread, and records that it went off the thread.
OffThread inline_off_thread(QStringList& events) {
    return
        [&events](std::function<InstallOutcome()> work, std::function<void(InstallOutcome)> done) {
            // Recorded before the work starts, so the events of the download or the service follow
            // it. A box opened by done comes after the work has returned.
            events << "off thread";
            done(work());
        };
}

// Fakes for every step; each records what it was asked to do, in order.
struct FakeMachine {
    bool is_windows = true;
    int present_from_check = 1;  // the presence test's first true answer, counting from 1
    bool answer = true;
    // Fills in InstallSteps::by_service, which makes the flow hand the installation over instead
    // of calling its own download, hold, verify and run steps.
    bool by_service = false;
    // An empty text lets the step succeed; any other text is thrown by the step as
    // std::runtime_error.
    QString download_error, signature_error, installer_error, service_error;

    int checks = 0;
    QStringList events;

    // The lambdas keep a pointer to this machine, so it must stay alive and in place for as long
    // as the returned steps are used.
    InstallSteps steps() {
        InstallSteps s;
        s.is_windows = is_windows;
        s.temp_dir = "/tmp/kolra-test";
        // Counts the check without leaving an event. With present_from_check = 3 the answers are
        // false, false, true, and they stay true from then on.
        s.installed = [this] { return ++checks >= present_from_check; };
        s.download = [this](const std::string& url, const std::string& dest) {
            events << "download " + QString::fromStdString(url + " " + dest);
            fail_if(download_error);
        };
        s.hold_file = [this](const std::string& file) {
            events << "hold " + QString::fromStdString(file);
            // The deleter does not free the machine. It records the moment the last copy of the
            // hold is dropped, which the expected lists place after the check or the run and
            // before the next box.
            return std::shared_ptr<void>(this, [this](void*) { events << "release"; });
        };
        s.verify_signature = [this](const std::string& file) {
            // Recorded before a failure is thrown, so a failing step still shows in the list; the
            // download, run and service steps keep the same order.
            events << "verify " + QString::fromStdString(file);
            fail_if(signature_error);
        };
        s.run_installer = [this](const std::string& file) {
            events << "run " + QString::fromStdString(file);
            fail_if(installer_error);
        };
        // Returns at once: thirty sleeps of 2 seconds would otherwise add a minute to the test.
        s.sleep = [this](int seconds) { events << QString("sleep %1").arg(seconds); };
        if (by_service) {
            s.by_service = [this] {
                events << "service installs";
                fail_if(service_error);
            };
        }
        return s;
    }

    // The whole flow with dialogs that answer at once; the result, or nullopt when done was
    // not called.
    std::optional<bool> install() {
        std::optional<bool> result;
        install_wireguard(steps(), std::make_shared<RecordingDialogs>(events, answer),
                          inline_off_thread(events), [&](bool installed) { result = installed; });
        return result;
    }

    static void fail_if(const QString& error) {
        if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
    }
};

QStringList repeated(const QString& event, int times) {
    QStringList out;
    for (int i = 0; i < times; ++i) out << event;
    return out;
}

// UP_TO_RUN is built at start-up from this string, QUESTION and INSTALLER_URL. Such constants are
// initialised in the order of their definitions within a file, so these three must stay above it.
const QString FILE_PATH = "/tmp/kolra-test/wireguard-installer.exe";
// The installer is held unchanged from before its check until it has run.
const QStringList UP_TO_RUN = {"ask " + QUESTION,
                               "off thread",
                               "download " + INSTALLER_URL + " " + FILE_PATH,
                               "hold " + FILE_PATH,
                               "verify " + FILE_PATH,
                               "run " + FILE_PATH,
                               "release"};

}  // namespace

class InstallFlowTest : public QObject {
    Q_OBJECT

  private slots:
    void flow_data() {
        QTest::addColumn<bool>("is_windows");
        QTest::addColumn<int>("present_from_check");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("download_error");
        QTest::addColumn<QString>("signature_error");
        QTest::addColumn<QString>("installer_error");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("events");

        // Well past the 32 checks of the longest run: one before the question, 30 while waiting
        // and a final one.
        const int never = 1000;
        // The result is true with an empty list although the presence test would answer false: off
        // Windows the flow neither asks nor installs.
        QTest::newRow("not windows") << false << never << true << ""
                                     << ""
                                     << "" << true << QStringList{};
        QTest::newRow("already installed") << true << 1 << true << ""
                                           << ""
                                           << "" << true << QStringList{};
        // A no gives false without any further box, since the user already knows the reason.
        QTest::newRow("declined") << true << never << false << ""
                                  << ""
                                  << "" << false << QStringList{"ask " + QUESTION};
        // A failed download ends the work before the file is held or checked, so the warning
        // follows the download event directly.
        QTest::newRow("download 404")
            << true << never << true << "HTTP 404"
            << ""
            << "" << false
            << QStringList{"ask " + QUESTION, "off thread",
                           "download " + INSTALLER_URL + " " + FILE_PATH, failure("HTTP 404")};
        // The missing run event is the point of this row: a file that fails the check must not be
        // started. The hold is dropped before the warning opens.
        QTest::newRow("bad signature")
            << true << never << true << ""
            << "installer is signed by another publisher"
            << "" << false
            << QStringList{"ask " + QUESTION,
                           "off thread",
                           "download " + INSTALLER_URL + " " + FILE_PATH,
                           "hold " + FILE_PATH,
                           "verify " + FILE_PATH,
                           "release",
                           failure("installer is signed by another publisher")};
        // The hold is released even though the run throws, and a failed run skips the wait for the
        // service manager, so there are no sleep events.
        QTest::newRow("installer fails")
            << true << never << true << ""
            << ""
            << "installer exit code 3" << false
            << UP_TO_RUN + QStringList{failure("installer exit code 3")};
        // First check before the question, then 30 checks with a sleep after each, then the
        // final check: the 35th check is never reached.
        QTest::newRow("service manager late")
            << true << 35 << true << ""
            << ""
            << "" << false << UP_TO_RUN + repeated("sleep 2", 30) + QStringList{LATE};
        // Check 1 comes before the question, check 2 fails and is followed by a sleep, and check 3
        // succeeds: one sleep, then the success box.
        QTest::newRow("present on third check")
            << true << 3 << true << ""
            << ""
            << "" << true << UP_TO_RUN + QStringList{"sleep 2", SUCCESS};
    }

    void flow() {
        FakeMachine machine;
        QFETCH(bool, is_windows);
        machine.is_windows = is_windows;
        QFETCH(int, present_from_check);
        machine.present_from_check = present_from_check;
        QFETCH(bool, answer);
        machine.answer = answer;
        QFETCH(QString, download_error);
        machine.download_error = download_error;
        QFETCH(QString, signature_error);
        machine.signature_error = signature_error;
        QFETCH(QString, installer_error);
        machine.installer_error = installer_error;

        const std::optional<bool> result = machine.install();
        // Ends the test before the dereference below if done was not called.
        QVERIFY(result);
        // QTEST takes the expected value from the named column of the current row.
        QTEST(*result, "result");
        QTEST(machine.events, "events");
    }

    // Through the tunnel service the service downloads, checks and runs the installer; the
    // client asks, waits for the service manager and tells the user, as without it.
    void flow_through_the_service_data() {
        QTest::addColumn<QString>("service_error");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("events");
        const QStringList asked{"ask " + QUESTION, "off thread", "service installs"};
        // One sleep, because present_from_check is 3 in this test. The absence of download, hold,
        // verify and run events shows that the client leaves those steps to the service.
        QTest::newRow("installed") << "" << true << asked + QStringList{"sleep 2", SUCCESS};
        // The service's error reaches the user in the same box as a local one, with no wait before
        // it.
        QTest::newRow("refused") << "installer is signed by another publisher" << false
                                 << asked + QStringList{failure(
                                                "installer is signed by another publisher")};
    }
    void flow_through_the_service() {
        FakeMachine machine;
        machine.present_from_check = 3;
        machine.by_service = true;
        QFETCH(QString, service_error);
        machine.service_error = service_error;
        const std::optional<bool> result = machine.install();
        QVERIFY(result);
        QTEST(*result, "result");
        QTEST(machine.events, "events");
    }

    // The flow waits for the answer without holding the thread that asked: nothing is
    // downloaded before it, and the work runs where off_thread puts it.
    void flow_pauses_for_the_answer() {
        struct PendingQuestion : RecordingDialogs {
            using RecordingDialogs::RecordingDialogs;
            // Keeps the reply without recording the question, so the list stays empty until the
            // work runs. The inform and warn boxes still record and close at once.
            std::function<void(bool)> pending;
            void ask_yes_no(const std::string&, const std::string&,
                            std::function<void(bool)> reply) override {
                pending = std::move(reply);
            }
        };
        FakeMachine machine;
        machine.present_from_check = 3;
        auto dialogs = std::make_shared<PendingQuestion>(machine.events, true);
        std::function<void()> queued_work;
        std::optional<bool> result;
        install_wireguard(
            machine.steps(), dialogs,
            [&](std::function<InstallOutcome()> work, std::function<void(InstallOutcome)> done) {
                // Copies both callables, because the parameters are gone by the time queued_work
                // is called.
                queued_work = [work, done] { done(work()); };
            },
            [&](bool installed) { result = installed; });
        // install_wireguard has returned while the question is still open.
        QVERIFY(dialogs->pending);
        QVERIFY(machine.events.isEmpty());

        // The yes hands the work to the off-thread function, which here just stores it, so there
        // is still no event and no result.
        dialogs->pending(true);
        QVERIFY(queued_work);
        QVERIFY(machine.events.isEmpty());
        QVERIFY(!result);

        queued_work();
        QCOMPARE(result, std::optional<bool>(true));
        QCOMPARE(machine.events.last(), SUCCESS);
    }

    void system_steps_on_this_system() {
        const InstallSteps steps = system_install_steps({}, [] { return false; });
        QCOMPARE(steps.is_windows, IS_WINDOWS);
        QCOMPARE(steps.temp_dir, temp_dir());
        // What follows relies on the flow ending at once, without a dialog, on systems other than
        // Windows.
        if (IS_WINDOWS) return;
        QStringList events;
        std::optional<bool> result;
        install_wireguard(steps, std::make_shared<RecordingDialogs>(events, true),
                          inline_off_thread(events), [&](bool installed) { result = installed; });
        QCOMPARE(result, std::optional<bool>(true));
        QVERIFY(events.isEmpty());
        // Without Authenticode no installer passes the check.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, steps.verify_signature("/bin/true"));
    }
};

QTEST_GUILESS_MAIN(InstallFlowTest)
#include "test_install_flow.moc"
