#include <QtDBus>
#include <QtTest>

#include "temp_env.h"

namespace {

// A D-Bus session bus of this test alone: no service on it starts by itself, so the only
// keyring is the one the test starts, gnome-keyring-daemon with a fresh login keyring that it
// unlocks with a password of the test's own.
class PrivateSession {
  public:
    PrivateSession(const TempEnv& env, bool with_keyring) : env_(env) {
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString config = env.root() + "/bus.conf";
        write_file(config, bus_config().toUtf8());
        bus_.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
        if (bus_.waitForReadyRead(10000)) address_ = QString(bus_.readLine()).trimmed();
        if (with_keyring) start_keyring();
    }

    ~PrivateSession() {
        for (QProcess* process : {&keyring_, &bus_}) {
            process->kill();
            process->waitForFinished();
        }
    }

    bool started() const { return !address_.isEmpty() && (!keyring_wanted_ || keyring_up_); }
    QString address() const { return address_; }
    QString runtime() const { return env_.root() + "/run"; }

    // The environment of a program in this session, without a desktop that QtKeychain would
    // pick another keyring for.
    QProcessEnvironment environment(const QString& address) const {
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
              "GNOME_DESKTOP_SESSION_ID", "QTKEYCHAIN_BACKEND", "DISPLAY", "WAYLAND_DISPLAY"}) {
            penv.remove(name);
        }
        penv.insert("DBUS_SESSION_BUS_ADDRESS", address);
        penv.insert("XDG_RUNTIME_DIR", runtime());
        return penv;
    }

  private:
    QString bus_config() const {
        return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path=" +
               runtime() +
               "/bus</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }

    void start_keyring() {
        keyring_wanted_ = true;
        if (address_.isEmpty()) return;
        keyring_.setProcessEnvironment(environment(address_));
        keyring_.start("gnome-keyring-daemon",
                       {"--foreground", "--unlock", "--components=secrets"});
        if (!keyring_.waitForStarted(10000)) return;
        keyring_.write("kolra-test-password");
        keyring_.closeWriteChannel();
        QDBusConnection bus = QDBusConnection::connectToBus(address_, "keyring-watch");
        for (int i = 0; i < 100 && !keyring_up_; ++i) {
            keyring_up_ = bus.interface()->isServiceRegistered("org.freedesktop.secrets");
            if (!keyring_up_) QTest::qWait(100);
        }
        QDBusConnection::disconnectFromBus("keyring-watch");
    }

    const TempEnv& env_;
    QProcess bus_;
    QProcess keyring_;
    QString address_;
    bool keyring_wanted_ = false;
    bool keyring_up_ = false;
};

// Runs the steps in a new process of kolra_keyring_tool; its lines, or the failure.
QStringList run_tool(const QProcessEnvironment& penv, const QStringList& steps) {
    QProcess tool;
    tool.setProcessEnvironment(penv);
    tool.start(KOLRA_BUILD_DIR "/kolra_keyring_tool", steps);
    if (!tool.waitForFinished(60000)) return {"no end within 60 s"};
    QStringList lines = QString(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    if (tool.exitCode() != 0) lines << "status " + QString::number(tool.exitCode());
    return lines;
}

// The regular files under root whose bytes hold needle.
QStringList files_holding(const QString& root, const QByteArray& needle) {
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).isFile() && read_file(path).contains(needle)) found << path;
    }
    return found;
}

int lines_saying(const QString& log, const QString& message) {
    int count = 0;
    for (const QString& line : log.split('\n')) count += line.section(' ', 2) == message;
    return count;
}

}  // namespace

// The sign-in kept in a real Secret Service, from one process to the next, and what happens
// without one.
class KeyringStoreTest : public QObject {
    Q_OBJECT

  private slots:
    void kept_across_processes_then_forgotten() {
        TempEnv env;
        PrivateSession session(env, true);
        QVERIFY2(session.started(), "no private D-Bus session with gnome-keyring-daemon");
        const QProcessEnvironment penv = session.environment(session.address());
        const QString token = "tok-" + QUuid::createUuid().toString(QUuid::WithoutBraces);

        QCOMPARE(run_tool(penv, {"remember", "alice", "tok-first", "remember", "alice", token}),
                 (QStringList{"remembered yes", "remembered yes"}));
        QCOMPARE(run_tool(penv, {"read"}), QStringList{"read alice " + token});
        // The keyring's own file is encrypted; nothing else under the user's folders holds it.
        QCOMPARE(files_holding(env.root(), token.toUtf8()), QStringList{});
        QCOMPARE(run_tool(penv, {"forget", "read"}), (QStringList{"forgot", "read nothing"}));
        QCOMPARE(run_tool(penv, {"read", "forget"}), (QStringList{"read nothing", "forgot"}));
        QVERIFY(!read_file(env.work() + "/klro_debug.log").contains("No keyring"));
    }

    void without_keyring_nothing_is_remembered_data() {
        QTest::addColumn<bool>("bus");
        QTest::newRow("a session bus without a keyring") << true;
        QTest::newRow("no session bus") << false;
    }

    void without_keyring_nothing_is_remembered() {
        QFETCH(bool, bus);
        TempEnv env;
        PrivateSession session(env, false);
        QVERIFY(session.started());
        const QString address =
            bus ? session.address() : "unix:path=" + session.runtime() + "/no-bus";
        const QString token = "tok-" + QUuid::createUuid().toString(QUuid::WithoutBraces);

        QCOMPARE(run_tool(session.environment(address),
                          {"remember", "alice", token, "read", "remember", "bob", token, "forget"}),
                 (QStringList{"remembered no", "read nothing", "remembered no", "forgot"}));
        const QString log = QString::fromUtf8(read_file(env.work() + "/klro_debug.log"));
        QCOMPARE(lines_saying(log, "No keyring: sign-in is not remembered"), 1);
        QVERIFY2(log.contains(" Keyring: "), qPrintable(log));
        QCOMPARE(files_holding(env.root(), token.toUtf8()), QStringList{});
    }
};

QTEST_GUILESS_MAIN(KeyringStoreTest)
#include "test_keyring_store.moc"
