#include "connection/session_controller.h"

#include <exception>

#include "base/debug_log.h"
#include "base/thread_priority.h"
#include "connection/connection_flows.h"

std::optional<std::string> TokenHolder::get() const {
    std::lock_guard lock(mutex_);
    return token_;
}

void TokenHolder::set(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
    held_ = token_.has_value();
}

SessionController::SessionController(std::shared_ptr<ControlPlane> plane)
    : flows_(std::make_unique<ConnectionFlows>(*this)), plane_(std::move(plane)) {}

SessionController::~SessionController() {
    heartbeat_running = false;
    connected = false;
    std::list<Worker> workers;
    {
        std::lock_guard lock(workers_mutex_);
        workers.swap(workers_);
    }
    for (Worker& worker : workers) worker.thread.join();
}

void SessionController::spawn(std::function<void()> work) {
    reap_finished();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    ++background_threads;
    std::lock_guard lock(workers_mutex_);
    std::thread thread([this, work = std::move(work), finished] {
        run_below_normal_priority();
        try {
            work();
        } catch (const std::exception& failure) {
            log_error(std::string("Background task failed: ") + failure.what());
        }
        --background_threads;
        *finished = true;
    });
    workers_.push_back({std::move(thread), std::move(finished)});
}

void SessionController::reap_finished() {
    std::list<Worker> done;
    {
        std::lock_guard lock(workers_mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto next = std::next(it);
            if (*it->finished) done.splice(done.end(), workers_, it);
            it = next;
        }
    }
    for (Worker& worker : done) worker.thread.join();
}

void SessionController::log_failed_work(const std::exception& failure) {
    log_error(std::string("Background task failed: ") + failure.what());
}

void SessionController::deliver(std::function<void()> arrival) {
    QMetaObject::invokeMethod(
        this,
        [this, arrival = std::move(arrival)] {
            if (arrival) arrival();
            if (--outstanding_ == 0) emit becameIdle();
        },
        Qt::QueuedConnection);
}

void SessionController::set_busy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    emit busyChanged(busy);
}

void SessionController::when_idle(std::function<void()> then) {
    if (idle()) {
        then();
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(this, &SessionController::becameIdle, this, [connection, then] {
        QObject::disconnect(*connection);
        then();
    });
}

std::shared_ptr<ControlPlane> SessionController::plane() const {
    std::lock_guard lock(plane_mutex_);
    return plane_;
}

void SessionController::set_plane(std::shared_ptr<ControlPlane> plane) {
    std::lock_guard lock(plane_mutex_);
    plane_ = std::move(plane);
}
