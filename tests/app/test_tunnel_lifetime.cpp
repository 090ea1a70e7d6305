#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <nlohmann/json.hpp>

#include "keyring_steps.h"
#include "private_session.h"
#include "temp_env.h"
#include "test_control_plane.h"

namespace {

const char* const PRIVATE_KEY = "c2VjcmV0LWtleS1vZi10aGUtY2xpZW50LTAwMDAwMDA=";

std::string session_reply(const std::string& provider_id, const std::string& wg_config) {
    return nlohmann::json{{"session_id", "s-1"},
                          {"provider_id", provider_id},
                          {"client_tunnel_ip", "10.66.0.2"},
                          {"wg_config", wg_config}}
        .dump();
}

std::string good_config() {
    return std::string("[Interface]\nPrivateKey = ") + PRIVATE_KEY + "\nAddress = 10.66.0.2/32\n";
}

// The real program with a recording wg-quick first on PATH and a control plane that grants a
// quick connect to provider_id with wg_config. A held "up" returns once release() is called (or
// after 20 s): the connect is caught in the middle, its configuration written.
class KolraRun {
  public:
    explicit KolraRun(bool hold_up = false) {
        const QByteArray hold =
            hold_up ? "if [ \"$1\" = up ]; then i=0; while [ ! -e '" + released().toUtf8() +
                          "' ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done; fi\n"
                    : QByteArray();
        write_file(bin() + "/wg-quick",
                   "#!/bin/sh\necho \"$@\" >> '" + record().toUtf8() + "'\n" + hold);
        QFile::setPermissions(bin() + "/wg-quick",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(env.tmp());
        plane.route("GET", "/api/providers", {200, "[]"});
        plane.route("GET", "/api/user/stats", {200, "{}"});
        plane.route("POST", "/api/user/heartbeat", {200, "{}"});
        plane.route("POST", "/api/sessions/s-1/disconnect", {200, "{}"});
        plane.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
    }

    void grant(const std::string& provider_id, const std::string& wg_config) {
        plane.route("POST", "/api/session/smart-connect",
                    {200, session_reply(provider_id, wg_config)});
    }

    // Starts the program signed in from its keyring as alice with TOKEN, auto-connect on, in a
    // private D-Bus session with a keyring of its own; true once the sign-in is kept there.
    bool start_signed_in(const QStringList& args = {}) {
        session = std::make_unique<PrivateSession>(env, true);
        if (!session->started()) return false;
        const QStringList kept =
            run_keyring_tool(session->environment(), {"remember", "alice", TOKEN});
        if (kept != QStringList{"remembered yes"}) return false;
        write_file(env.appdata() + "/Kolra/settings.json", R"({"auto_connect": true})");
        start(args);
        return true;
    }

    // Starts the program, in the private session once there is one.
    void start(const QStringList& args) {
        QProcessEnvironment penv =
            session ? session->environment() : QProcessEnvironment::systemEnvironment();
        penv.insert("QT_QPA_PLATFORM", "offscreen");
        penv.insert("PATH", bin() + ":" + penv.value("PATH"));
        penv.insert("KOLRA_CONTROL_PLANES", QString::fromStdString(plane.base_url()));
        penv.insert("KOLRA_CA_BUNDLE", QString::fromStdString(plane.ca_file()));
        penv.insert("TMPDIR", env.tmp());
        penv.insert("HOME", env.home());
        penv.insert("APPDATA", env.appdata());
        kolra.setProcessEnvironment(penv);
        kolra.start(KOLRA_BUILD_DIR "/kolra", args);
    }

    bool ends_with_status_zero_after(int signal_number) {
        ::kill(static_cast<pid_t>(kolra.processId()), signal_number);
        return kolra.waitForFinished(20000) && kolra.exitStatus() == QProcess::NormalExit &&
               kolra.exitCode() == 0;
    }

    void release() const { write_file(released(), ""); }

    QString bin() const { return env.root() + "/bin"; }
    QString released() const { return env.root() + "/up.released"; }
    QString record() const { return env.root() + "/wg-quick.calls"; }
    QString calls() const { return QString::fromUtf8(read_file(record())); }
    QString log() const { return QString::fromUtf8(read_file(env.work() + "/klro_debug.log")); }
    QString conf(const QString& name) const { return env.work() + "/qovn/" + name + ".conf"; }
    size_t requests(const char* method, const char* path) const {
        return plane.requests_to(method, path).size();
    }

    static constexpr const char* TOKEN = "tok-secret-1";

    TempEnv env;
    std::unique_ptr<PrivateSession> session;
    TestControlPlane plane;
    QProcess kolra;
};

// A link whose token the program is never to show, in the log or the process list.
const QString LINK = "kolra://connect?token=tok-secret-2&x=1";

}  // namespace

// The real program and its tunnels: what it leaves behind when it is ended or killed, and what
// it refuses to hand to the tunnel tool.
class TunnelLifetimeTest : public QObject {
    Q_OBJECT

