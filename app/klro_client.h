#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/klro_window.h"
#include "app/palette.h"
#include "controlplane/records.h"
#include "desktop/qt_tray_icon.h"
#include "desktop/tray_icon.h"
#include "tunnel/tool_env.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class ProviderListModel;
class ProviderListView;

// The bearer token, read by background threads while the UI thread writes it.
class TokenHolder {
  public:
    std::optional<std::string> get() const;
    void set(std::optional<std::string> token);
    bool held() const { return held_.load(); }

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> token_;
    std::atomic<bool> held_{false};
};

// What the client asks of the world beyond its window; tests replace pieces of it.
struct ClientEnv {
    TunnelEnv tunnel = system_tunnel_env();
    QStringList arguments;  // the command line, program name first
    bool image_support = true;
    bool tray_support = true;
};

// The client window object: owns the main window, the palette, all session and UI state. Its
// methods live beside the subsystem they belong to.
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
    void _handle_protocol_uri(const std::string& link);
    int run();
    // Runs f on the UI thread after delay_ms; callable from any thread.
    void schedule_on_ui(int delay_ms, std::function<void()> f);
    // Paints the window now, before a blocking wait.
    void repaint_now();

    // --- sign-in and account creation (ui/)
    void show_login();
    void show_register();
    void do_login();
    void do_register();

    // --- main screen and exit-node list (ui/)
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
    // Sets main_st's text and colour (palette key).
    void set_main_status(const QString& text, const char* colour);

    // --- connection (connection/)
    void connect_selected();
    void disconnect();
    void logout();
    void _tray_smart_connect();
    void _handle_smart_connect(long status, const std::string& body);
    void start_heartbeat();
    void stop_heartbeat();
    void handle_session_invalid();

    // --- tunnel (tunnel/)
    void _force_cleanup_wireguard();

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

    // --- state
    ClientEnv env;
    QPointer<KLROWindow> root;
    const Palette C{};
    TokenHolder token;
    std::optional<std::string> username;
    std::optional<SessionRecord> current_session;
    std::atomic<bool> connected{false};
    std::atomic<bool> heartbeat_running{false};
    std::atomic<unsigned> heartbeat_generation{0};
    std::optional<unsigned> heartbeat_thread;  // generation of the loop started last
    std::vector<ProviderRecord> providers;
    std::vector<ProviderRecord> filtered_providers;
    std::optional<int> selected_idx;
    json settings;
    std::atomic<TrayIcon*> tray_icon{nullptr};
    std::unique_ptr<TrayIcon> tray_owner;
    bool _start_minimized = false;
    std::optional<std::string> wg_path;
    std::string config_dir;
    std::optional<std::string> config_path;

    // --- widgets of the screen built last
    QPointer<QLineEdit> e_user, e_pass;
    QPointer<QLabel> status;
    std::map<std::string, QPointer<QLineEdit>> reg;
    QPointer<QCheckBox> terms;
    QPointer<QLabel> reg_status;
    QPointer<QLabel> dl_stat, ul_stat, sess_stat;
    QPointer<QLabel> st_icon, st_lbl, st_info;
    QPointer<QLineEdit> search_entry;
    QString filter_var = "all";
    QPointer<QButtonGroup> filter_group;
    QPointer<QLabel> provider_count;
    QPointer<ProviderListView> list_canvas;
    QPointer<ProviderListModel> rows_model;
    QPointer<QPushButton> act_btn;
    QPointer<QLabel> main_st;
    bool main_shown = false;

    // --- timing; tests shorten these
    int refresh_period_ms = 15000;
    bool refresh_timer_running = false;
    int quick_connect_delay_ms = 1000;
    int auto_connect_delay_ms = 1500;

    // Background threads (heartbeat, quick connect) that may still read this object; the
    // destructor waits for them.
    std::atomic<int> background_threads{0};

    // --- desktop
    // Makes the tray icon; tests put a recording fake here, since the offscreen platform has no
    // system tray.
    TrayIconFactory tray_factory = make_system_tray_icon;

    // --- connection: the heartbeat waits heartbeat_steps steps of heartbeat_step_ms between
    // beats; tests shorten them
    int heartbeat_step_ms = 1000;
    int heartbeat_steps = 30;

  private:
    void set_window_icon();
    void schedule_startup_timers();

    std::unique_ptr<QObject> ui_context_;
};

// The client of this process, or nullptr (for the signal path and background threads).
KLROClient* current_client();
