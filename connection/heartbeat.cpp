#include "connection/connection_flows.h"
#include "connection/session_controller.h"
#include "controlplane/control_plane.h"

#include <chrono>
#include <thread>

void ConnectionFlows::start_heartbeat() {
    session_.heartbeat_running = true;
    const unsigned generation = ++session_.heartbeat_generation;
    session_.heartbeat_thread = generation;
    const ConnectionSetup now = setup();
    const auto step = std::chrono::milliseconds(now.heartbeat_step_ms);
    const int steps = now.heartbeat_steps;
    session_.spawn([this, generation, step, steps] {
        // A loop ends once it is stopped or a newer loop has been started.
        auto current = [this, generation] {
            return session_.heartbeat_running && session_.heartbeat_generation == generation;
        };
        while (current() && session_.connected) {
            if (const auto held = session_.token.get()) {
                try {
                    const ApiReply reply = session_.plane()->heartbeat(*held);
                    if (reply.status == 401 && current()) {
                        // By the time the UI thread gets to it the user may have disconnected
                        // and connected again; the 401 belongs to this loop's connection only.
                        QMetaObject::invokeMethod(
                            this,
                            [this, generation] {
                                if (session_.heartbeat_generation == generation) {
                                    handle_session_invalid();
                                }
                            },
                            Qt::QueuedConnection);
                        break;
                    }
                } catch (const ApiError&) {
                    // An unreachable control plane gets the next beat.
                }
            }
            for (int i = 0; i < steps && current(); ++i) std::this_thread::sleep_for(step);
        }
    });
}

void ConnectionFlows::stop_heartbeat() {
    session_.heartbeat_running = false;
    session_.heartbeat_thread.reset();
}

void ConnectionFlows::handle_session_invalid() {
    if (!session_.connected || session_.busy()) return;
    session_.set_busy(true);
    disconnect_then([this] {
        emit statusChanged("Session ended by server", "yellow");
        end_action();
    });
}
