#include "desktop/single_instance.h"

#include <QDeadlineTimer>
#include <QLockFile>
#include <QThread>

#include "base/debug_log.h"
#include "base/work_dir.h"
#include "desktop/local_peer.h"

namespace {

// How long a start waits between offers while the first start gets ready to listen.
constexpr int RETRY_MS = 50;

}  // namespace

SingleInstance::SingleInstance()
    : SingleInstance(QString::fromStdString(work_path("kolra-instance.lock")),
                     QString::fromStdString(instance_socket_name(work_dir()))) {}

SingleInstance::SingleInstance(QString lock_path, QString socket_name)
    : name_(std::move(socket_name)), lock_(std::make_unique<QLockFile>(lock_path)) {
    // The first start keeps the lock for as long as it runs; only a holder that has ended loses
    // it.
    lock_->setStaleLockTime(0);
}

SingleInstance::Start SingleInstance::decide(const QString& link, int timeout_ms) {
    const QDeadlineTimer deadline(timeout_ms);
    while (true) {
        if (lock_->tryLock(0)) return Start::First;
        if (lock_->error() != QLockFile::LockFailedError) {
            log_error("Cannot take the instance lock " + lock_->fileName().toStdString());
            return Start::Undecided;
        }
        const int left = static_cast<int>(deadline.remainingTime());
        if (hand_over(link, qMax(left, RETRY_MS)) == HandOver::Taken) return Start::HandedOver;
        if (deadline.hasExpired()) return Start::NoAnswer;
        QThread::msleep(RETRY_MS);
    }
}

void SingleInstance::release() {
    lock_->unlock();
}

bool SingleInstance::holds_lock() const {
    return lock_->isLocked();
}
