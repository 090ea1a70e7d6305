// Registers the exit clean-up as an exit hook, the way the program's entry does, and ends at once
// without a Qt application object, so the hook runs during ordinary process teardown.
#include <cstdlib>

#include "tunnel/sweeps.h"

int main() {
    // The tools run directly, as by a client that runs as root, whoever runs the test.
    process_tunnel_env().route = nullptr;
    std::atexit([] { _emergency_wg_cleanup(); });
    return 0;
}
