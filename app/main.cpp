#include <QApplication>
#include <QImageReader>
#include <QSystemTrayIcon>

#include "app/bench_hook.h"
#include "app/elevation.h"
#include "app/font_engine.h"
#include "app/instance_hook.h"
#include "app/klro_client.h"
#include "app/process_exit.h"
#include "app/protocol_link.h"
#include "base/debug_log.h"
#include "base/heap.h"
#include "base/paths.h"
#include "desktop/keyring_store.h"
#include "desktop/shortcut.h"
#include "desktop/single_instance.h"

namespace {

bool readable(const QString& resource, const char* format) {
    QImageReader reader(resource, format);
    reader.setAutoDetectImageFormat(false);
    return reader.canRead();
}

// Image support: the embedded images that the window and tray icons are made from can be read.
// Each reader loads only its own format's plugin; listing the supported formats would load
// every image-format plugin before the first frame. The tray check waits until the tray is
// set up.
ClientEnv establish_capabilities(const QApplication& app) {
    ClientEnv env;
    env.arguments = app.arguments();
    env.image_support =
        readable(":/assets/klro_logo.png", "png") && readable(":/assets/klro_icon.ico", "ico");
    env.tray_support = TrayCheck([] { return QSystemTrayIcon::isSystemTrayAvailable(); });
    return env;
}

std::vector<std::string> utf8_arguments(const QStringList& arguments) {
    std::vector<std::string> out;
    for (const QString& argument : arguments) out.push_back(argument.toStdString());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    keep_heap_small();
    // The application object and the client live until the process ends: the exit hook and
    // abandoned background threads may still use them.
    static int app_argc = argc;
    choose_font_engine();
    auto* app = new QApplication(app_argc, argv);
    Q_INIT_RESOURCE(assets);
    ClientEnv env = establish_capabilities(*app);
    wipe_protocol_links(app_argc, argv);
    // Before the log's first line: a SIGTERM from then on waits for the event loop and ends the
    // process as Quit does (a start that hands over returns before the loop, with status 0).
    install_signal_handlers();
    open_debug_log();
    install_qt_message_handler();
    hide_console_window();
    // Before the exit hook: a start that is not the first never sweeps or touches a tunnel.
    SingleInstance instance;
    if (hand_over_to_running_client(instance, env.arguments)) return 0;
    create_settings_dir();
    install_exit_hook();
    if (!run_as_admin(utf8_arguments(env.arguments))) {
        // The elevated copy is the first start now.
        instance.release();
        return 0;
    }
    instance.listen();
    create_desktop_shortcut();
    // The process's one sign-in store, in the desktop's keyring; like the client, it lives on.
    env.sign_in_store = new KeyringStore;
    auto* client = new KLROClient(env);
    follow_later_starts(instance, *client);
    set_signal_quit_action([client] { client->_quit_app(); });
    apply_bench_hook(*client);
    client->run();
    return 0;
}
