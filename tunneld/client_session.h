#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tunnel/service_stream.h"
#include "tunneld/caller.h"
#include "tunneld/tunnel_table.h"

// What the service does for an "install" request: on Windows it downloads, checks and runs
// WireGuard's installer (nothing once it has run, else why not); unset elsewhere.
using InstallWireGuard = std::function<std::optional<std::string>()>;

// Serves one connected client until it closes, breaks a bound or is shut out, answering each
// request line with one reply line, then takes down the tunnels it brought up and lifts its block.
void serve_client(ServiceStream& stream, const Caller& caller, TunnelTable& table,
                  const InstallWireGuard& install);

// The one line that refuses a client with error.
std::string refusal_line(const std::string& error);
