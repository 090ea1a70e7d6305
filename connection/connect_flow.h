#pragma once

#include <functional>
#include <memory>
#include <string>

#include "connection/connection_state.h"
#include "controlplane/records.h"

class ConnectionStatus;
class Heartbeat;
class SessionController;
class Wake;

// Manual and quick connect, without widgets: every wait runs on the controller's workers, and
// the connection's state tells what came of it, Connecting first, then Connected or Failed.
class ConnectFlow {
  public:
    ConnectFlow(SessionController& session, ConnectionStatus& status, Heartbeat& heartbeat);

    // The install step, then a session for the selected exit node and its tunnel.
    void connect_manually();
    // The install step, then a session on the node the control plane picks.
    void connect_quickly();
    // A quick-connect reply: a refusal, or the session brought up.
    void take_quick_reply(long status, const std::string& body);
    // The install step ended without WireGuard (declined, or failed): the connect stops in
    // Failed, saying so, and the log says why.
    void stop_without_wireguard();
    // Ends the wait for the first handshake of the tunnel under way (quit).
    void cancel();

  private:
    using Stale = std::function<bool()>;
    void connect_to_selected();
    void connect_to(const ProviderRecord& provider);
    void request_quick_connect();
    // Writes the configuration, makes the kill switch's block and brings the tunnel up on a
    // worker, then connects to node once its first handshake has completed. A configuration
    // refused or not written, a block or tunnel that cannot be made, or an exit node that does
    // not answer ends in Failed and the granted session is ended; a result that has become stale
    // on arrival takes the tunnel down again and ends the session.
    void bring_session_up(const std::string& provider_id, const SessionRecord& granted,
                          ConnectedNode node, Stale stale);
    void come_up(const ConnectedNode& node);
    // Ends a granted session that cannot be used, then fails with failure.
    void end_unusable_session(const SessionRecord& granted, ConnectionFailure failure);
    // Failed with failure; a refused token (Expired) ends the sign-in instead.
    void fail(ConnectionFailure failure);
    // A connect whose result was dropped (quit, sign-out, another account) leaves Connecting.
    void abandon(unsigned attempt);

    SessionController& session_;
    ConnectionStatus& status_;
    Heartbeat& heartbeat_;
    unsigned attempts_ = 0;  // connects begun, so that a dropped reply knows whether it was last
    std::shared_ptr<Wake> cancel_;  // ends the current attempt's wait for its first handshake
};