  private slots:
    // The tunnel of a connect under way goes with the session at SIGTERM, as at a quit.
    void sigterm_while_connecting_quits_as_quit_does() {
        KolraRun run(true);
        run.grant("node-7", good_config());
        QVERIFY(run.start_signed_in({LINK}));
        QVERIFY(run.kolra.waitForStarted());
        const QString up = "up " + run.conf("node-7") + "\n";
        QTRY_VERIFY_WITH_TIMEOUT(run.calls().contains(up), 15000);
        QVERIFY(QFileInfo::exists(run.conf("node-7")));
        const QByteArray cmdline =
            read_file(QString("/proc/%1/cmdline").arg(run.kolra.processId()));
        QVERIFY(!cmdline.isEmpty());
        QVERIFY(!cmdline.contains("tok-secret"));

        ::kill(static_cast<pid_t>(run.kolra.processId()), SIGTERM);
        run.release();
        QVERIFY(run.kolra.waitForFinished(20000));
        QCOMPARE(run.kolra.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.kolra.exitCode(), 0);
        QCOMPARE(run.calls(), up + "down " + run.conf("node-7") + "\n");
        QVERIFY(!QFileInfo::exists(run.conf("node-7")));
        const auto ended = run.plane.requests_to("POST", "/api/sessions/s-1/disconnect");
        QCOMPARE(ended.size(), size_t(1));
        QCOMPARE(ended[0].header("authorization"), std::string("Bearer tok-secret-1"));
        QVERIFY(run.log().contains("Signed in from the keyring as alice\n"));
        QTRY_VERIFY(run.log().contains("Protocol URI: kolra://connect\n"));
        QVERIFY(!run.log().contains("tok-secret"));
        QVERIFY(!run.log().contains(PRIVATE_KEY));
    }

