#include <QtTest>

#include <unistd.h>

#include <csignal>
#include <future>

#include "app/instance_hook.h"
#include "app/klro_client.h"
#include "base/debug_log.h"
#include "base/paths.h"
#include "desktop/single_instance.h"
#include "recording_runner.h"
#include "temp_env.h"
#include "test_control_plane.h"

namespace {

// The real program on the offscreen platform in env, pointed at plane, with a wg-quick on PATH
// that appends its arguments to record.
void start_kolra(QProcess& kolra, const TempEnv& env, const TestControlPlane& plane,
                 const QStringList& args = {}) {
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert("QT_QPA_PLATFORM", "offscreen");
    penv.insert("PATH", env.root() + "/bin:" + penv.value("PATH"));
    penv.insert("KOLRA_CONTROL_PLANES", QString::fromStdString(plane.base_url()));
    penv.insert("KOLRA_CA_BUNDLE", QString::fromStdString(plane.ca_file()));
    penv.insert("TMPDIR", env.tmp());
    penv.insert("HOME", env.home());
    penv.insert("APPDATA", env.appdata());
    kolra.setProcessEnvironment(penv);
    kolra.start(KOLRA_BUILD_DIR "/kolra", args);
}

void fake_wg_quick(const TempEnv& env) {
    const QString tool = env.root() + "/bin/wg-quick";
    write_file(tool, "#!/bin/sh\necho \"$@\" >> '" + env.root().toUtf8() + "/wg-quick.calls'\n");
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool signed_in_with(const TestControlPlane& plane, const std::string& token) {
    for (const auto& request : plane.requests_to("GET", "/api/user/stats")) {
        if (request.header("authorization") == "Bearer " + token) return true;
    }
    return false;
}

}  // namespace

// A second start of the same user's client hands over to the first and ends.
class SecondStartTest : public QObject {
    Q_OBJECT

  private slots:
    void second_start_hands_its_link_to_the_first() {
        TempEnv env;
        TestControlPlane plane;
        fake_wg_quick(env);
        QProcess first;
        start_kolra(first, env, plane);
        const QString log = env.work() + "/klro_debug.log";
        const QString socket = env.work() + "/kolra-instance.socket";
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 10000);
        // A tunnel file that a start running the sweeps would take down.
        write_file(env.tmp() + "/klro_wg/legacy.conf", "[Interface]\n");

        QProcess second;
        start_kolra(second, env, plane, {"kolra://connect?token=tok-1"});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // Whoever started it from a terminal learns why it ended at once.
        QVERIFY(second.readAllStandardError().contains(
            "Kolra is already running: handed over to it\n"));

        QTRY_VERIFY_WITH_TIMEOUT(read_file(log).contains("Protocol URI: kolra://connect\n"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(signed_in_with(plane, "tok-1"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!plane.requests_to("POST", "/api/session/smart-connect").empty(),
                                 5000);
        QVERIFY(!read_file(log).contains("tok-1"));
        // The second start built no client: no sweep, and so no exit clean-up either.
        QVERIFY(!read_file(env.root() + "/wg-quick.calls").contains("legacy.conf"));

        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitCode(), 0);
    }

    void second_start_without_link_brings_the_window_to_the_front() {
        TempEnv env;
        open_debug_log();
        ClientEnv client_env;
        client_env.tunnel.runner = std::make_shared<RecordingRunner>();
        client_env.tunnel.is_windows = false;
        client_env.tunnel.temp_dir = temp_dir();
        client_env.arguments = {"kolra"};
        client_env.tray_support = false;
        KLROClient client(std::move(client_env));
        const QString lock = env.work() + "/test.lock";
        const QString name = env.work() + "/test.socket";
        SingleInstance first(lock, name);
        QCOMPARE(first.decide("", 0), SingleInstance::Start::First);
        QVERIFY(first.listen());
        follow_later_starts(first, client);
        client.root()->hide();

        auto later = std::async(std::launch::async, [lock, name] {
            SingleInstance start(lock, name);
            return hand_over_to_running_client(start, {"kolra"});
        });
        QTRY_VERIFY(later.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready);
        QVERIFY(later.get());
        QTRY_VERIFY(client.root()->isVisible());
    }
};

QTEST_MAIN(SecondStartTest)
#include "test_second_start.moc"
