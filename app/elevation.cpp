/*
 * Decides whether this start goes on or gives way to an elevated copy, and logs why. run_as_admin
 * fetches the real system, decide_elevation questions it step by step, and the result becomes a
 * log line and a yes or no. The system comes in as a set of functions, so the decision itself
 * makes no platform calls.
 */
#include "app/elevation.h"

#include "base/debug_log.h"
#include "base/windows_command_line.h"
#include "tunnel/tunnel_service_client.h"

std::vector<std::string> elevated_copy_arguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> out;
    bool minimized = false;
    const std::string* link = nullptr;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--minimized") minimized = true;
        if (!link && arguments[i].starts_with("kolra://")) link = &arguments[i];
    }
    if (minimized) out.emplace_back("--minimized");
    if (link) out.push_back(*link);
    return out;
}

Elevation decide_elevation(const std::vector<std::string>& arguments,
                           const ElevationSystem& system) {
    // An installed service settles the matter even when silent, so the user sees no prompt; only
    // Absent goes on to the checks below.
    switch (system.tunnel_service()) {
        case TunnelServicePresence::Answers:
            return Elevation::WithService;
        case TunnelServicePresence::Installed:
            return Elevation::ServiceSilent;
        case TunnelServicePresence::Absent:
            break;
    }
    // This comes before the relaunch so that an elevated copy, already an administrator, does not
    // start yet another one.
    if (system.is_admin()) return Elevation::Administrator;
    const std::string parameters = windows_arguments_line(elevated_copy_arguments(arguments));
    switch (system.start_elevated_copy(parameters)) {
        case ElevatedStart::Started:
            return Elevation::Relaunched;
        case ElevatedStart::Declined:
            return Elevation::Declined;
        case ElevatedStart::Failed:
            break;
    }
    return Elevation::Failed;
}

std::string elevation_text(Elevation elevation) {
    switch (elevation) {
        case Elevation::WithService:
            return "The Kolra tunnel service answers: Kolra runs with the user's own rights";
        case Elevation::ServiceSilent:
            return "The Kolra tunnel service is installed but does not answer: Kolra runs with "
                   "the user's own rights";
        case Elevation::Administrator:
            return "No Kolra tunnel service: Kolra runs as administrator";
        case Elevation::Relaunched:
            return "No Kolra tunnel service: Kolra starts again with administrator rights";
        case Elevation::Declined:
            return "No Kolra tunnel service and administrator rights declined: this start ends";
        case Elevation::Failed:
            // Failed gets its text after the switch, which also gives the function a return on
            // every path.
            break;
    }
    return "No Kolra tunnel service and no administrator rights to be had: Kolra runs with the "
           "user's own rights";
}

bool run_as_admin(const std::vector<std::string>& arguments) {
    const auto system = system_elevation(tunnel_socket_path());
    // Where there is no system to ask, the process goes on and nothing is logged.
    if (!system) return true;
    const Elevation elevation = decide_elevation(arguments, *system);
    log_debug(elevation_text(elevation));
    // Failed counts as going on: the window still opens, with the user's own rights.
    return elevation != Elevation::Relaunched && elevation != Elevation::Declined;
}
