#include "app/klro_client.h"

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app_style.h"
#include "app/first_frame.h"
#include "app/instance_hook.h"
#include "base/private_dir.h"
#include "base/work_dir.h"
#include "connection/connection_steps.h"
#include "controlplane/https_control_plane.h"
#include "desktop/setting_keys.h"
#include "desktop/settings_file.h"
#include "tunnel/sweeps.h"
#include "tunnel/wg_tools.h"
#include "ui/main_screen.h"

namespace {

KLROClient* the_client = nullptr;

}  // namespace

KLROClient* current_client() {
    return the_client;
}

std::shared_ptr<ControlPlane> control_plane_of(const ClientEnv& env) {
    if (env.control_plane) return env.control_plane;
    return std::make_shared<HttpsControlPlane>(env.planes);
}

KLROClient::KLROClient(ClientEnv client_env)
    : env(std::move(client_env)), ui_context_(std::make_unique<QObject>()) {
    the_client = this;
    Q_INIT_RESOURCE(assets);
    wire_connection_flows();
    apply_application_style(C);
    root = new KLROWindow();
    root->setWindowTitle("Kolra");
    // The icon is read from its file and decoded, which the first frame does not wait for.
    after_first_frame(root, [this] { set_window_icon(); });
    root->setFixedSize(580, 550);
    root->setStyleSheet(QString("KLROWindow { background: %1; }").arg(C["bg"]));
    root->setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    settings = load_settings();
    _start_minimized = env.arguments.mid(1).contains("--minimized");
    _force_cleanup_wireguard();
    wg_path = select_tunnel_tool(env.tunnel);
    // Native separators: on Windows the path is handed to wireguard.exe as it stands.
    const std::string work = ensure_work_dir().value_or(work_dir());
    config_dir =
        QDir::toNativeSeparators(QDir(QString::fromStdString(work)).filePath("qovn")).toStdString();
    ensure_private_dir(config_dir);
    sweep_stale_tunnels(env.tunnel, wg_path, config_dir);
    sweep_shared_temp_leftovers(env.tunnel, wg_path);
    wire_sign_in();
    show_login();
    connect_tray();
    root->on_close_request = [this] { on_close(); };
    schedule_startup_timers();
    root->show();
}

KLROClient::~KLROClient() {
    // The widgets still read the session while they go; the controller then joins its workers.
    delete root.data();
    session_owner.reset();
    ui_context_.reset();
    if (the_client == this) the_client = nullptr;
}

void KLROClient::schedule_startup_timers() {
    const QString link = first_link_argument(env.arguments);
    if (!link.isEmpty()) {
        schedule_on_ui(500, [this, link = link.toStdString()] { _handle_protocol_uri(link); });
    }
    if (env.image_support) schedule_on_ui(100, [this] { _setup_tray(); });
    if (_start_minimized) {
        schedule_on_ui(200, [this] {
            if (root) root->hide();
        });
    }
}

void KLROClient::schedule_on_ui(int delay_ms, std::function<void()> f) {
    QObject* context = ui_context_.get();
    if (QThread::currentThread() == context->thread()) {
        QTimer::singleShot(delay_ms, context, std::move(f));
        return;
    }
    QMetaObject::invokeMethod(
        context,
        [context, delay_ms, f = std::move(f)]() mutable {
            QTimer::singleShot(delay_ms, context, std::move(f));
        },
        Qt::QueuedConnection);
}

void KLROClient::clear() {
    if (!root) return;
    main_shown = false;
    const auto children = root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (child == prepared_main_.data()) continue;
        // A screen on its way out follows the session no longer.
        QObject::disconnect(session_owner.get(), nullptr, child, nullptr);
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
}

QWidget* KLROClient::begin_screen(int width, int height) {
    clear();
    root->setFixedSize(width, height);
    auto* page = new QWidget(root);
    place_page(page);
    return page;
}

void KLROClient::style_page(QWidget* page) {
    if (page->objectName() == "page") return;
    page->setObjectName("page");
    page->setAttribute(Qt::WA_StyledBackground, true);
    page->setStyleSheet(QString("QWidget#page { background: %1; }").arg(C["bg"]));
}

void KLROClient::place_page(QWidget* page) {
    style_page(page);
    root->layout()->addWidget(page);
    // A page shown before it joined the layout gets its place now, as one shown after would.
    root->layout()->activate();
}

void KLROClient::on_close() {
    const bool hide_to_tray = setting_on(settings, Setting::MinimizeToTray);
    if (hide_to_tray && tray_icon.load() && env.tray_support()) {
        root->hide();
        return;
    }
    _quit_app();
}

// Quit waits for the action in flight, ends the session and takes the tunnel down, tells the
// control plane, and ends the event loop once no reply is still on its way. A reply that
// arrives meanwhile is not applied; a session it granted is ended.
void KLROClient::_quit_app() {
    if (session.quitting.exchange(true)) return;
    session.set_busy(true);
    session.when_idle([this] {
        if (connected) {
            disconnect_then([this] { finish_quit(); });
        } else {
            finish_quit();
        }
    });
}

void KLROClient::finish_quit() {
    session.run<bool>({[held = token.get(), plane = session.plane()] {
                           end_all_sessions(*plane, held);
                           return true;
                       },
                       [this](bool&) {
                           stop_tray();
                           if (root) {
                               root->hide();
                               root->deleteLater();
                           }
                           session.when_idle([] { QCoreApplication::quit(); });
                       }});
}

int KLROClient::run() {
    if (setting_on(settings, Setting::AutoConnect) && token.held() && !connected) {
        schedule_on_ui(auto_connect_delay_ms, [this] { _tray_smart_connect(); });
    }
    QApplication::setQuitOnLastWindowClosed(false);
    return QApplication::exec();
}
