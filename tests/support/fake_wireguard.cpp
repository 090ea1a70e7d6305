/*
 * Stands in front of another tool runner and learns from the commands passing through which tunnel
 * interfaces exist. Readings of an interface are answered from that set and from counters kept
 * here. install() points both the runner and the interface check of a TunnelEnv at the same fake,
 * so the two agree.
 */
#include "fake_wireguard.h"

#include <chrono>

#include "base/clock.h"
#include "tunnel/wg_tools.h"

namespace {

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool is_wg(const std::string& program) {
    // The separator is part of the match, so "/usr/bin/wg" counts but a path ending in "wg-quick"
    // does not.
    return program == "wg" || ends_with(program, "/wg") || ends_with(program, "\\wg.exe");
}

}  // namespace

FakeWireGuard::FakeWireGuard(std::shared_ptr<ToolRunner> behind, std::shared_ptr<Clock> clock)
    : behind_(std::move(behind)), clock_(std::move(clock)) {}

ToolResult FakeWireGuard::run(const std::string& program, const std::vector<std::string>& args,
                              int timeout_s) {
    if (is_wg(program) && args.size() == 3 && args[0] == "show" && args[2] == "dump")
        return dump(args[1]);
    // Runs without the lock, so a slow tool does not hold up readings from other threads.
    const ToolResult result = behind_->run(program, args, timeout_s);
    if (args.size() != 2) return result;
    std::lock_guard lock(mutex_);
    const bool up = args[0] == "up" || args[0] == "/installtunnelservice";
    // A failed start adds no interface, while the removals below do not look at the exit status.
    if (up && result.exit_code == 0) interfaces_.insert(tunnel_name(args[1]));
    if (args[0] == "down") interfaces_.erase(tunnel_name(args[1]));
    // This command carries the tunnel's name itself, not a path, so it needs no tunnel_name().
    if (args[0] == "/uninstalltunnelservice") interfaces_.erase(args[1]);
    return result;
}

ToolResult FakeWireGuard::dump(const std::string& name) {
    std::lock_guard lock(mutex_);
    ++readings_;
    if (!interfaces_.count(name)) return {1, "Unable to access interface: No such device\n"};
    if (answering_) {
        // Left alone while the exit node is silent, so the handshake keeps its last time and grows
        // old by the clock.
        handshake_ =
            std::chrono::duration_cast<std::chrono::seconds>(clock_->wall_now().time_since_epoch())
                .count();
        rx_ += 92;
    }
    // Sending goes on during silence: two answered readings and a silent one leave 184 bytes
    // received and 444 sent.
    tx_ += 148;
    const std::string own = "cHJpdmF0ZQ==\tcHVibGlj\t51820\toff\n";
    const std::string peer = "ZXhpdA==\t(none)\t192.0.2.1:51820\t0.0.0.0/0\t" +
                             std::to_string(handshake_) + "\t" + std::to_string(rx_) + "\t" +
                             std::to_string(tx_) + "\t25\n";
    return {0, own + peer};
}

bool FakeWireGuard::interface_exists(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return interfaces_.count(name) > 0;
}

void FakeWireGuard::set_answering(bool answering) {
    std::lock_guard lock(mutex_);
    answering_ = answering;
}

void FakeWireGuard::remove_interface(const std::string& name) {
    std::lock_guard lock(mutex_);
    interfaces_.erase(name);
}

int FakeWireGuard::readings() const {
    std::lock_guard lock(mutex_);
    return readings_;
}

std::shared_ptr<FakeWireGuard> FakeWireGuard::install(TunnelEnv& env,
                                                      std::shared_ptr<Clock> clock) {
    // Takes env's present runner as the one behind before the next line replaces it.
    auto fake = std::make_shared<FakeWireGuard>(env.runner, std::move(clock));
    env.runner = fake;
    // The lambda shares ownership, so the fake lives as long as the check can be called.
    env.interface_exists = [fake](const std::string& name) { return fake->interface_exists(name); };
    return fake;
}
