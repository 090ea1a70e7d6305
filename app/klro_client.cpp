/*
 * Builds the client from a window, a session controller, a tray and a link handler, and joins
 * them. Requests from screens and the tray menu become calls into the controller, and the
 * controller's signals come back here to choose the next screen. The sign-in, account and main
 * screens are each put up after clear() has emptied the window, with a main screen prepared in
 * advance spared. Delayed work runs through schedule_on_ui with ui_context_ as its receiver. The
 * constructor connects the signals before it asks for the kept sign-in, and the destructor takes
 * the parts down in a fixed order.
 */
#include "app/klro_client.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

#include <vector>

#include "app/app_style.h"
#include "app/first_frame.h"
#include "app/instance_hook.h"
#include "app/klro_client_testing.h"
#include "app/link_handler.h"
#include "app/window_icon.h"
#include "base/debug_log.h"
#include "base/paths.h"
#include "base/private_dir.h"
#include "base/work_dir.h"
#include "connection/account_requests.h"
#include "connection/auth_reply.h"
#include "connection/connection_status.h"
#include "connection/exit_node_list.h"
#include "connection/heartbeat.h"
#include "connection/refresh_timer.h"
#include "connection/session_controller.h"
#include "connection/usage_figures.h"
#include "controlplane/https_control_plane.h"
#include "desktop/setting_keys.h"
#include "desktop/settings_dialog.h"
#include "desktop/settings_file.h"
#include "desktop/tray.h"
#include "tunnel/sweeps.h"
#include "tunnel/wg_tools.h"
#include "ui/login_screen.h"
#include "ui/main_screen.h"
#include "ui/popups.h"
#include "ui/provider_list_view.h"
#include "ui/register_screen.h"
#include "ui/search_bar.h"

namespace {

KLROClient* the_client = nullptr;

// When the kept sign-in is read if the window has painted no frame by then.
constexpr int KEYRING_READ_AT_LATEST_MS = 1000;

// env's control plane, or the HTTPS client over env.planes when it names none.
std::shared_ptr<ControlPlane> control_plane_of(const ClientEnv& env) {
    // A given control plane replaces only the caller: env.planes still supplies the kill switch's
    // hosts and the install step's CA bundle.
    if (env.control_plane) return env.control_plane;
    return std::make_shared<HttpsControlPlane>(env.planes);
}

// The hosts of the control planes' base URLs, which the kill switch's block lets through.
std::vector<std::string> plane_hosts(const PlaneConfig& planes) {
    // A base with scheme, host, port and path yields the host alone. A bare host name without a
    // scheme parses as a path, so host() is empty and the entry is left out.
    std::vector<std::string> hosts;
    for (const std::string& base : planes.planes) {
        const QString host = QUrl(QString::fromStdString(base)).host();
        if (!host.isEmpty()) hosts.push_back(host.toStdString());
    }
    return hosts;
}

// The work directory joined with qovn, with native separators: on Windows the path is handed to
// wireguard.exe as it stands.
std::string config_dir_in(const std::string& work) {
    // For example, C:/data/work becomes C:\data\work\qovn on Windows, while on Linux /data/work
    // becomes /data/work/qovn.
    return QDir::toNativeSeparators(QDir(QString::fromStdString(work)).filePath("qovn"))
        .toStdString();
}

}  // namespace

KLROClient* current_client() {
    return the_client;
}

SessionController& session_of(KLROClient& client) {
    return *client.session_;
}

