#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tunnel/service_presence.h"

// Administrator rights and the console window. The window runs with the user's own rights
// whenever the Kolra tunnel service is installed: the service does the privileged part. Only a
// copy without the service (a portable one) asks Windows for administrator rights, by starting
// itself again elevated with its --minimized and its kolra:// link. Elsewhere there is nothing
// to ask for.

// How asking for an elevated copy of this executable went.
enum class ElevatedStart {
    Started,   // the elevated copy runs
    Declined,  // the user said no at the prompt
    Failed,    // it could not be asked for
};

// The system that the decision asks. Windows: elevation_win.cpp.
struct ElevationSystem {
    std::function<TunnelServicePresence()> tunnel_service;
    std::function<bool()> is_admin;
    // Starts this executable again with administrator rights and a command line's parameters.
    std::function<ElevatedStart(const std::string& parameters)> start_elevated_copy;
};

// What a start does about administrator rights.
enum class Elevation {
    WithService,    // the service answers: goes on with the user's rights
    ServiceSilent,  // the service is installed but silent: goes on with the user's rights
    Administrator,  // no service, but already an administrator: goes on
    Relaunched,     // an elevated copy took over: this start ends
    Declined,       // the user declined the elevated copy: this start ends
    Failed,         // no elevated copy could be asked for: goes on with the user's rights
};

// The arguments the elevated copy gets of this start's (arguments[0] is the program): the
// ones the client reads, "--minimized" when given and the first "kolra://" link, in that order.
std::vector<std::string> elevated_copy_arguments(const std::vector<std::string>& arguments);

// Asks the service first and the administrator check only when there is no service; an elevated
// copy gets elevated_copy_arguments quoted as Windows splits them (windows_command_line.h), so
// a link arrives as one argument, whatever it holds.
Elevation decide_elevation(const std::vector<std::string>& arguments,
                           const ElevationSystem& system);

// The log line that says what a start did and why.
std::string elevation_text(Elevation elevation);

// The real system on Windows, whose tunnel service is reached at service_address; nothing
// elsewhere.
std::optional<ElevationSystem> system_elevation(const std::string& service_address);

// decide_elevation on the real system, logged. True when the process may go on; false once an
// elevated copy has taken over or the user declined it, and the caller then ends.
bool run_as_admin(const std::vector<std::string>& arguments);

// Hides the process's console window when it has one. Failures are ignored.
void hide_console_window();
