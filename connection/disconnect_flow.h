#pragma once

#include <functional>

#include "connection/connection_state.h"

class ConnectionStatus;
class Heartbeat;
class ReconnectFlow;
class SessionController;
class TokenHolder;

// Disconnect, sign-out and the end of a session the control plane no longer knows, without
// widgets: the waits run on the controller's workers; the state goes Disconnecting, then
// Disconnected with its cause.
class DisconnectFlow {
  public:
    DisconnectFlow(SessionController& session, ConnectionStatus& status, Heartbeat& heartbeat,
                   ReconnectFlow& reconnect, TokenHolder& token);

    // The user's disconnect: an action of its own, unless another runs.
    void disconnect_by_user();
    // Stops a re-connect, ends the session and takes the tunnel down on a worker, and lifts the
    // kill switch's block unless the connection was lost (cause Lost); then the tray follows,
    // the desktop is told, the list is reloaded and the selection cleared, the state becomes
    // Disconnected with cause, and then runs, on the UI thread.
    void disconnect_then(DisconnectCause cause, std::function<void()> then);
    // Disconnects when connected, ends all of the account's sessions, forgets the token; then
    // the controller's signedOut.
    void log_out();
    // The control plane no longer knows the session: disconnect, saying so.
    void end_unknown_session();
    // Disconnects when a tunnel is held, else lifts a lost connection's block when one stands;
    // then runs then.
    void end_connection_then(std::function<void()> then);

  private:
    void take_down(DisconnectCause cause, std::function<void()> then);

    SessionController& session_;
    ConnectionStatus& status_;
    Heartbeat& heartbeat_;
    ReconnectFlow& reconnect_;
    TokenHolder& token_;
};
