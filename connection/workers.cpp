/*
 * Starts a thread for each piece of work, joins it later and carries results to this object's own
 * thread through Qt's event queue. spawn joins ended threads before it adds one, and the
 * destructor joins the rest. run counts a job in outstanding_, and deliver takes it off again on
 * the object's thread.
 */
#include "connection/workers.h"

#include "base/debug_log.h"
#include "base/thread_priority.h"

Workers::Workers(std::function<void()> after_failure) : after_failure_(std::move(after_failure)) {}

Workers::~Workers() {
    std::list<Worker> workers;
    {
        std::lock_guard lock(workers_mutex_);
        workers.swap(workers_);
    }
    for (Worker& worker : workers) worker.thread.join();
}

void Workers::spawn(std::function<void()> work) {
    reap_finished();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Counted before the thread exists, so a quick job cannot take the count below zero.
    ++running_;
    std::lock_guard lock(workers_mutex_);
    std::thread thread([this, work = std::move(work), finished] {
        run_below_normal_priority();
        try {
            work();
        } catch (const std::exception& failure) {
            log_error(std::string("Background task failed: ") + failure.what());
        }
        --running_;
        *finished = true;
    });
    workers_.push_back({std::move(thread), std::move(finished)});
}

void Workers::reap_finished() {
    std::list<Worker> done;
    {
        std::lock_guard lock(workers_mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto next = std::next(it);
            if (*it->finished) done.splice(done.end(), workers_, it);
            it = next;
        }
    }
    // Setting finished is the last step of a thread's function, so these joins do not wait for
    // work.
    for (Worker& worker : done) worker.thread.join();
}

void Workers::work_failed(const std::exception& failure) {
    log_error(std::string("Background task failed: ") + failure.what());
}

void Workers::deliver(std::function<void()> arrival) {
    QMetaObject::invokeMethod(
        this,
        [this, arrival = std::move(arrival)] {
            if (arrival) arrival();
            // Lowered after the arrival has run, so a job started by the arrival keeps the count
            // above zero and becameIdle waits for it.
            if (--outstanding_ == 0) emit becameIdle();
        },
        Qt::QueuedConnection);
}

void Workers::when_idle(std::function<void()> then) {
    if (idle()) {
        then();
        return;
    }
    // The slot needs its own connection to disconnect itself, which makes it run once.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(this, &Workers::becameIdle, this, [connection, then] {
        QObject::disconnect(*connection);
        then();
    });
}
