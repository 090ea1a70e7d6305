/*
 * Turns the connection's state, failure, warning and figures into the words and colours that the
 * main screen shows. The functions keep no state of their own: each reads the status it is given
 * and returns a value. The card, the button and the status line each have their own switch over
 * the same states, so a new state has to be placed in all three. An empty optional means that
 * there is nothing to write.
 */
#include "ui/connection_texts.h"

#include <QStringList>

#include "connection/connection_status.h"

namespace {

using Kind = ConnectionFailure::Kind;

const QString IDLE_INFO = QStringLiteral("Select a provider below");
const QString BLOCKED_INFO = QStringLiteral("Kill switch: traffic stays blocked until you connect");

QString upper(const std::string& text) {
    return QString::fromStdString(text).toUpper();
}

// Shared by Connected and by Disconnecting while a node is still known. Without a node the detail
// line is empty.
CardLook connected_look(const ConnectionStatus& status) {
    const QString info = status.node() ? detail_line(*status.node()) : QString();
    return {QString(QChar(0x25CF)), "Connected", "green", info};
}

}  // namespace

QString detail_line(const ConnectedNode& node) {
    const QString ip = QString::fromStdString(node.client_tunnel_ip);
    QStringList parts;
    if (node.route == ConnectRoute::Manual) {
        parts = {upper(node.provider_id), QString::fromStdString(node.city), ip};
    } else {
        // Both parts are needed for a location: "Oslo" with "Norway" gives "Oslo, Norway", while
        // "Oslo" with an empty country gives the upper-cased provider id.
        const bool located = !node.city.empty() && !node.country.empty();
        parts = {located ? QString::fromStdString(node.city + ", " + node.country)
                         : upper(node.provider_id),
                 ip};
    }
    return parts.join(QString(" %1 ").arg(QChar(0x2022)));
}

CardLook card_look(const ConnectionStatus& status) {
    switch (status.state()) {
        case ConnectionState::Connecting:
            return {QString(QChar(0x25CB)), QString("Connecting%1").arg(QChar(0x2026)), "dim",
                    IDLE_INFO};
        // With no node there is no tunnel to describe, so the card falls through to the
        // Disconnected look.
        case ConnectionState::Disconnecting:
            // The tunnel stays up until it has been taken down.
            if (!status.node()) break;
            return connected_look(status);
        case ConnectionState::Connected:
            return connected_look(status);
        case ConnectionState::ConnectionLost:
            return {QString(QChar(0x25CF)), "Connection lost", "yellow",
                    QString("Re-connecting%1").arg(QChar(0x2026))};
        case ConnectionState::Disconnected:
        case ConnectionState::Failed:
            break;
    }
    // A lost connection's block stands while the kill switch is on.
    return {QString(QChar(0x25CB)), "Disconnected", "red",
            status.blocking() ? BLOCKED_INFO : IDLE_INFO};
}

// Uses the same node test as card_look while disconnecting, so the card and the button change
// together. Connecting keeps CONNECT, and MainScreen disables the button during that state.
ColouredText button_look(const ConnectionStatus& status) {
    switch (status.state()) {
        case ConnectionState::Disconnecting:
            if (!status.node()) break;
            return {"DISCONNECT", "red"};
        case ConnectionState::Connected:
        case ConnectionState::ConnectionLost:
            return {"DISCONNECT", "red"};
        case ConnectionState::Disconnected:
        case ConnectionState::Connecting:
        case ConnectionState::Failed:
            break;
    }
    return {"CONNECT", "accent"};
}

