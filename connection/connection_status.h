#pragma once

#include <QObject>

#include <atomic>
#include <optional>
#include <string>

#include "connection/connection_state.h"
#include "controlplane/records.h"

// The connection as the screens, the tray and the heartbeat read it: its state with the reason
// of a failure or the node it goes to, the tunnel's figures, a warning about the session, the
// session record and the configuration written last. Only the flows change it; the controller
// hands everyone else a const view.
class ConnectionStatus : public QObject {
    Q_OBJECT

  public:
    ConnectionState state() const { return state_; }
    // Present in Failed.
    const std::optional<ConnectionFailure>& failure() const { return failure_; }
    // Present from Connected until Disconnected.
    const std::optional<ConnectedNode>& node() const { return node_; }
    // How the tunnel last went down; None outside Disconnected.
    DisconnectCause cause() const { return cause_; }
    // Whether a tunnel is held: from the first handshake of a connect, through Connection lost,
    // until a disconnect has taken it down again. Any thread.
    bool connected() const { return connected_.load(); }
    // The tunnel's figures of its last reading; present while Connected.
    const std::optional<TunnelFigures>& figures() const { return figures_; }
    const std::optional<SessionWarning>& warning() const { return warning_; }
    // Whether the kill switch's block stands.
    bool blocking() const { return blocking_; }
    const std::optional<SessionRecord>& current_session() const { return current_session_; }
    // The tunnel configuration written last, kept after a disconnect.
    const std::optional<std::string>& config_path() const { return config_path_; }

    // --- the flows' changes
    void begin_connecting();
    void fail(ConnectionFailure failure);
    void come_up(ConnectedNode node);
    // The tunnel was found dead while it is wanted: Connection lost, keeping the node.
    void lose();
    void begin_disconnecting();
    void go_down(DisconnectCause cause);
    // A failure that has been seen gives way: Failed becomes Disconnected, saying nothing.
    void acknowledge_failure();
    // Sets connected() without telling anyone yet.
    void set_connected(bool connected) { connected_ = connected; }
    // Tells the followers of connected() (the tray) that it changed; the flows call it where
    // the tray is to follow: before the card changes on a manual connect, after it on a quick
    // connect.
    void publish_connected() { emit connectedChanged(connected()); }
    void set_session(std::optional<SessionRecord> session) {
        current_session_ = std::move(session);
    }
    void set_config_path(std::optional<std::string> path) { config_path_ = std::move(path); }
    void set_figures(std::optional<TunnelFigures> figures);
    void set_warning(std::optional<SessionWarning> warning);
    void set_blocking(bool blocking);

  signals:
    void stateChanged(ConnectionState state);
    void connectedChanged(bool connected);
    void figuresChanged();
    void warningChanged();
    void blockingChanged(bool blocking);

  private:
    void enter(ConnectionState state);

    ConnectionState state_ = ConnectionState::Disconnected;
    std::optional<ConnectionFailure> failure_;
    std::optional<ConnectedNode> node_;
    DisconnectCause cause_ = DisconnectCause::None;
    std::atomic<bool> connected_{false};
    std::optional<SessionRecord> current_session_;
    std::optional<std::string> config_path_;
    std::optional<TunnelFigures> figures_;
    std::optional<SessionWarning> warning_;
    bool blocking_ = false;
};
