#include "tunnel/kill_switch.h"

// WireGuard for Windows blocks untunnelled traffic itself while a tunnel routes all of it.

std::optional<std::string> make_kill_switch(const TunnelEnv&, const std::vector<std::string>&,
                                            const std::optional<std::string>&) {
    return std::nullopt;
}

std::optional<std::string> lift_kill_switch(const TunnelEnv&) {
    return std::nullopt;
}

void sweep_kolra_tables(const TunnelEnv&) {}

bool kill_switch_raised() {
    return false;
}
