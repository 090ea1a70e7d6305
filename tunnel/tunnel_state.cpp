/*
 * Reads a tunnel's state from wg's tab-separated dump, or from the tunnel service when the
 * tunnel's route goes through it. read_tunnel_state picks the route, checks that the interface
 * exists, runs show_tunnel_dump and hands its output to parse_wg_dump. An absent interface is a
 * successful read with present false; a failure comes back as text beside an empty state.
 */
#include "tunnel/tunnel_state.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "tunnel/tool_output.h"
#include "tunnel/tunnel_route.h"
#include "tunnel/wg_tools.h"

namespace {

constexpr int SHOW_TIMEOUT_S = 10;
constexpr size_t OWN_FIELDS = 4;
constexpr size_t PEER_FIELDS = 8;

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        // For the last field tab is npos, and substr cuts the huge length at the end of the line.
        // Empty fields keep their place: "a", two tabs and "b" give three fields.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

template <typename Number>
bool read_number(std::string_view text, Number& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole field must be the number: "12x" and an empty field are refused, as is a value too
    // large for Number.
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<TunnelState> parse_wg_dump(std::string_view dump) {
    TunnelState state;
    state.present = true;
    bool own_line = true;
    bool every_peer_keeps_alive = true;
    bool any_peer = false;
    size_t start = 0;
    while (start < dump.size()) {
        // A last line without a newline ends at dump.size(); start then passes the end and the
        // loop stops.
        const size_t end = std::min(dump.find('\n', start), dump.size());
        const std::string_view line = dump.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        if (own_line) {
            if (fields_of(line).size() != OWN_FIELDS) return std::nullopt;
            own_line = false;
            continue;
        }
        const auto fields = fields_of(line);
        std::int64_t handshake = 0;
        std::uint64_t rx = 0, tx = 0;
        if (fields.size() != PEER_FIELDS || !read_number(fields[4], handshake) ||
            !read_number(fields[5], rx) || !read_number(fields[6], tx))
            return std::nullopt;
        any_peer = true;
        // Peers with handshakes 100 and 300 and received counts 5 and 7 give a latest handshake of
        // 300 and 12 bytes received.
        state.latest_handshake = std::max(state.latest_handshake, handshake);
        state.rx_bytes += rx;
        state.tx_bytes += tx;
        if (fields[7] == "off" || fields[7] == "0") every_peer_keeps_alive = false;
    }
    // An empty dump is a failed read, not an interface without peers, which still has its own
    // line.
    if (own_line) return std::nullopt;
    // With no peer the loop never clears every_peer_keeps_alive, so any_peer is needed to keep
    // this false.
    state.keepalive = any_peer && every_peer_keeps_alive;
    return state;
}

ToolResult show_tunnel_dump(const TunnelEnv& env, const std::string& wg_tool,
                            const std::string& name) {
    return run_tool(env, wg_tool, {"show", name, "dump"}, SHOW_TIMEOUT_S);
}

TunnelStateRead read_tunnel_state(const TunnelEnv& env, const std::optional<std::string>& wg_path,
                                  const std::string& config_path) {
    const std::string name = tunnel_name(config_path);
    if (!wg_path) return {std::nullopt, "no tunnel tool"};
    try {
        if (const auto service = chosen_tunnel_route(env, name)) return service->read_state(name);
        if (!tunnel_interface_exists(env, name)) return {TunnelState{}, ""};
        const ToolResult shown = show_tunnel_dump(env, wg_tool_for(*wg_path), name);
        if (shown.exit_code == 0) {
            if (auto state = parse_wg_dump(shown.output)) return {state, ""};
            return {std::nullopt, "wg show gave no dump"};
        }
        // Gone between the look and the read.
        if (!tunnel_interface_exists(env, name)) return {TunnelState{}, ""};
        return {std::nullopt, without_secrets(tool_failure_line(shown.output))};
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
}
