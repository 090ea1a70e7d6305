#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "base/palette.h"
#include "connection/connection_state.h"

class ConnectionStatus;

// What the main screen shows of the connection's state, in the words and colours of the
// connection controller's display states.

struct ColouredText {
    QString text;
    ColourRole colour;
};

// The status card: glyph and word in one colour, and its detail line.
struct CardLook {
    QString icon;
    QString label;
    ColourRole colour;
    QString info;
};

CardLook card_look(const ConnectionStatus& status);

// The action button's text and background.
ColouredText button_look(const ConnectionStatus& status);

// What a change to the status's state writes on the status line, or nothing.
std::optional<ColouredText> status_line_text(const ConnectionStatus& status);

// "Click a provider to select", the control plane's refusal, "Connection failed", ...
ColouredText failure_text(const ConnectionFailure& failure);

// Manual connect: "{PROVIDER_ID} • {city} • {client_tunnel_ip}"; quick connect:
// "{city}, {country} • {client_tunnel_ip}", or the upper-cased provider id for the location when
// either is empty.
QString detail_line(const ConnectedNode& node);

// 1023 B, 1.0 KB, 12.3 MB, 1.5 GB: powers of 1024, one decimal.
QString byte_count(std::uint64_t bytes);

// The tunnel's figures on the status card: "00:12:34 • ↓ 1.2 MB • ↑ 340.0 KB • handshake 12 s
// ago" (connection time, received, sent, the newest handshake's age).
QString figures_line(const TunnelFigures& figures);

// The warning under the status card: the control plane unreachable (yellow) or its certificate
// not trusted (red); nothing without a warning.
std::optional<ColouredText> warning_text(const ConnectionStatus& status);
