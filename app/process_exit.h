#pragma once

#include <functional>

// Exit clean-up wiring of the process: an exit hook and a SIGINT/SIGTERM handler, both running
// the exit clean-up of stale tunnels.

// Registers the exit hook (std::atexit); it runs at every ordinary end of the process.
void install_exit_hook();

// Installs the handler for SIGINT and SIGTERM. The handler only records the signal
// (async-signal-safe); the UI thread then runs the quit action when one is set, which ends the
// event loop with status 0 once it is done, and the clean-up as the loop ends; without one, it
// runs the clean-up and ends the event loop with status 0. The exit hook then runs the clean-up a
// second time. Needs the application object to exist.
void install_signal_handlers();

// What a signal does before the clean-up: the client's own Quit, which ends the session and
// takes the tunnel down. Set on the UI thread once the client exists.
void set_signal_quit_action(std::function<void()> action);

// The handler itself; the signal number is ignored.
extern "C" void _signal_handler(int signal_number);
