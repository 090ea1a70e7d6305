/*
 * Runs jobs on a SessionController's workers and checks where each part of a job ends up. The work
 * function runs on another thread, and its result is handed to a callback on the controller's
 * thread, which here is the test's own. Each test builds its own controller, gives it a job whose
 * callbacks write to locals by reference, and calls settle before it reads what they wrote.
 */
#include <QtTest>

#include <stdexcept>
#include <thread>

#include "base/debug_log.h"
#include "connection/session_controller.h"
#include "connection/workers.h"
#include "controlplane/https_control_plane.h"
#include "support/settle.h"
#include "support/temp_env.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// How far the calling thread stands back for others: larger is a lower priority.
int standing_back() {
#ifdef _WIN32
    // Windows gives a more urgent thread the larger number, so the sign is turned: a thread at -1,
    // below normal, yields 1.
    return -GetThreadPriority(GetCurrentThread());
#else
    // Linux keeps a nice value for each thread, so the kernel's id of this thread is passed; the
    // process id would give the main thread's value.
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
#endif
}

}  // namespace

// The controller's jobs: results come back on its thread, stale ones are handed to discard, and a
// job that fails still ends the action.
class SessionControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnv> temp_env_;

    // These jobs never call the control plane; an empty list would refuse every call.
    static std::shared_ptr<ControlPlane> no_plane() {
        return std::make_shared<HttpsControlPlane>(PlaneConfig{});
    }

  private slots:
    void initTestCase() {
        temp_env_ = std::make_unique<TempEnv>();
        QVERIFY(open_debug_log());
    }

    void result_arrives_on_the_controller_thread() {
        SessionController controller(no_plane());
        std::thread::id worked_on, done_on;
        int got = 0;
        controller.workers().run<int>({[&] {
                                           worked_on = std::this_thread::get_id();
                                           return 7;
                                       },
                                       [&](int& result) {
                                           done_on = std::this_thread::get_id();
                                           got = result;
                                       }});
        // The result can only be delivered on this thread, which has not run its event loop yet,
        // so the job is still open even if the worker has already finished.
        QVERIFY(!controller.idle());
        settle(controller);
        QCOMPARE(got, 7);
        QCOMPARE(done_on, std::this_thread::get_id());
        QVERIFY(worked_on != std::this_thread::get_id());
    }

    // On a busy processor the controller's thread, which draws the window, runs first.
    void jobs_run_below_the_controller_threads_priority() {
        SessionController controller(no_plane());
        int worker = 0;
        // Only the worker can ask for its own priority, so the number travels back as the job's
        // result.
        controller.workers().run<int>(
            {[] { return standing_back(); }, [&](int& result) { worker = result; }});
        settle(controller);
        QVERIFY2(worker > standing_back(),
                 qPrintable(QString("worker %1, controller %2").arg(worker).arg(standing_back())));
    }

    void stale_result_is_discarded_not_applied() {
        SessionController controller(no_plane());
        std::atomic<bool> stale{false};
        std::atomic<int> discarded{0};
        bool applied = false, dropped = false;
        // The job turns itself stale while it works, so the check made afterwards finds it stale
        // and the 3 goes to discard instead of the apply callback.
        controller.workers().run<int>({[&] {
                                           stale = true;
                                           return 3;
                                       },
                                       [&](int&) { applied = true; }, [&] { return stale.load(); },
                                       [&](int& result) { discarded = result; },
                                       [&] { dropped = true; }});
        settle(controller);
        // Polled, because discard is allowed to run after the controller has settled.
        QTRY_COMPARE(discarded.load(), 3);
        QVERIFY(!applied);
        QVERIFY(dropped);
    }

    void failed_job_ends_the_action() {
        SessionController controller(no_plane());
        // Set by hand, as no real action is running; the failing job has to clear it.
        controller.set_busy(true);
        bool applied = false;
        // The return type is spelled out because a body that only throws would be deduced as void.
        controller.workers().run<int>({[]() -> int { throw std::runtime_error("no memory"); },
                                       [&](int&) { applied = true; }});
        settle(controller);
        QVERIFY(!applied);
        QVERIFY(!controller.busy());
    }
};

QTEST_GUILESS_MAIN(SessionControllerTest)
#include "test_session_controller.moc"
