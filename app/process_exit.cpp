/*
 * Turns SIGINT and SIGTERM into work on the event loop's thread and cleans up tunnels on the way
 * out. The handler writes to a pipe, or sets a flag on Windows; a notifier or a 100 ms timer owned
 * by the application object picks that up. on_signal_received then either runs the quit action,
 * with the clean-up tied to aboutToQuit, or cleans up and ends the loop itself. The exit hook
 * repeats the same two steps.
 */
#include "app/process_exit.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <functional>

#include "tunnel/kill_switch.h"
#include "tunnel/sweeps.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#include <QSocketNotifier>
#else
#include <atomic>
#endif

namespace {

std::function<void()> quit_action;

// A block this process made goes with it, also when it ends without a quit.
void lift_block() {
    if (kill_switch_raised()) lift_kill_switch(process_tunnel_env());
}

void exit_hook() {
    _emergency_wg_cleanup();
    lift_block();
}

void on_signal_received() {
    if (quit_action) {
        // Quit ends the event loop itself once the session is over; the sweep follows it.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
            _emergency_wg_cleanup();
            lift_block();
        });
        quit_action();
        return;
    }
    _emergency_wg_cleanup();
    lift_block();
    QCoreApplication::exit(0);
}

#ifndef _WIN32
int signal_pipe[2] = {-1, -1};

void watch_signal_pipe() {
    if (::pipe(signal_pipe) != 0) return;
    // Both ends are non-blocking: the drain loop has to stop at an empty pipe, and the handler's
    // write must not hang on a full one.
    for (int fd : signal_pipe) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto* notifier =
        new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char drained[64];
        // Signals that pile up before this turn are taken together: three waiting bytes lead to
        // one call below.
        while (::read(signal_pipe[0], drained, sizeof drained) > 0) {
        }
        on_signal_received();
    });
}
#else
std::atomic<bool> signal_seen{false};

void watch_signal_flag() {
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [] {
        // Reads and clears the flag in one step, so a signal landing in between is not lost.
        if (signal_seen.exchange(false)) on_signal_received();
    });
    timer->start(100);
}
#endif

}  // namespace

extern "C" void _signal_handler(int) {
#ifndef _WIN32
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
#else
    signal_seen = true;
    // The Windows C runtime puts the default action back before it calls a handler; without
    // registering again, a second signal would end the process at once.
    std::signal(SIGINT, _signal_handler);
    std::signal(SIGTERM, _signal_handler);
#endif
}

void set_signal_quit_action(std::function<void()> action) {
    quit_action = std::move(action);
}

void install_exit_hook() {
    std::atexit(exit_hook);
}

void install_signal_handlers() {
#ifndef _WIN32
    // The pipe comes before the handlers, because a signal caught earlier would be written to
    // descriptor -1 and lost.
    watch_signal_pipe();
    struct sigaction action {};
    action.sa_handler = _signal_handler;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are restarted where possible instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#else
    watch_signal_flag();
    std::signal(SIGINT, _signal_handler);
    std::signal(SIGTERM, _signal_handler);
#endif
}
