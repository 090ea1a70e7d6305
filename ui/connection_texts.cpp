#include "ui/connection_texts.h"

#include <QStringList>

#include "connection/connection_status.h"

namespace {

using Kind = ConnectionFailure::Kind;

const QString IDLE_INFO = QStringLiteral("Select a provider below");

QString upper(const std::string& text) {
    return QString::fromStdString(text).toUpper();
}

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
    return {QString(QChar(0x25CB)), "Disconnected", "red", IDLE_INFO};
}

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
    }
    return {"Connection failed", "red"};
}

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
            break;
        case ConnectionState::ConnectionLost:
        case ConnectionState::Disconnecting:
            break;
    }
    return std::nullopt;
}
