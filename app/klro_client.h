#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/klro_window.h"
#include "base/palette.h"
#include "connection/session_controller.h"
#include "controlplane/control_plane.h"
#include "controlplane/records.h"
#include "desktop/tray.h"
#include "desktop/tray_check.h"
#include "tunnel/install_wireguard.h"
#include "tunnel/tool_env.h"
#include "ui/login_screen.h"
#include "ui/register_screen.h"

class QWidget;
class MainScreen;
struct AuthOutcome;
struct ProviderListUpdate;

// What the client asks of the world beyond its window; tests replace pieces of it.
struct ClientEnv {
    TunnelEnv tunnel = system_tunnel_env();
    QStringList arguments;  // the command line, program name first
    bool image_support = true;
    TrayCheck tray_support = true;
    // The WireGuard installation's machine steps, given the CA bundle and the presence test.
    std::function<InstallSteps(std::string ca_bundle, std::function<bool()> installed)>
        install_steps = system_install_steps;
    // --- the control plane: its addresses and trust (the installer download trusts the same CA
    // bundle), and the client that calls it; without one, the client is HTTPS over planes
    PlaneConfig planes = plane_config_from_environment();
    std::shared_ptr<ControlPlane> control_plane;
};

// env's control plane, or the HTTPS client over env.planes when it names none.
std::shared_ptr<ControlPlane> control_plane_of(const ClientEnv& env);

// The client window object: owns the main window, the palette, the session controller and the
// screens' state. Its methods live beside the subsystem they belong to; each wait they start
// runs on the controller's worker threads and comes back to them on the UI thread.
class KLROClient {
  public:
    explicit KLROClient(ClientEnv env = {});
    ~KLROClient();
    KLROClient(const KLROClient&) = delete;
    KLROClient& operator=(const KLROClient&) = delete;

    // --- window and lifecycle (app/)
    void clear();
    // clear(), fixed window size, and a fresh page widget on bg filling the window.
    QWidget* begin_screen(int width, int height);
    void on_close();
    void _quit_app();
    // The rest of quit once no session is left: the control plane, the tray, the event loop.
    void finish_quit();
    void _handle_protocol_uri(const std::string& link);
    int run();
    // Runs f on the UI thread after delay_ms; callable from any thread.
    void schedule_on_ui(int delay_ms, std::function<void()> f);

    // --- sign-in and account creation (app/client_sign_in.cpp)
    void show_login();
    void show_register();
    // SIGN IN or CREATE ACCOUNT on the screen shown, as the user pressed it.
    void do_login();
    void do_register();
    // A created account: a box that says so, then the main screen when the reply signed the
    // user in, or the sign-in screen.
    void show_account_outcome(const AuthOutcome& outcome);
    // The screens while shown, else nullptr.
    LoginScreen* login_screen() const { return login_screen_; }
    RegisterScreen* register_screen() const { return register_screen_; }

    // --- main screen and exit-node list (ui/)
    void show_main();
    void load_user_stats();
    void on_search_focus_in();
    void on_search_focus_out();
    void _auto_refresh();
    void _do_refresh();
    void _on_list_mousewheel(int delta);
    void apply_filter();
    // A fetched list on the screen: kept, filtered and drawn, or "Load failed" and the log.
    void show_provider_load(ProviderListUpdate& update);
    // The search as typed, lower-cased; the placeholder counts as none.
    QString current_search() const;
    // Logs the filter, the search and how many rows are shown.
    void log_shown();
    void load_providers();
    // Loads the list, then calls then on the UI thread once it is shown (or failed).
    void load_providers_then(std::function<void()> then);
    void render_providers();
    void select_provider(int index);
    void show_stats_chart(const std::string& kind);
    void show_provider_details(int index);
    // Sets main_st's text and colour (palette key); a failure reason still on the detail line
    // gives way to the detail the card had before it.
    void set_main_status(const QString& text, ColourRole colour);
    // main_st shows failure in red and the detail line says why, until the next status.
    void show_main_failure(const QString& failure, const std::string& reason);
    // The main screen while it is shown, else nullptr.
    MainScreen* main_screen() const;
    // The main screen in the window and wired, before it is shown or loads anything.
    MainScreen& build_main_screen();

