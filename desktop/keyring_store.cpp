/*
 * Reads, writes and deletes one keyring entry without blocking the UI thread. run() files the
 * callback under a job number and posts the job to the keyring thread; the outcome is posted back
 * to the application's thread, where finish() finds the callback and calls it. A keyring failure
 * sets absent_, and while it is set, requests are answered through later() without starting a job.
 */
#include "desktop/keyring_store.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <qt6keychain/keychain.h>

#include "base/debug_log.h"
#include "desktop/remembered_sign_in.h"

// Declared outside the anonymous namespace, as is KeyringOutcome, because member functions of
// KeyringStore take them as parameters.
enum class KeyringJob { Read, Write, Delete };

struct KeyringOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString reason;
    QString text;
};

namespace {

QThread* keyring_thread = nullptr;

void stop_keyring_thread() {
    keyring_thread->quit();
    // quit() merely asks the event loop to end; wait() blocks until the thread has finished.
    keyring_thread->wait();
}

// QtKeychain hands its jobs, one at a time, to one queue per process that stays on the thread
// of the first job: every store's jobs run on this one thread, which ends with the application
// object.
QObject* keyring_context() {
    // The initialiser of a local static runs once, so the thread is created by the first job and
    // reused by later ones.
    static QObject* const context = [] {
        keyring_thread = new QThread;
        keyring_thread->setObjectName("keyring");
        auto* object = new QObject;
        // Calls posted to this object run on the thread it belongs to, which makes it the doorway
        // to the keyring thread.
        object->moveToThread(keyring_thread);
        keyring_thread->start();
        qAddPostRoutine(stop_keyring_thread);
        return object;
    }();
    return context;
}

const QString SERVICE = QStringLiteral("Kolra");
const QString KEY = QStringLiteral("sign-in");

// Has to run on the keyring thread: a QObject must be created in the thread its parent lives in.
QKeychain::Job* make_job(KeyringJob kind, const QString& text, QObject* parent) {
    QKeychain::Job* job = nullptr;
    if (kind == KeyringJob::Read) {
        job = new QKeychain::ReadPasswordJob(SERVICE, parent);
    } else if (kind == KeyringJob::Write) {
        auto* write = new QKeychain::WritePasswordJob(SERVICE, parent);
        write->setTextData(text);
        job = write;
    } else {
        job = new QKeychain::DeletePasswordJob(SERVICE, parent);
    }
    job->setKey(KEY);
    // Without a keyring QtKeychain could keep the entry in a settings file: never.
    job->setInsecureFallback(false);
    // The job deletes itself after it finishes, so its result must be copied out while finished is
    // being handled.
    job->setAutoDelete(true);
    return job;
}

KeyringOutcome outcome_of(const QKeychain::Job& job) {
    KeyringOutcome outcome{job.error(), job.errorString(), {}};
    // The cast gives null for write and delete jobs, whose text stays empty.
    if (auto* read = qobject_cast<const QKeychain::ReadPasswordJob*>(&job)) {
        outcome.text = read->textData();
    }
    return outcome;
}

}  // namespace

KeyringStore::KeyringStore(QObject* parent) : QObject(parent) {}

void KeyringStore::read(std::function<void(std::optional<RememberedSignIn>)> done) {
    // Answers through the event loop, so done does not run inside read() and callers see the same
    // order as with a real job.
    if (absent_) return later([done] { done(std::nullopt); });
    run(KeyringJob::Read, {}, [this, done](const KeyringOutcome& outcome) {
        // answered() accepts EntryNotFound as a working keyring, so a missing entry needs its own
        // test here.
        if (!answered(outcome) || outcome.error == QKeychain::EntryNotFound) {
            return done(std::nullopt);
        }
        auto sign_in = read_remembered_sign_in(outcome.text.toStdString());
        if (!sign_in) log_debug("Keyring: the sign-in kept there is unreadable and not used");
        done(std::move(sign_in));
    });
}

void KeyringStore::remember(const RememberedSignIn& sign_in, std::function<void(bool)> done) {
    // Calling an empty std::function throws, so a missing callback becomes one that does nothing.
    if (!done) done = [](bool) {};
    if (absent_) return later([done] { done(false); });
    const QString text = QString::fromStdString(remembered_sign_in_text(sign_in));
    run(KeyringJob::Write, text,
        [this, done](const KeyringOutcome& outcome) { done(answered(outcome)); });
}

void KeyringStore::forget(std::function<void()> done) {
    if (!done) done = [] {};
    if (absent_) return later(done);
    run(KeyringJob::Delete, {}, [this, done](const KeyringOutcome& outcome) {
        // Called for its effect on absent_; done runs whatever the outcome.
        answered(outcome);
        done();
    });
}

void KeyringStore::run(KeyringJob kind, const QString& text,
                       std::function<void(const KeyringOutcome&)> settle) {
    const quint64 id = ++last_job_;
    pending_.emplace(id, std::move(settle));
    QObject* context = keyring_context();
    // Only the job's number crosses to the keyring thread and back; self is looked at on the UI
    // thread alone, where the store lives and the callbacks stay.
    QPointer<KeyringStore> self(this);
    QMetaObject::invokeMethod(
        context,
        [context, kind, text, self, id] {
            QKeychain::Job* job = make_job(kind, text, context);
            QObject::connect(job, &QKeychain::Job::finished, job, [self, id](QKeychain::Job* end) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, id, outcome = outcome_of(*end)] {
                        if (self) self->finish(id, outcome);
                    },
                    Qt::QueuedConnection);
            });
            job->start();
        },
        Qt::QueuedConnection);
}

void KeyringStore::finish(quint64 id, const KeyringOutcome& outcome) {
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;
    const auto settle = std::move(it->second);
    // Erased before the call, since the callback may start another job and so change pending_.
    pending_.erase(it);
    settle(outcome);
}

bool KeyringStore::answered(const KeyringOutcome& outcome) {
    // A missing entry still proves that the keyring answers. Other errors set absent_, and the
    // test below keeps the log to one pair of lines.
    if (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound) {
        return true;
    }
    if (!absent_) {
        absent_ = true;
        log_debug("No keyring: sign-in is not remembered");
        log_debug("Keyring: " + outcome.reason.toStdString());
    }
    return false;
}

void KeyringStore::later(std::function<void()> reply) {
    // With this as the context, Qt drops the posted reply if the store is destroyed first.
    QMetaObject::invokeMethod(this, std::move(reply), Qt::QueuedConnection);
}
