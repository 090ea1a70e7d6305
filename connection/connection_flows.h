#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "base/palette.h"
#include "controlplane/records.h"
#include "tunnel/tool_env.h"

class SessionController;

// What the flows take from the program at the moment they start a step: the tunnel tools, where
// tunnel configurations go, and how the heartbeat paces itself.
struct ConnectionSetup {
    TunnelEnv tunnel;
    std::optional<std::string> wg_path;
    std::string config_dir;
    int heartbeat_step_ms = 1000;
    int heartbeat_steps = 30;
};

// Continues a flow with a step the screens own (a dialog, a list reload): calls then on the UI
// thread once the step allows the flow to go on.
using ScreenStep = std::function<void(std::function<void()> then)>;

// Connect, quick connect, disconnect, sign-out and the heartbeat, without widgets: every wait
// runs on the session controller's workers, and what the user should see comes out as signals,
// emitted on the UI thread in the order the screen shows it.
class ConnectionFlows : public QObject {
    Q_OBJECT

  public:
    explicit ConnectionFlows(SessionController& session) : session_(session) {}

    // Set by the program's owner before the first flow starts; called on the UI thread only.
    std::function<ConnectionSetup()> setup = [] { return ConnectionSetup{}; };
    ScreenStep install_step = [](std::function<void()> then) { then(); };
    ScreenStep reload_list = [](std::function<void()> then) { then(); };

    // The action button: disconnects when connected, else the install step, then the connect.
    void connect_selected();
    // The manual connect to the selected provider once the install step has passed.
    void connect_to_selected();
    void connect_to(const ProviderRecord& provider);
    // Asks the control plane to pick a provider (after the install step).
    void quick_connect();
    // A quick-connect reply on the screen: a refusal, or the session brought up.
    void handle_quick_connect(long status, const std::string& body);
    void disconnect();
    // Disconnects, then calls then on the UI thread once the whole disconnect has run.
    void disconnect_then(std::function<void()> then);
    void logout();
    // Ends a granted session that cannot be used, then shows failure in red; ends the action.
    void end_unusable_session(const SessionRecord& granted, const QString& failure);
    void start_heartbeat();
    void stop_heartbeat();
    // The control plane no longer knows the session: disconnect and say so.
    void handle_session_invalid();

  signals:
    // The status line: text in the palette colour.
    void statusChanged(const QString& text, ColourRole colour);
    // The status line shows failure in red and the detail line says why.
    void failureShown(const QString& failure, const std::string& reason);
    // The status card in its connected form, with the detail line.
    void connectedShown(const QString& detail);
    // The status card in its disconnected form; the selection has been cleared.
    void disconnectedShown();
    // Whether a tunnel is up has changed; the tray follows.
    void trayChanged();
    // A desktop notification.
    void notified(const QString& message);
    // Sign-out is complete; the sign-in screen follows.
    void signedOut();

  private:
    using Stale = std::function<bool()>;
    void bring_session_up(const std::string& provider_id, const SessionRecord& granted, Stale stale,
                          std::function<void()> up);
    void request_quick_connect();
    // The action is over: its controls come back, unless quit has begun and keeps them off.
    void end_action();

    SessionController& session_;
};