// env_ is declared first in the class, so the later initialisers can read it. The tray and the
// link handler take a reference to *session_, so the controller has to be made before them.
KLROClient::KLROClient(ClientEnv client_env)
    : env_(std::move(client_env)),
      ui_context_(std::make_unique<QObject>()),
      session_(std::make_unique<SessionController>(control_plane_of(env_), env_.clock)),
      tray_(std::make_unique<Tray>(*session_, env_.image_support, env_.tray_factory,
                                   env_.desktop_notifier ? env_.desktop_notifier() : nullptr)),
      links_(std::make_unique<LinkHandler>(*this, *session_)) {
    // Set before the rest of the body, so current_client() already answers while the parts are put
    // together; root_ is still null until the window is made.
    the_client = this;
    // Qt needs this call when the resources are linked from a static library, where they would not
    // register themselves.
    Q_INIT_RESOURCE(assets);
    apply_application_style(C);
    root_ = new KLROWindow(C);
    // The icon is read from its file and decoded, which the first frame does not wait for.
    after_first_frame(root_, [this] { set_window_icon(*root_); });
    // Read before set_tunnel below, which takes the kill switch's setting from it.
    settings_ = load_settings();
    // mid(1) skips the program name, so only a real argument counts; an empty list stays empty.
    start_minimized_ = env_.arguments.mid(1).contains("--minimized");
    const std::optional<std::string> wg_path = select_tunnel_tool(env_.tunnel);
    // When ensure_work_dir() gives no value, the path from work_dir() is used instead, so
    // config_dir is set either way.
    const std::string config_dir = config_dir_in(ensure_work_dir().value_or(work_dir()));
    ensure_private_dir(config_dir);
    sweep_at_start(wg_path, config_dir);
    session_->set_tunnel({env_.tunnel, wg_path, config_dir, plane_hosts(env_.planes),
                          setting_on(settings_, Setting::KillSwitch)});
    session_->set_health_limits(env_.health);
    session_->set_install_step(
        wireguard_install_step(*session_, env_.install_steps, env_.planes.ca_bundle, root_));
    session_->set_sign_in_store(env_.sign_in_store);
    // Connected before resume_kept_sign_in is called, so that the signInResumed it can lead to
    // finds show_main waiting.
    wire_session();
    wire_window();
    // The start shows the sign-in screen first, even if a sign-in was kept; signInResumed then
    // replaces it with the main screen.
    show_login();
    // The keyring's first read goes over the session bus, which it may even launch: the first
    // frame does not wait for it.
    session_->resume_kept_sign_in([this](std::function<void()> read) {
        // A window hidden early by --minimized may paint no frame at all. The limit of 1000 ms
        // still starts the read, and the command line's link and auto-connect wait for its result.
        after_first_frame_or_timeout(root_, KEYRING_READ_AT_LATEST_MS, std::move(read));
    });
    schedule_startup_timers();
    root_->show();
}

KLROClient::~KLROClient() {
    // The widgets and the tray still read the session while they go; the controller then joins
    // its workers.
    delete root_.data();
    // The tray and the link handler refer to the controller and go before it. schedule_on_ui may
    // be called from other threads and hands out ui_context_, so the context stays until the
    // controller has joined its workers.
    tray_.reset();
    links_.reset();
    session_.reset();
    ui_context_.reset();
    // If another client has been made since, the entry is that one's and stays.
    if (the_client == this) the_client = nullptr;
}

void KLROClient::wire_session() {
    // As the context of these connections, the object ends them when it is destroyed and has their
    // slots run on its own thread.
    QObject* context = ui_context_.get();
    QObject::connect(session_.get(), &SessionController::signInFinished, context,
                     [this](const AuthOutcome& outcome) {
                         // A refused sign-in changes no screen here, and a main screen already
                         // prepared stays for the next attempt.
                         if (granted(outcome)) show_main();
                     });
    QObject::connect(session_.get(), &SessionController::accountFinished, context,
                     [this](const AuthOutcome& outcome) { show_account_outcome(outcome); });
    QObject::connect(session_.get(), &SessionController::signedOut, context,
                     [this] { show_login(); });
    QObject::connect(session_.get(), &SessionController::sessionExpired, context, [this] {
        // The message goes to the new sign-in screen, so show_login() has to come first: it
        // replaces whatever login_screen_ pointed to.
        show_login();
        if (login_screen_) login_screen_->show_session_expired();
    });
    QObject::connect(session_.get(), &SessionController::signInResumed, context,
                     [this] { show_main(); });
}

void KLROClient::wire_window() {
    root_->on_close_request = [this] { on_close(); };
    QObject::connect(root_, &KLROWindow::inViewChanged, ui_context_.get(), [this](bool in_view) {
        session_->refresh_timer().set_window_visible(in_view);
    });
    // The tray is the context of its own connections, so they end with it, before the controller
    // goes.
    Tray* tray = tray_.get();
    QObject::connect(tray, &Tray::showRequested, tray, [this] { _tray_show(); });
    QObject::connect(tray, &Tray::connectRequested, tray, [this] { _tray_connect(); });
    QObject::connect(tray, &Tray::disconnectRequested, tray, [this] { _tray_disconnect(); });
    // Deferred here because show_settings() opens the dialog at once and the main screen calls it
    // directly; the other four choices defer inside their _tray_ methods.
    QObject::connect(tray, &Tray::settingsRequested, tray,
                     [this] { schedule_on_ui(0, [this] { show_settings(); }); });
    QObject::connect(tray, &Tray::quitRequested, tray, [this] { _tray_quit(); });
}

