#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "temp_env.h"

// A D-Bus session bus of one test alone, in env's runtime directory: no service on it starts by
// itself, so the only keyring is the one the session starts, gnome-keyring-daemon with a fresh
// login keyring that it unlocks with a password of the test's own.
class PrivateSession {
  public:
    PrivateSession(const TempEnv& env, bool with_keyring);
    ~PrivateSession();
    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;

    bool started() const { return !address_.isEmpty() && (!keyring_wanted_ || keyring_up_); }
    QString address() const { return address_; }
    QString runtime() const { return env_.runtime(); }

    // The environment of a program in this session (the bus at address), without a desktop
    // that QtKeychain would pick another keyring for, nor a display.
    QProcessEnvironment environment(const QString& address) const;
    QProcessEnvironment environment() const { return environment(address_); }
    // Points this process at the session the same way, for as long as env lives.
    void join(TempEnv& env) const;

  private:
    QString bus_config() const;
    void start_keyring();

    const TempEnv& env_;
    QProcess bus_;
    QProcess keyring_;
    QString address_;
    bool keyring_wanted_ = false;
    bool keyring_up_ = false;
};
