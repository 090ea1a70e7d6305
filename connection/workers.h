#pragma once

#include <QObject>

#include <atomic>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// The threads that wait for the network and the tools on the UI thread's behalf. Each job runs
// on a thread of its own, which this object joins, at the latest when it is destroyed; its
// result comes back to this object's thread.
class Workers : public QObject {
    Q_OBJECT

  public:
    // after_failure runs on this object's thread when a job's work throws.
    explicit Workers(std::function<void()> after_failure);
    ~Workers() override;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // A wait off the UI thread. work runs on a worker thread; its result goes to done on this
    // object's thread. A result for which stale() holds, checked on the worker and again on
    // arrival, is handed to discard on a worker thread instead (to end a session it granted),
    // and dropped runs on this object's thread; dropped also runs when work throws.
    template <class R>
    struct Job {
        std::function<R()> work;
        std::function<void(R&)> done;
        std::function<bool()> stale = [] { return false; };
        std::function<void(R&)> discard = [](R&) {};
        std::function<void()> dropped = [] {};
    };
    template <class R>
    void run(Job<R> job);

    // Runs work on a thread of its own, counted in background_threads() while it runs.
    void spawn(std::function<void()> work);

    // Whether no result of run() is still on its way.
    bool idle() const { return outstanding_ == 0; }
    // Calls then once idle() holds (at once when it does).
    void when_idle(std::function<void()> then);
    // Worker threads still running; any thread.
    int background_threads() const { return running_.load(); }

  signals:
    void becameIdle();

  private:
    void deliver(std::function<void()> arrival);
    void work_failed(const std::exception& failure);
    void reap_finished();

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::function<void()> after_failure_;
    std::mutex workers_mutex_;
    std::list<Worker> workers_;
    std::atomic<int> running_{0};
    int outstanding_ = 0;
};

template <class R>
void Workers::run(Job<R> job) {
    ++outstanding_;
    auto shared = std::make_shared<Job<R>>(std::move(job));
    spawn([this, shared] {
        std::shared_ptr<R> result;
        try {
            result = std::make_shared<R>(shared->work());
        } catch (const std::exception& failure) {
            // Nothing to hand on: the action ends as if its result had been dropped.
            work_failed(failure);
            deliver([this, shared] {
                shared->dropped();
                after_failure_();
            });
            return;
        }
        if (shared->stale()) {
            shared->discard(*result);
            deliver([shared] { shared->dropped(); });
            return;
        }
        deliver([this, shared, result] {
            if (!shared->stale()) {
                shared->done(*result);
                return;
            }
            ++outstanding_;
            spawn([this, shared, result] {
                shared->discard(*result);
                deliver({});
            });
            shared->dropped();
        });
    });
}