void KLROClient::schedule_startup_timers() {
    const QString link = first_link_argument(env_.arguments);
    // The link is weighed against the sign-in the start takes up, once it is known.
    if (!link.isEmpty()) {
        // Two waits follow each other: 500 ms on the clock, then when_resumed. The inner lambda
        // holds its own copy of the link, since it can outlive the outer one.
        schedule_on_ui(500, [this, link = link.toStdString()] {
            session_->when_resumed([this, link] { _handle_protocol_uri(link); });
        });
    }
    if (env_.image_support) schedule_on_ui(100, [this] { _setup_tray(); });
    // The constructor shows the window in either case; a minimised start hides it at 200 ms, after
    // the tray's set-up, which is due at 100 ms.
    if (start_minimized_) {
        schedule_on_ui(200, [this] {
            if (root_) root_->hide();
        });
    }
}

// --- window and lifecycle

void KLROClient::clear() {
    // Stops the list from counting as shown; show_main() switches this on again once its screen is
    // up.
    session_->refresh_timer().set_list_shown(false);
    // The window deletes its screens only later, so these pointers would not turn null by
    // themselves yet. Clearing them keeps the accessors from returning a screen that is on its way
    // out.
    login_screen_.clear();
    register_screen_.clear();
    main_screen_.clear();
    if (root_) root_->clear(prepared_main_);
}

void KLROClient::on_close() {
    // Hiding needs the setting, an existing icon and a tray that the check reports at this moment.
    // With one of them missing, the user could not get a hidden window back from the tray, so the
    // client quits.
    const bool hide_to_tray = setting_on(settings_, Setting::MinimizeToTray);
    if (hide_to_tray && tray_->icon() && env_.tray_support()) {
        root_->hide();
        return;
    }
    _quit_app();
}

void KLROClient::_quit_app() {
    // The window and the tray stay until the controller calls back; only then does finish_quit()
    // take them down.
    session_->quit([this] { finish_quit(); });
}

void KLROClient::finish_quit() {
    tray_->stop();
    if (root_) {
        // Hidden at once but deleted later, because this can run inside the window's own close
        // event.
        root_->hide();
        root_->deleteLater();
    }
    // The event loop goes on until the controller is idle, so that its remaining work can still
    // end.
    session_->when_idle([] { QCoreApplication::quit(); });
}

void KLROClient::_handle_protocol_uri(const std::string& link) {
    links_->handle(link);
}

int KLROClient::run() {
    // Due a second after the command line's link at 500 ms, and like it held back until the kept
    // sign-in is settled.
    schedule_on_ui(1500, [this] { session_->when_resumed([this] { auto_connect(); }); });
    // The client can live on with its window hidden, so closing the last window must not end the
    // loop; finish_quit() does that.
    QApplication::setQuitOnLastWindowClosed(false);
    return QApplication::exec();
}

void KLROClient::auto_connect() {
    // Checked when the timer has run out, as a link may have connected the client or changed the
    // sign-in by then.
    if (setting_on(settings_, Setting::AutoConnect) && session_->signed_in() && !connected()) {
        _tray_smart_connect();
    }
}

void KLROClient::schedule_on_ui(int delay_ms, std::function<void()> f) {
    // The delay is counted by env_.clock, so a replaced clock also drives the startup timers.
    env_.clock->call_after(std::chrono::milliseconds(delay_ms), ui_context_.get(), std::move(f));
}

// --- sign-in and account creation

void KLROClient::show_login() {
    clear();
    auto* screen = new LoginScreen(*session_, C, root_);
    login_screen_ = screen;
    // Building starts when the request is sent, so the wait for the reply is put to use. The
    // screen is the connection's context, and the connection ends with it.
    QObject::connect(screen, &LoginScreen::signInRequested, screen, [this] { prepare_main(); });
    QObject::connect(screen, &LoginScreen::createAccountRequested, screen,
                     [this] { show_register(); });
    root_->show_screen(screen);
}

void KLROClient::show_register() {
    clear();
    auto* screen = new RegisterScreen(*session_, C, root_);
    register_screen_ = screen;
    QObject::connect(screen, &RegisterScreen::accountRequested, screen, [this] { prepare_main(); });
    QObject::connect(screen, &RegisterScreen::backRequested, screen, [this] { show_login(); });
    root_->show_screen(screen);
}

void KLROClient::do_login() {
    // Does nothing while another screen is shown.
    if (login_screen_) login_screen_->submit();
}

void KLROClient::do_register() {
    if (register_screen_) register_screen_->submit();
}

