#include <QApplication>
#include <QImageReader>
#include <QSystemTrayIcon>

#include "app/debug_log.h"
#include "app/elevation.h"
#include "app/instance_hook.h"
#include "app/klro_client.h"
#include "app/paths.h"
#include "app/process_exit.h"
#include "app/protocol_link.h"
#include "desktop/shortcut.h"
#include "desktop/single_instance.h"

namespace {

ClientEnv establish_capabilities(const QApplication& app) {
    ClientEnv env;
    env.arguments = app.arguments();
    const auto formats = QImageReader::supportedImageFormats();
    env.image_support = formats.contains("png") && formats.contains("ico");
    env.tray_support = QSystemTrayIcon::isSystemTrayAvailable();
    return env;
}

}  // namespace

int main(int argc, char** argv) {
    // The application object and the client live until the process ends: the exit hook and
    // abandoned background threads may still use them.
    static int app_argc = argc;
    auto* app = new QApplication(app_argc, argv);
    const ClientEnv env = establish_capabilities(*app);
    wipe_protocol_links(app_argc, argv);
    open_debug_log();
    install_qt_message_handler();
    hide_console_window();
    // Before the exit hook: a start that hands over must not sweep the running client's tunnel.
    SingleInstance instance;
    if (hand_over_to_running_client(instance, env.arguments)) return 0;
    CONTROL_PLANES();
    create_settings_dir();
    install_exit_hook();
    install_signal_handlers();
    if (!run_as_admin()) return 0;
    instance.listen();
    create_desktop_shortcut();
    auto* client = new KLROClient(env);
    follow_later_starts(instance, *client);
    set_signal_quit_action([client] { client->_quit_app(); });
    client->run();
    return 0;
}
