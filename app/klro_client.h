#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/klro_window.h"
#include "base/clock.h"
#include "base/palette.h"
#include "connection/tunnel_health.h"
#include "controlplane/control_plane.h"
#include "controlplane/provider_rows.h"
#include "controlplane/records.h"
#include "desktop/desktop_notifier.h"
#include "desktop/install_step.h"
#include "desktop/qt_tray_icon.h"
#include "desktop/tray_check.h"
#include "tunnel/tool_env.h"

class LinkHandler;
class LoginScreen;
class MainScreen;
class QObject;
class RegisterScreen;
class SessionController;
class SignInStore;
class Tray;
class TrayIcon;
struct AuthOutcome;

// What the client asks of the world beyond its window; tests replace pieces of it.
struct ClientEnv {
    TunnelEnv tunnel = client_tunnel_env();
    QStringList arguments;  // the command line, program name first
    bool image_support = true;
    TrayCheck tray_support = true;
    // Makes the tray icon; the offscreen platform of the tests has no system tray.
    TrayIconFactory tray_factory = make_system_tray_icon;
    // The desktop's notification service, or none (the tray's balloon tells instead).
    std::function<std::unique_ptr<DesktopNotifier>()> desktop_notifier = make_desktop_notifier;
    InstallStepsMaker install_steps = system_install_steps;
    // --- the control plane: its addresses and trust (the installer download trusts the same CA
    // bundle), and the client that calls it; without one, the client is HTTPS over planes
    PlaneConfig planes = plane_config_from_environment();
    std::shared_ptr<ControlPlane> control_plane;
    // What every wait and timer reads.
    std::shared_ptr<Clock> clock = system_clock();
    // When a connected tunnel counts as lost; tests on real WireGuard shorten them.
    HealthLimits health;
    // Where the sign-in is kept between runs: the process's one store, made after the
    // application object (the desktop's keyring); without one nothing is kept.
    SignInStore* sign_in_store = nullptr;
};

// The client window object, one per process: builds the main window, the session controller,
// the screens and the tray and wires them. Its methods are the client's operations, each a thin
// call into the controller, the window or a screen; its fields are read-only views of the
// controller's state and its own. Screens and the tray follow the controller's signals
// themselves.
class KLROClient {
  public:
    explicit KLROClient(ClientEnv env = {});
    ~KLROClient();
    KLROClient(const KLROClient&) = delete;
    KLROClient& operator=(const KLROClient&) = delete;

    // --- window and lifecycle
    void clear();
    void on_close();
    void _quit_app();
    void _handle_protocol_uri(const std::string& link);
    int run();
    // Runs f on the UI thread after delay_ms on the clock; callable from any thread.
    void schedule_on_ui(int delay_ms, std::function<void()> f);

    // --- sign-in and account creation
    void show_login();
    void show_register();
    void do_login();
    void do_register();

    // --- main screen, exit-node list, pop-ups
    void show_main();
    void load_user_stats();
    void on_search_focus_in();
    void on_search_focus_out();
    void _auto_refresh();
    void _do_refresh();
    void _on_list_mousewheel(int delta);
    void apply_filter();
    void load_providers();
    void render_providers();
    void select_provider(int index);
    void show_stats_chart(const std::string& kind);
    void show_provider_details(int index);

    // --- connection and heartbeat
    void connect_selected();
    void disconnect();
    void logout();
    void _tray_smart_connect();
    void _handle_smart_connect(long status, const std::string& body);
    void start_heartbeat();
    void stop_heartbeat();
    void handle_session_invalid();

    // --- tunnel clean-up
    void _force_cleanup_wireguard();

    // --- tray and settings
    void _setup_tray();
    void _update_tray_icon();
    void _tray_show();
    void _restore_window();
    void _tray_connect();
    void _tray_disconnect();
    void _tray_quit();
    void show_settings();

    // --- state, read-only
    KLROWindow* root() const { return root_.data(); }
    const Palette C{};
    std::optional<std::string> token() const;
    const std::optional<std::string>& username() const;
    const std::optional<SessionRecord>& current_session() const;
    bool connected() const;
    std::optional<unsigned> heartbeat_thread() const;
    bool heartbeat_running() const;
    const ProviderRows& providers() const;
    const ProviderRows& filtered_providers() const;
    std::optional<int> selected_idx() const;
    const json& settings() const { return settings_; }
    TrayIcon* tray_icon() const;
    bool _start_minimized() const { return start_minimized_; }
    const std::optional<std::string>& wg_path() const;
    const std::string& config_dir() const;
    const std::optional<std::string>& config_path() const;
    // The screen shown, with the widgets its fields name, or nullptr.
    LoginScreen* login_screen() const;
    RegisterScreen* register_screen() const;
    MainScreen* main_screen() const;

  private:
    friend SessionController& session_of(KLROClient& client);

    void wire_session();
    void wire_window();
    void schedule_startup_timers();
    // The start-up sweep of what earlier runs left behind, off the UI thread.
    void sweep_at_start(const std::optional<std::string>& wg_path, const std::string& config_dir);
    // A sign-in or a new account is on its way: the main screen is built unseen meanwhile.
    void prepare_main();
    MainScreen* main_screen_for_show();
    void wire_main_screen(MainScreen& screen);
    void show_account_outcome(const AuthOutcome& outcome);
    void apply_settings();
    void finish_quit();
    // "Auto-connect on launch": quick connect, once the start's kept sign-in is held.
    void auto_connect();

    ClientEnv env_;
    std::unique_ptr<QObject> ui_context_;
    std::unique_ptr<SessionController> session_;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<LinkHandler> links_;
    QPointer<KLROWindow> root_;
    json settings_;
    bool start_minimized_ = false;
    QPointer<LoginScreen> login_screen_;
    QPointer<RegisterScreen> register_screen_;
    QPointer<MainScreen> main_screen_;
    QPointer<MainScreen> prepared_main_;
};

// The client of this process, or nullptr (for the signal path and background threads).
KLROClient* current_client();