// A created account: a box that says so, then the main screen when the reply signed the user
// in, or the sign-in screen.
void KLROClient::show_account_outcome(const AuthOutcome& outcome) {
    // A failed attempt leaves the registration screen as it is.
    if (outcome.kind != AuthOutcome::Kind::Success) return;
    if (outcome.token) {
        // information() runs an event loop of its own and returns when the box is closed, so the
        // screen changes only after that.
        QMessageBox::information(root_, "Success", "Account created!");
        show_main();
    } else {
        QMessageBox::information(root_, "Success", "Account created! Please log in.");
        show_login();
    }
}

// --- main screen, exit-node list, pop-ups

void KLROClient::show_main() {
    MainScreen* screen = main_screen_for_show();
    session_->list().reset_view();
    // Has to follow main_screen_for_show(), whose clear() sets the same flag to false.
    session_->refresh_timer().set_list_shown(true);
    screen->list_canvas->setFocus(Qt::OtherFocusReason);
    load_providers();
    _auto_refresh();
    load_user_stats();
}

void KLROClient::prepare_main() {
    // A main screen left from a refused attempt is used again: a second sign-in request builds
    // nothing new.
    if (prepared_main_ || !root_) return;
    prepared_main_ = new MainScreen(*session_, C, root_, MainScreen::InPieces{});
    // Added before the building starts, so that the page's style is set before the pieces that
    // follow are polished.
    root_->add_hidden(prepared_main_);
    prepared_main_->build_in_turns();
}

MainScreen* KLROClient::main_screen_for_show() {
    // Spares prepared_main_, which is taken over below.
    clear();
    MainScreen* screen = prepared_main_
                             ? prepared_main_.data()
                             : new MainScreen(*session_, C, root_, MainScreen::InPieces{});
    // From here it is an ordinary screen. Were the pointer kept, the next clear() would leave this
    // screen in the window and prepare_main() would build no new one.
    prepared_main_.clear();
    // Both ways of getting a screen use InPieces, so either may still have parts to build.
    screen->finish_building();
    // Wired only when it is taken for showing, and so once for each screen, prepared or not.
    wire_main_screen(*screen);
    main_screen_ = screen;
    root_->show_screen(screen);
    return screen;
}

void KLROClient::wire_main_screen(MainScreen& screen) {
    QObject::connect(&screen, &MainScreen::actionRequested, &screen,
                     [this] { connect_selected(); });
    QObject::connect(&screen, &MainScreen::refreshRequested, &screen, [this] { load_providers(); });
    QObject::connect(&screen, &MainScreen::signOutRequested, &screen, [this] { logout(); });
    QObject::connect(&screen, &MainScreen::settingsRequested, &screen, [this] { show_settings(); });
}

void KLROClient::load_user_stats() {
    session_->figures().load();
}

void KLROClient::on_search_focus_in() {
    if (main_screen_) main_screen_->search_bar->focus_entered();
}

void KLROClient::on_search_focus_out() {
    if (main_screen_) main_screen_->search_bar->focus_left();
}

void KLROClient::_auto_refresh() {
    session_->refresh_timer().start();
}

void KLROClient::_do_refresh() {
    session_->refresh_timer().tick();
}

void KLROClient::_on_list_mousewheel(int delta) {
    if (main_screen_) main_screen_->list_canvas->scroll_by_wheel(delta);
}

void KLROClient::apply_filter() {
    session_->list().refilter();
}

void KLROClient::load_providers() {
    session_->reload_list();
}

void KLROClient::render_providers() {
    if (main_screen_) main_screen_->show_rows();
}

void KLROClient::select_provider(int index) {
    session_->list().select(index);
}

void KLROClient::show_stats_chart(const std::string& kind) {
    if (root_) open_stats_chart(C, root_, kind, session_->figures());
}

void KLROClient::show_provider_details(int index) {
    // The index counts the filtered rows, not all providers. With three rows, 0 to 2 open a
    // pop-up, while -1 and 3 do nothing.
    const ProviderRows& rows = filtered_providers();
    if (!root_ || index < 0 || static_cast<size_t>(index) >= rows.size()) return;
    open_provider_details(C, root_, rows[static_cast<size_t>(index)]);
}

// --- connection and heartbeat

void KLROClient::connect_selected() {
    session_->connect_or_disconnect();
}

void KLROClient::disconnect() {
    session_->disconnect_tunnel();
}

void KLROClient::logout() {
    session_->sign_out();
}

void KLROClient::_tray_smart_connect() {
    session_->start_quick_connect();
}

void KLROClient::_handle_smart_connect(long status, const std::string& body) {
    session_->take_quick_connect_reply(status, body);
}

