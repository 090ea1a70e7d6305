/*
 * Decides for each key whether the tools run through the tunnel service or in this process, and
 * remembers the decision so that later steps go the same way. choose asks for the service's
 * presence and records the answer; chosen reads that record and asks afresh only for a key without
 * one. The free functions fall back to env.tunnel_service when env has no route.
 */
#include "tunnel/tunnel_route.h"

namespace {

// How long a connect waits for a service that Windows is still starting (at logon).
constexpr int CONNECT_START_WAIT_MS = 15000;

}  // namespace

TunnelRoute::TunnelRoute(std::function<TunnelServicePresence(int)> presence,
                         std::shared_ptr<TunnelService> service)
    : presence_(std::move(presence)), service_(std::move(service)) {}

TunnelRoute::Choice TunnelRoute::choose(const std::string& key) {
    // Asked before mutex_ is taken: the wait can last 15 s, and chosen on another thread would be
    // held up by it.
    const TunnelServicePresence presence = presence_(CONNECT_START_WAIT_MS);
    std::lock_guard lock(mutex_);
    switch (presence) {
        case TunnelServicePresence::Answers:
            through_service_[key] = true;
            return {service_, std::nullopt};
        case TunnelServicePresence::Absent:
            through_service_[key] = false;
            return {nullptr, std::nullopt};
        case TunnelServicePresence::Installed:
            break;
    }
    // A refusal also drops an older choice, so chosen looks at the service afresh for this key.
    through_service_.erase(key);
    return {nullptr, std::string(TUNNEL_SERVICE_NOT_RUNNING)};
}

std::shared_ptr<TunnelService> TunnelRoute::chosen(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        const auto known = through_service_.find(key);
        if (known != through_service_.end()) return known->second ? service_ : nullptr;
    }
    return service_expected() ? service_ : nullptr;
}

bool TunnelRoute::service_expected() {
    return presence_(0) != TunnelServicePresence::Absent;
}

TunnelRoute::Choice choose_tunnel_route(const TunnelEnv& env, const std::string& key) {
    if (env.route) return env.route->choose(key);
    // Without a route there is no refusal; a null tunnel_service means that the tools run here.
    return {env.tunnel_service, std::nullopt};
}

std::shared_ptr<TunnelService> chosen_tunnel_route(const TunnelEnv& env, const std::string& key) {
    return env.route ? env.route->chosen(key) : env.tunnel_service;
}

bool tunnel_service_expected(const TunnelEnv& env) {
    return env.route ? env.route->service_expected() : env.tunnel_service != nullptr;
}