    // --- connection: thin calls into the session controller's flows (app/client_connection.cpp)
    void connect_selected();
    // The manual connect once the install step has passed.
    void connect_to_selected();
    void disconnect();
    // Disconnects, then calls then on the UI thread once the whole disconnect has run.
    void disconnect_then(std::function<void()> then);
    void logout();
    void _tray_smart_connect();
    void _handle_smart_connect(long status, const std::string& body);
    // Ends a granted session that cannot be used, then shows failure in red; ends the action.
    void end_unusable_session(const SessionRecord& granted, const QString& failure);
    void start_heartbeat();
    void stop_heartbeat();
    void handle_session_invalid();

    // --- tunnel (app/client_tunnel.cpp)
    void _force_cleanup_wireguard();
    // The install step before a connect: when the WireGuard service manager is missing, offers
    // its installation with dialogs over the main window, and calls then on the UI thread when
    // the connect may go on; a successful installation makes the service manager the tunnel
    // tool. Busy while it runs.
    void run_install_step(std::function<void()> then);

    // --- desktop (desktop/)
    void _setup_tray();
    void _update_tray_icon();
    void _tray_show();
    void _restore_window();
    void _tray_connect();
    void _tray_disconnect();
    void _tray_quit();
    // Removes the tray icon at quit; failures are ignored.
    void stop_tray();
    // A desktop notification titled "Kolra" when the tray icon exists; failures are ignored.
    void tray_notify(const QString& message);
    void show_settings();

    // --- state: the session controller owns the session; these name its members
    ClientEnv env;
    QPointer<KLROWindow> root;
    const Palette C{};
    std::unique_ptr<SessionController> session_owner =
        std::make_unique<SessionController>(control_plane_of(env));
    SessionController& session = *session_owner;
    TokenHolder& token = session.token;
    std::optional<std::string>& username = session.username;
    std::optional<SessionRecord>& current_session = session.current_session;
    std::atomic<bool>& connected = session.connected;
    std::atomic<bool>& heartbeat_running = session.heartbeat_running;
    std::atomic<unsigned>& heartbeat_generation = session.heartbeat_generation;
    std::optional<unsigned>& heartbeat_thread = session.heartbeat_thread;
    ProviderRows& providers = session.providers;
    ProviderRows& filtered_providers = session.filtered_providers;
    std::optional<int>& selected_idx = session.selected_idx;
    json settings;
    bool _start_minimized = false;
    std::optional<std::string> wg_path;
    std::string config_dir;
    std::optional<std::string>& config_path = session.config_path;

    // --- whether the main screen is the one shown
    bool main_shown = false;

    // --- timing; tests shorten these
    int refresh_period_ms = 15000;
    bool refresh_timer_running = false;
    int quick_connect_delay_ms = 1000;
    int auto_connect_delay_ms = 1500;

    // Worker threads still running; the controller joins them when it is destroyed.
    std::atomic<int>& background_threads = session.background_threads;

    // --- desktop: the tray icon and its menu; these name the tray's members
    std::unique_ptr<Tray> tray = std::make_unique<Tray>(session, env.image_support);
    std::atomic<TrayIcon*>& tray_icon = tray->icon;
    TrayIconFactory& tray_factory = tray->factory;

    // --- connection: the heartbeat waits heartbeat_steps steps of heartbeat_step_ms between
    // beats; tests shorten them
    int heartbeat_step_ms = 1000;
    int heartbeat_steps = 30;

  private:
    // --- connection: hands the flows what they take from the client and routes their signals
    void wire_connection_flows();

    void set_window_icon();
    void schedule_startup_timers();
    void connect_tray();
    // Gives page, a child of root, the window's background; before its children are polished,
    // which a style set later would do again.
    void style_page(QWidget* page);
    // Styles page, a child of root made after clear(), to fill the window.
    void place_page(QWidget* page);

    // --- sign-in and account creation
    // A granted sign-in or a created account moves on to the next screen.
    void wire_sign_in();
    QPointer<LoginScreen> login_screen_;
    QPointer<RegisterScreen> register_screen_;

    std::unique_ptr<QObject> ui_context_;
    // --- main screen
    void wire_main_screen(MainScreen& screen);
    // An empty main screen in the window, hidden, with the page's style.
    MainScreen* start_main_screen();
    // Starts building the main screen, hidden, while a sign-in or a new account is on its way.
    void prepare_main();
    QPointer<MainScreen> main_screen_;
    QPointer<MainScreen> prepared_main_;
};

// The client of this process, or nullptr (for the signal path and background threads).
KLROClient* current_client();
