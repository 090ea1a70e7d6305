#pragma once

#include <string>
#include <string_view>

// The name of a provider's tunnel: its interface name under wg-quick, its configuration file
// "{name}.conf" and, on Windows, its service "WireGuardTunnel${name}".

// True for 1 to 15 characters of [A-Za-z0-9_=+.-] other than "." and "..", the names wg-quick
// takes as interface names.
bool is_valid_tunnel_name(std::string_view name);

// provider_id itself when it is a valid tunnel name, else "k-" and the first 13 hex digits of
// the id's SHA-256, so that the same id always gives the same name.
std::string tunnel_name_for(const std::string& provider_id);