void KLROClient::start_heartbeat() {
    session_->heartbeat().start();
}

void KLROClient::stop_heartbeat() {
    session_->heartbeat().stop();
}

void KLROClient::handle_session_invalid() {
    session_->end_refused_session();
}

// --- tunnel clean-up

void KLROClient::_force_cleanup_wireguard() {
    force_cleanup_wireguard(env_.tunnel);
}

// The sweep's tools run on one of the controller's workers, which it joins before the client and
// its unchanging env_ go; connects wait for the sweep's end.
void KLROClient::sweep_at_start(const std::optional<std::string>& wg_path,
                                const std::string& config_dir) {
    // wg_path and config_dir refer to the constructor's locals, which can be gone while the worker
    // runs, so the lambda copies them.
    session_->sweep_at_start([this, wg_path, config_dir] {
        _force_cleanup_wireguard();
        sweep_stale_tunnels(env_.tunnel, wg_path, config_dir);
        sweep_shared_temp_leftovers(env_.tunnel, wg_path);
    });
}

// --- tray and settings; each choice from the menu only hands its work to the UI thread's next
// turn

void KLROClient::_setup_tray() {
    tray_->set_up(env_.tray_support());
}

void KLROClient::_update_tray_icon() {
    tray_->update();
}

void KLROClient::_tray_show() {
    schedule_on_ui(0, [this] { _restore_window(); });
}

void KLROClient::_restore_window() {
    if (!root_) return;
    root_->show();
    // show() alone leaves a minimised window minimised, so showNormal() follows before the window
    // is raised and activated.
    if (root_->isMinimized()) root_->showNormal();
    root_->raise();
    root_->activateWindow();
}

void KLROClient::_tray_connect() {
    // Does nothing while connected or signed out.
    if (!connected() && session_->signed_in()) schedule_on_ui(0, [this] { _tray_smart_connect(); });
}

void KLROClient::_tray_disconnect() {
    schedule_on_ui(0, [this] { disconnect(); });
}

void KLROClient::_tray_quit() {
    // finish_quit() stops the tray, which should not happen while the tray's own signal is still
    // being handled.
    schedule_on_ui(0, [this] { _quit_app(); });
}

void KLROClient::show_settings() {
    if (!root_) return;
    auto* dialog = new SettingsDialog(*root_, C, settings_);
    QObject::connect(dialog, &SettingsDialog::saved, dialog, [this](const json& saved) {
        // Replaces the settings as a whole. on_close() and auto_connect() read them when they run,
        // so only the kill switch has to be passed on.
        settings_ = saved;
        apply_settings();
    });
    dialog->show();
}

// What the settings drive at once: the kill switch.
void KLROClient::apply_settings() {
    session_->set_kill_switch(setting_on(settings_, Setting::KillSwitch));
}

// --- state

std::optional<std::string> KLROClient::token() const {
    return session_->token();
}

// The reference points into the controller's state; copy the value to keep it beyond the client's
// life or a change of sign-in.
const std::optional<std::string>& KLROClient::username() const {
    return session_->username();
}

const std::optional<SessionRecord>& KLROClient::current_session() const {
    return session_->connection().current_session();
}

bool KLROClient::connected() const {
    return session_->connection().connected();
}

std::optional<unsigned> KLROClient::heartbeat_thread() const {
    return session_->heartbeat().thread();
}

bool KLROClient::heartbeat_running() const {
    return session_->heartbeat().running();
}

const ProviderRows& KLROClient::providers() const {
    return session_->list().providers();
}

const ProviderRows& KLROClient::filtered_providers() const {
    return session_->list().filtered_providers();
}

std::optional<int> KLROClient::selected_idx() const {
    return session_->list().selected_idx();
}

TrayIcon* KLROClient::tray_icon() const {
    return tray_->icon();
}

const std::optional<std::string>& KLROClient::wg_path() const {
    // Holds what the constructor chose with select_tunnel_tool, and is empty when that found no
    // tool.
    return session_->tunnel().wg_path;
}

const std::string& KLROClient::config_dir() const {
    return session_->tunnel().config_dir;
}

const std::optional<std::string>& KLROClient::config_path() const {
    return session_->connection().config_path();
}

LoginScreen* KLROClient::login_screen() const {
    return login_screen_.data();
}

RegisterScreen* KLROClient::register_screen() const {
    return register_screen_.data();
}

MainScreen* KLROClient::main_screen() const {
    // A main screen that is only prepared does not count: it is returned once
    // main_screen_for_show() has taken it over.
    return main_screen_.data();
}
