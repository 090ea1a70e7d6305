#include "app/elevation.h"

// The tunnel service or root does the privileged part; the window never asks for rights.
std::optional<ElevationSystem> system_elevation(const std::string&) {
    return std::nullopt;
}

void hide_console_window() {}
