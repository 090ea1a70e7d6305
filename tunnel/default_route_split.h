#pragma once

#include <string>

// WireGuard for Windows blocks all untunnelled traffic while a tunnel's one peer has a /0 in its
// AllowedIPs. With the kill switch off the client writes each /0 as its two /1 halves, which
// route the same traffic and leave that block off.

// config with every 0.0.0.0/0 in an AllowedIPs line written as 0.0.0.0/1, 128.0.0.0/1 and every
// ::/0 as ::/1, 8000::/1; everything else as it stands. For a configuration that the
// configuration check accepts.
std::string split_default_routes(const std::string& config);