    void sigkill_leaves_a_tunnel_that_the_next_start_removes() {
        KolraRun run(true);
        const std::string id = "123e4567-e89b-12d3-a456-426614174000";
        const QString name = "k-" + QCryptographicHash::hash(QByteArray::fromStdString(id),
                                                             QCryptographicHash::Sha256)
                                        .toHex()
                                        .left(13);
        run.grant(id, good_config());
        QVERIFY(run.start_signed_in());
        QVERIFY(run.kolra.waitForStarted());
        const QString up = "up " + run.conf(name) + "\n";
        QTRY_VERIFY_WITH_TIMEOUT(run.calls().contains(up), 15000);
        run.kolra.kill();
        QVERIFY(run.kolra.waitForFinished(10000));
        QVERIFY(QFileInfo::exists(run.conf(name)));

        run.start({});
        QVERIFY(run.kolra.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(run.log().contains("Stale tunnel " + name + " removed"), 15000);
        QCOMPARE(run.calls(), up + "down " + run.conf(name) + "\n");
        QVERIFY(!QFileInfo::exists(run.conf(name)));
        QVERIFY(run.ends_with_status_zero_after(SIGTERM));
    }

    void refused_configurations_reach_no_tool_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("logged");
        const QByteArray good = QByteArray::fromStdString(good_config());
        QTest::newRow("PostUp") << good + "PostUp = touch /tmp/owned\n"
                                << "Tunnel config refused: PostUp on line 4";
        QTest::newRow("PreDown in a peer")
            << good +
                   "[Peer]\nPublicKey = c2VjcmV0LWtleS1vZi1hLXRlc3QtY2xpZW50LTAwMDA=\nPreDown = "
                   "id\n"
            << "Tunnel config refused: PreDown on line 6";
        QTest::newRow("SaveConfig") << good + "SaveConfig = true\n"
                                    << "Tunnel config refused: SaveConfig on line 4";
        QTest::newRow("lone CR") << good + "MTU = 1280\rPostUp = id\n"
                                 << "Tunnel config refused: line 4";
        QTest::newRow("no PrivateKey") << QByteArray("[Interface]\nAddress = 10.66.0.2/32\n")
                                       << "Tunnel config refused: missing PrivateKey";
    }
    void refused_configurations_reach_no_tool() {
        QFETCH(QByteArray, config);
        QFETCH(QString, logged);
        KolraRun run;
        run.grant("node-7", config.toStdString());
        QVERIFY(run.start_signed_in());
        QVERIFY(run.kolra.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(run.log().contains(logged + "\n"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(run.requests("POST", "/api/sessions/s-1/disconnect"), size_t(1),
                                  5000);
        QVERIFY(run.ends_with_status_zero_after(SIGTERM));
        QCOMPARE(run.calls(), QString());
        QCOMPARE(QDir(run.env.work() + "/qovn").entryList(QDir::Files), QStringList{});
        QVERIFY(!run.log().contains(PRIVATE_KEY));
    }

    void deep_settings_read_as_defaults() {
        KolraRun run;
        write_file(run.env.appdata() + "/Kolra/settings.json",
                   "{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}");
        run.start({});
        QVERIFY(run.kolra.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(run.log().contains("=== KLRO CLIENT STARTED ==="), 10000);
        QTest::qWait(500);
        QVERIFY(run.ends_with_status_zero_after(SIGTERM));
    }

    void debug_log_is_created_private() {
        KolraRun run;
        run.start({});
        QVERIFY(run.kolra.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(run.log().contains("=== KLRO CLIENT STARTED ==="), 10000);
        QVERIFY(run.ends_with_status_zero_after(SIGTERM));
        struct stat info {};
        QCOMPARE(::stat((run.env.work() + "/klro_debug.log").toLocal8Bit().constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
    }

    void debug_log_never_follows_a_link() {
        KolraRun run;
        const QString target = run.env.root() + "/elsewhere";
        QVERIFY(write_file(target, ""));
        QVERIFY(QDir().mkpath(run.env.work()));
        QVERIFY(QFile::link(target, run.env.work() + "/klro_debug.log"));
        run.start({});
        QVERIFY(run.kolra.waitForStarted());
        QTest::qWait(1500);
        QVERIFY(run.ends_with_status_zero_after(SIGTERM));
        QCOMPARE(read_file(target), QByteArray());
    }

    // The names that earlier versions kept in the shared temporary directory, planted by another
    // user, neither stop this user's client nor are touched by it.
    void files_planted_by_another_user_are_left_alone() {
        if (::geteuid() != 0) QSKIP("needs root to plant files as another user");
        KolraRun run;
        const uid_t nobody = 65534;
        const QString legacy = run.env.tmp() + "/klro_wg";
        const QString qovn = run.env.tmp() + "/qovn";
        const QString theirs_log = run.env.tmp() + "/klro_debug.log";
        QVERIFY(write_file(legacy + "/wg0.conf", "[Interface]\n"));
        QVERIFY(write_file(qovn + "/planted.conf", "[Interface]\n"));
        QVERIFY(write_file(theirs_log, "theirs\n"));
        for (const QString& path :
             {legacy + "/wg0.conf", legacy, qovn + "/planted.conf", qovn, theirs_log}) {
            QVERIFY(::chown(path.toLocal8Bit().constData(), nobody, nobody) == 0);
        }
        QVERIFY(::chmod(qovn.toLocal8Bit().constData(), 0777) == 0);
        run.grant("node-7", good_config());
        QVERIFY(run.start_signed_in());
        QVERIFY(run.kolra.waitForStarted());
        const QString up = "up " + run.conf("node-7") + "\n";
        QTRY_VERIFY_WITH_TIMEOUT(run.calls().contains(up), 15000);
        QVERIFY(run.ends_with_status_zero_after(SIGTERM));
        QCOMPARE(run.calls(), up + "down " + run.conf("node-7") + "\n");
        QCOMPARE(QDir(qovn).entryList(QDir::Files), QStringList{"planted.conf"});
        QVERIFY(QFileInfo::exists(legacy + "/wg0.conf"));
        QCOMPARE(QFileInfo(qovn).ownerId(), nobody);
        QCOMPARE(read_file(theirs_log), QByteArray("theirs\n"));
        QVERIFY(run.log().contains("=== KLRO CLIENT STARTED ==="));
    }

    // What this user's earlier versions left under the shared names goes: the tunnel of a
    // configuration is taken down first.
    void own_leftovers_in_the_shared_temporary_directory_are_swept() {
        KolraRun run;
        const QString qovn = run.env.tmp() + "/qovn";
        QVERIFY(write_file(qovn + "/node-3.conf", "[Interface]\n"));
        QVERIFY(::chmod(qovn.toLocal8Bit().constData(), 0700) == 0);
        for (const char* name : {"klro_debug.log", "klro_icon.ico", "klro_icon.png"}) {
            QVERIFY(write_file(run.env.tmp() + "/" + name, "old"));
        }
        run.start({});
        QVERIFY(run.kolra.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(qovn), 15000);
        QCOMPARE(run.calls(), "down " + qovn + "/node-3.conf\n");
        QVERIFY(run.ends_with_status_zero_after(SIGTERM));
        QCOMPARE(QDir(run.env.tmp()).entryList(QDir::Files), QStringList{});
    }

    void configuration_directory_not_private_is_logged() {
        KolraRun run;
        const QString elsewhere = run.env.root() + "/elsewhere";
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QDir().mkpath(run.env.work()));
        QVERIFY(QFile::link(elsewhere, run.env.work() + "/qovn"));
        run.grant("node-7", good_config());
        QVERIFY(run.start_signed_in());
        QVERIFY(run.kolra.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(run.log().contains("Configuration directory not private: " +
                                                    run.env.work() + "/qovn\n"),
                                 15000);
        QTRY_COMPARE_WITH_TIMEOUT(run.requests("POST", "/api/sessions/s-1/disconnect"), size_t(1),
                                  5000);
        QVERIFY(run.ends_with_status_zero_after(SIGTERM));
        QCOMPARE(run.calls(), QString());
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TunnelLifetimeTest)
#include "test_tunnel_lifetime.moc"
