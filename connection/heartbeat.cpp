#include "app/klro_client.h"
#include "controlplane/control_plane.h"

#include <chrono>
#include <thread>

void KLROClient::start_heartbeat() {
    heartbeat_running = true;
    const unsigned generation = ++heartbeat_generation;
    heartbeat_thread = generation;
    const auto step = std::chrono::milliseconds(heartbeat_step_ms);
    const int steps = heartbeat_steps;
    session.spawn([this, generation, step, steps] {
        // A loop ends once it is stopped or a newer loop has been started.
        auto current = [this, generation] {
            return heartbeat_running && heartbeat_generation == generation;
        };
        while (current() && connected) {
            if (const auto held = token.get()) {
                try {
                    const ApiReply reply = session.plane()->heartbeat(*held);
                    if (reply.status == 401 && current()) {
                        // By the time the UI thread gets to it the user may have disconnected
                        // and connected again; the 401 belongs to this loop's connection only.
                        schedule_on_ui(0, [this, generation] {
                            if (heartbeat_generation == generation) handle_session_invalid();
                        });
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

void KLROClient::stop_heartbeat() {
    heartbeat_running = false;
    heartbeat_thread.reset();
}

void KLROClient::handle_session_invalid() {
    if (!connected || session.busy()) return;
    session.set_busy(true);
    disconnect_then([this] {
        set_main_status("Session ended by server", "yellow");
        session.set_busy(false);
    });
}
