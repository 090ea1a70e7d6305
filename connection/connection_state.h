#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// The connection's one state. A connect goes Disconnected (or Failed) -> Connecting ->
// Connected (once the tunnel's first handshake has completed), or -> Failed with its reason; a
// disconnect goes Connected -> Disconnecting -> Disconnected. ConnectionLost is the state of a
// tunnel found dead while it is re-made: back to Connected, or to Disconnected once the
// attempts are spent.
enum class ConnectionState {
    Disconnected,
    Connecting,
    Connected,
    ConnectionLost,
    Disconnecting,
    Failed
};

// How a session was asked for: for the exit node selected in the list, or for one the control
// plane picks (quick connect).
enum class ConnectRoute { Manual, Quick };

// Why the last connect came to nothing.
struct ConnectionFailure {
    enum class Kind {
        NoSelection,       // no row selected, or the position lies beyond the rows shown
        ProviderOffline,   // the selected exit node is not online
        Refused,           // the control plane answered with a status other than 200
        RequestFailed,     // no control plane reached, an unreadable reply, or no usable session
        NoConfig,          // a quick connect granted without a configuration
        TunnelFailed,      // the tunnel tool did not bring the tunnel up
        NoTunnelTool,      // no tunnel tool on the machine
        ToolNotInstalled,  // the missing WireGuard was offered and not installed
        NotWritten,        // the configuration could not be written
        BlockFailed,       // the kill switch could not be made
        NoAnswer,          // the tunnel came up, but no handshake with the exit node completed
        Expired,           // the control plane no longer accepts the token (status 401)
    };
    Kind kind = Kind::RequestFailed;
    ConnectRoute route = ConnectRoute::Manual;
    std::optional<std::string> detail;  // Refused: the reply's detail, when it carries one
    std::string reason;                 // why, one plain sentence; empty when nothing more is known

    static ConnectionFailure of(Kind kind, ConnectRoute route, std::string reason = {},
                                std::optional<std::string> detail = std::nullopt) {
        return {kind, route, std::move(detail), std::move(reason)};
    }
};

// The exit node a connection goes to, as the status card names it.
struct ConnectedNode {
    ConnectRoute route = ConnectRoute::Manual;
    std::string provider_id;  // quick connect: the session's, "unknown" when it names none
    std::string city;         // manual: the provider record's; quick: the session's
    std::string country;      // quick connect only
    std::string client_tunnel_ip;
};

// How the tunnel last went down.
enum class DisconnectCause {
    None,           // not since the screen was built: nothing to say
    User,           // a disconnect asked for by the user, a link, sign-out or quit
    EndedByServer,  // the control plane no longer knows the session
    Lost,           // the tunnel was lost and could not be made again
};

// What the user is told through the desktop's notifications.
enum class Notice { Connected, Disconnected, Lost, Reconnected };

// What the tunnel's own figures say while it is up, from its last reading.
struct TunnelFigures {
    std::chrono::seconds connected_for{0};  // since the connection came up
    std::uint64_t rx_bytes = 0;
    std::uint64_t tx_bytes = 0;
    std::optional<std::chrono::seconds> handshake_age;  // none before the first reading

    bool operator==(const TunnelFigures&) const = default;
};

// A warning about the session while it is held: its heartbeats fail, or the control plane's
// certificate is not trusted.
enum class SessionWarning { PlaneUnreachable, PlaneUntrusted };
