// kolra-devplane: the development control plane. See tools/devplane/README.md.
#include "tools/devplane/api.h"
#include "tools/devplane/certs.h"
#include "tools/devplane/options.h"
#include "tools/devplane/server.h"
#include "tools/devplane/setup.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

// Held for a whole line, so messages from different threads do not mix.
std::mutex log_mutex;

// How long a stop waits for requests under way.
constexpr auto kStopGrace = std::chrono::seconds(1);

void log_line(const std::string& line) {
    std::lock_guard lock(log_mutex);
    std::cerr << line << std::endl;
}

// Ends overdue sessions while the server runs, so peer lists shrink without a request.
class Reaper {
  public:
    // The thread uses sessions by reference, so the Sessions object must outlive the Reaper.
    explicit Reaper(Sessions& sessions) : thread_([this, &sessions] { loop(sessions); }) {}
    ~Reaper() {
        {
            // The flag is set under the mutex so that the loop cannot miss it between testing it
            // and going to sleep.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

  private:
    void loop(Sessions& sessions) {
        std::unique_lock lock(mutex_);
        // wait_for gives false on a time-out, which leads to a sweep about every 200 ms. The mutex
        // is held during a sweep, so the destructor waits for one under way.
        while (
            !wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; })) {
            sessions.sweep();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // Declared last because members are built in this order: the thread may use the mutex,
    // condition and flag at once.
    std::thread thread_;
};

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

int serve(const Options& options) {
    std::vector<ExitNode> nodes = nodes_for(options);
    prepare_data_dir(options.data_dir);
    TlsMaterial tls = load_or_create_certificates(options.data_dir, log_line);
    SessionConfig config{std::chrono::seconds(options.session_ttl), options.dns,
                         options.data_dir / "peers"};
    // A steady clock keeps changes to the system time from ending sessions early or late.
    DevPlane plane(std::move(nodes), config, [] { return std::chrono::steady_clock::now(); });
    plane.sessions().publish_peers();

    HttpsServer server(plane, tls, log_line);
    int port = server.bind(options.port);
    if (port < 0) {
        log_line("cannot listen on 127.0.0.1:" + std::to_string(options.port));
        return 1;
    }
    sigset_t signals = stop_signals();
    std::atomic<bool> finished{false};
    // A stop can arrive before the server loop runs, so it is repeated until the loop ends.
    // The loop waits for the connections its clients keep, up to their keep-alive time-out; the
    // server does not wait that long for them.
    std::thread stopper([&server, &finished, signals] {
        int signal_number = 0;
        sigwait(&signals, &signal_number);
        const auto give_up = std::chrono::steady_clock::now() + kStopGrace;
        while (!finished) {
            server.stop();
            // Leaves with status 0 without running destructors, since requests still under way may
            // be using those objects.
            if (std::chrono::steady_clock::now() > give_up) std::_Exit(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    bool served = false;
    {
        Reaper reaper(plane.sessions());
        // Prints the port that bind returned, so a caller that asked for port 0 learns which one
        // was picked. Log lines go to stderr, apart from this one.
        std::cout << "listening on https://127.0.0.1:" << port << std::endl;
        served = server.run();
    }
    // The loop may have ended without any signal, with the stopper still in sigwait. The flag is
    // set first, so the SIGTERM sent to that thread wakes it and it finishes without another stop.
    finished = true;
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return served ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a connection the client has closed then returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t signals = stop_signals();
    // Blocked before any thread starts, as new threads inherit the mask. Otherwise a stop signal
    // could end the process by its default action instead of reaching sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    ParsedOptions parsed =
        parse_options(std::vector<std::string>(argv + 1, argv + argc), default_data_dir());
    if (!parsed.options) {
        std::cerr << "kolra-devplane: " << parsed.error << "\n"
                  << "Try 'kolra-devplane --help'.\n";
        return 2;
    }
    if (parsed.options->help) {
        std::cout << usage_text();
        return 0;
    }
    try {
        return serve(*parsed.options);
    } catch (const std::invalid_argument& e) {
        std::cerr << "kolra-devplane: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "kolra-devplane: " << e.what() << "\n";
        return 1;
    }
}
