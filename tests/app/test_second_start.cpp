#include <QtTest>

#include <unistd.h>

#include <csignal>
#include <future>

#include "app/instance_hook.h"
#include "app/klro_client.h"
#include "base/debug_log.h"
#include "base/paths.h"
#include "desktop/single_instance.h"
#include "link_answer.h"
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

// A client on plane whose tools only record.
ClientEnv client_env(const TestControlPlane& plane) {
    ClientEnv env;
    env.planes = plane.config();
    env.tunnel.runner = std::make_shared<RecordingRunner>();
    env.tunnel.is_windows = false;
    env.tunnel.temp_dir = temp_dir();
    env.arguments = {"kolra"};
    env.tray_support = false;
    return env;
}

// A later start with arguments, on a thread of its own, offers them to the instance of env's
// test lock; true once it has handed over and ended.
bool hand_over_from_another_start(const TempEnv& env, const QStringList& arguments) {
    const QString lock = env.work() + "/test.lock";
    const QString name = env.work() + "/test.socket";
    auto later = std::async(std::launch::async, [lock, name, arguments] {
        SingleInstance start(lock, name);
        return hand_over_to_running_client(start, arguments);
    });
    while (later.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QTest::qWait(10);
    }
    return later.get();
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

        // The first asks before it follows the link: nothing signs in meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(read_file(log).contains("Protocol URI: kolra://connect\n"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(read_file(log).contains("Link question: Sign in from a link?\n"),
                                 5000);
        QVERIFY(!read_file(log).contains("tok-1"));
        // The second start built no client: no sweep, and so no exit clean-up either.
        QVERIFY(!read_file(env.root() + "/wg-quick.calls").contains("legacy.conf"));

        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(!signed_in_with(plane, "tok-1"));
        QVERIFY(plane.requests_to("POST", "/api/session/smart-connect").empty());
    }

    // The question of a link handed over comes up in the running client, whose window comes to
    // the front for it; the link is followed once the user agrees.
    void link_handed_over_is_followed_once_agreed() {
        TempEnv env;
        open_debug_log();
        TestControlPlane plane;
        plane.route("GET", "/api/providers", {200, "[]"});
        plane.route("GET", "/api/user/stats", {200, "{}"});
        KLROClient client(client_env(plane));
        SingleInstance first(env.work() + "/test.lock", env.work() + "/test.socket");
        QCOMPARE(first.decide("", 0), SingleInstance::Start::First);
        QVERIFY(first.listen());
        follow_later_starts(first, client);
        client.root()->hide();

        QVERIFY(hand_over_from_another_start(env, {"kolra", "kolra://connect?token=tok-9"}));
        QCOMPARE(answer_link_question(LinkAnswer::Yes), QString("Sign in from a link?"));
        QVERIFY(client.root()->isVisible());
        QCOMPARE(QString::fromStdString(client.token().value_or("")), QString("tok-9"));
        QTRY_VERIFY(signed_in_with(plane, "tok-9"));
    }

    void second_start_without_link_brings_the_window_to_the_front() {
        TempEnv env;
        open_debug_log();
        TestControlPlane plane;
        KLROClient client(client_env(plane));
        SingleInstance first(env.work() + "/test.lock", env.work() + "/test.socket");
        QCOMPARE(first.decide("", 0), SingleInstance::Start::First);
        QVERIFY(first.listen());
        follow_later_starts(first, client);
        client.root()->hide();

        QVERIFY(hand_over_from_another_start(env, {"kolra"}));
        QTRY_VERIFY(client.root()->isVisible());
        QVERIFY(!open_link_question());
    }
};

QTEST_MAIN(SecondStartTest)
#include "test_second_start.moc"
