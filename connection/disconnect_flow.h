#pragma once

#include <functional>

#include "connection/connection_state.h"

class ConnectionStatus;
class Heartbeat;
class SessionController;
class TokenHolder;

// Disconnect, sign-out and the end of a session the control plane no longer knows, without
// widgets: the waits run on the controller's workers; the state goes Disconnecting, then
// Disconnected with its cause.
class DisconnectFlow {
  public:
    DisconnectFlow(SessionController& session, ConnectionStatus& status, Heartbeat& heartbeat,
                   TokenHolder& token);

    // The user's disconnect: an action of its own, unless another runs.
    void disconnect_by_user();
    // Ends the session and takes the tunnel down on a worker; then the tray follows, the desktop
    // is told, the list is reloaded and the selection cleared, the state becomes Disconnected
    // with cause, and then runs, on the UI thread.
    void disconnect_then(DisconnectCause cause, std::function<void()> then);
    // Disconnects when connected, ends all of the account's sessions, forgets the token; then
    // the controller's signedOut.
    void log_out();
    // The control plane no longer knows the session: disconnect, saying so.
    void end_unknown_session();

  private:
    SessionController& session_;
    ConnectionStatus& status_;
    Heartbeat& heartbeat_;
    TokenHolder& token_;
};