ColouredText failure_text(const ConnectionFailure& failure) {
    switch (failure.kind) {
        case Kind::NoSelection:
            return {"Click a provider to select", "yellow"};
        case Kind::ProviderOffline:
            return {"Provider offline", "red"};
        case Kind::Refused: {
            // The fallback is used only when the refusal came without a detail; otherwise the
            // detail is shown as it is.
            const char* fallback =
                failure.route == ConnectRoute::Manual ? "Failed" : "Connection failed";
            return {QString::fromStdString(failure.detail.value_or(fallback)), "red"};
        }
        case Kind::RequestFailed:
            return {"Connection failed", "red"};
        case Kind::NoConfig:
            return {"No config", "red"};
        case Kind::TunnelFailed:
            return {"Tunnel failed to start", "red"};
        case Kind::NoTunnelTool:
            return {"WireGuard not found", "red"};
        case Kind::ToolNotInstalled:
            return {"WireGuard is needed to connect.", "red"};
        // These kinds share the general text below. They are listed by name instead of under a
        // default, so compilers that check enum switches can point out a kind added later.
        case Kind::NotWritten:
        case Kind::BlockFailed:
        case Kind::NoAnswer:
        case Kind::Expired:
            break;
    }
    return {"Connection failed", "red"};
}

// An empty result tells MainScreen::follow_connection to leave the line as it stands. That is the
// case while disconnecting, for a failed state without a failure, and for a disconnect whose cause
// is none of the three below.
std::optional<ColouredText> status_line_text(const ConnectionStatus& status) {
    switch (status.state()) {
        case ConnectionState::Connecting:
            return ColouredText{"Connecting...", "dim"};
        case ConnectionState::Connected:
            return ColouredText{"VPN active", "green"};
        case ConnectionState::Failed:
            if (status.failure()) return failure_text(*status.failure());
            break;
        case ConnectionState::Disconnected:
            if (status.cause() == DisconnectCause::User) return ColouredText{"Disconnected", "dim"};
            if (status.cause() == DisconnectCause::EndedByServer)
                return ColouredText{"Session ended by server", "yellow"};
            if (status.cause() == DisconnectCause::Lost)
                return ColouredText{"The connection was lost.", "red"};
            break;
        case ConnectionState::ConnectionLost:
            return ColouredText{"Tunnel lost: re-connecting...", "yellow"};
        case ConnectionState::Disconnecting:
            break;
    }
    return std::nullopt;
}

QString byte_count(std::uint64_t bytes) {
    constexpr const char* UNITS[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024) return QString("%1 B").arg(bytes);
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // Stops at the last unit, so 2048 TB stays "2048.0 TB". For 1,572,864 bytes the value goes
    // from 1536 KB to 1.5 and the unit to MB, giving "1.5 MB".
    while (value >= 1024 && unit + 1 < std::size(UNITS)) {
        value /= 1024;
        ++unit;
    }
    return QString("%1 %2").arg(value, 0, 'f', 1).arg(UNITS[unit]);
}

QString figures_line(const TunnelFigures& figures) {
    const long long total = figures.connected_for.count();
    // 3754 seconds give 1, 62 % 60 = 2 and 34, shown as "01:02:34". Two digits are a minimum
    // width, so 100 hours show as "100:00:00".
    const QString time = QString("%1:%2:%3")
                             .arg(total / 3600, 2, 10, QChar('0'))
                             .arg(total / 60 % 60, 2, 10, QChar('0'))
                             .arg(total % 60, 2, 10, QChar('0'));
    QStringList parts = {time,
                         QString("%1 %2").arg(QChar(0x2193)).arg(byte_count(figures.rx_bytes)),
                         QString("%1 %2").arg(QChar(0x2191)).arg(byte_count(figures.tx_bytes))};
    // Without a handshake age the part is left out, along with its separator.
    if (figures.handshake_age)
        parts << QString("handshake %1 s ago").arg(figures.handshake_age->count());
    return parts.join(QString(" %1 ").arg(QChar(0x2022)));
}

std::optional<ColouredText> warning_text(const ConnectionStatus& status) {
    if (!status.warning()) return std::nullopt;
    switch (*status.warning()) {
        case SessionWarning::PlaneUnreachable:
            return ColouredText{"The control plane cannot be reached: the session may end.",
                                "yellow"};
        case SessionWarning::PlaneUntrusted:
            return ColouredText{
                "The control plane's certificate is not trusted: the connection may be "
                "intercepted.",
                "red"};
    }
    return std::nullopt;
}
