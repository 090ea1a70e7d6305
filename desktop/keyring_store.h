#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>

#include "connection/sign_in_store.h"

enum class KeyringJob;
struct KeyringOutcome;

// The sign-in kept in the desktop's keyring through QtKeychain (the Secret Service on Linux),
// as one entry, "sign-in" of the service "Kolra". The keyring's jobs run on a thread of their
// own, so that neither the keyring's answers nor QtKeychain's own look-ups hold up the UI
// thread. Without a keyring (no service, one that fails, or one left locked) the store logs
// "No keyring: sign-in is not remembered" once, with the reason, and remembers nothing for the
// rest of the run; it never falls back to a file. Answers arrive on the application's main
// thread, and none arrives once the store is gone. done may be empty for remember and forget.
class KeyringStore : public QObject, public SignInStore {
    Q_OBJECT

  public:
    explicit KeyringStore(QObject* parent = nullptr);

    void read(std::function<void(std::optional<RememberedSignIn>)> done) override;
    void remember(const RememberedSignIn& sign_in, std::function<void(bool)> done) override;
    void forget(std::function<void()> done) override;

  private:
    // Runs one job on the keyring thread with text to write; settle gets its outcome here.
    void run(KeyringJob kind, const QString& text,
             std::function<void(const KeyringOutcome&)> settle);
    // Hands the outcome of job id to the callback that waits for it.
    void finish(quint64 id, const KeyringOutcome& outcome);
    // True when the keyring did its part (a missing entry counts); otherwise the store learns
    // that there is no keyring to be had.
    bool answered(const KeyringOutcome& outcome);
    // Calls reply at the next turn of the event loop.
    void later(std::function<void()> reply);

    bool absent_ = false;
    quint64 last_job_ = 0;
    std::map<quint64, std::function<void(const KeyringOutcome&)>> pending_;
};
