/*
 * Starts a dbus-daemon on a socket in the test's runtime directory and, when asked, a
 * gnome-keyring-daemon on that bus. The address the bus prints is what the rest depends on: it
 * feeds the keyring's environment, the environments for child programs and join(). A failed start
 * throws nothing; it leaves the address empty or the keyring flag unset, which started() reports.
 */
#include "private_session.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QtTest>

namespace {

const char* const DESKTOP_VARIABLES[] = {
    "XDG_CURRENT_DESKTOP",      "DESKTOP_SESSION",    "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
    "GNOME_DESKTOP_SESSION_ID", "QTKEYCHAIN_BACKEND", "DISPLAY",          "WAYLAND_DISPLAY"};

}  // namespace

PrivateSession::PrivateSession(const TempEnv& env, bool with_keyring) : env_(env) {
    // The directory must exist before the daemon starts, since the bus socket is created in it.
    QDir().mkpath(runtime());
    QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString config = env.root() + "/bus.conf";
    write_file(config, bus_config().toUtf8());
    bus_.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
    // With --print-address=1 the daemon writes its address to standard output once it listens, so
    // the first line both gives the address and shows that the bus is up. After 10 s without
    // output the address stays empty.
    if (bus_.waitForReadyRead(10000)) address_ = QString(bus_.readLine()).trimmed();
    if (with_keyring) start_keyring();
}

PrivateSession::~PrivateSession() {
    // The keyring goes before the bus it is connected to. Waiting after each kill keeps the
    // QProcess members from being destroyed while their programs run.
    for (QProcess* process : {&keyring_, &bus_}) {
        process->kill();
        process->waitForFinished();
    }
}

QProcessEnvironment PrivateSession::environment(const QString& address) const {
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    for (const char* name : DESKTOP_VARIABLES) penv.remove(name);
    penv.insert("DBUS_SESSION_BUS_ADDRESS", address);
    penv.insert("XDG_RUNTIME_DIR", runtime());
    return penv;
}

void PrivateSession::join(TempEnv& env) const {
    // Going through env.set() lets TempEnv put the old values back when it dies.
    for (const char* name : DESKTOP_VARIABLES) env.set(name, std::nullopt);
    env.set("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    env.set("XDG_RUNTIME_DIR", runtime().toUtf8());
}

QString PrivateSession::bus_config() const {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path=" +
           runtime() +
           "/bus</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
}

void PrivateSession::start_keyring() {
    // Set before the early returns, so that a keyring that was asked for but never came up makes
    // started() false.
    keyring_wanted_ = true;
    if (address_.isEmpty()) return;
    keyring_.setProcessEnvironment(environment(address_));
    keyring_.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    if (!keyring_.waitForStarted(10000)) return;
    keyring_.write("kolra-test-password");
    // The daemon reads the password from standard input up to its end, so the channel must be
    // closed before it can unlock.
    keyring_.closeWriteChannel();
    QDBusConnection bus = QDBusConnection::connectToBus(address_, "keyring-watch");
    // Started does not mean ready: the service name appears on the bus later. 100 tries with 100
    // ms between them give it about 10 s.
    for (int i = 0; i < 100 && !keyring_up_; ++i) {
        keyring_up_ = bus.interface()->isServiceRegistered("org.freedesktop.secrets");
        if (!keyring_up_) QTest::qWait(100);
    }
    // Qt keeps connections by name, so without this a later session in the same process would be
    // handed the connection to this bus.
    QDBusConnection::disconnectFromBus("keyring-watch");
}
