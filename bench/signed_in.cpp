// Kolra's client, started as app/main.cpp starts it, that signs itself in through its sign-in
// screen one second after start: the memory rounds of bench/startup.py run it against the
// development control plane. The account comes from KOLRA_BENCH_USER and
// KOLRA_BENCH_PASSWORD, so that the password stays out of the process list.

#include <QApplication>
#include <QImageReader>
#include <QLineEdit>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/bench_hook.h"
#include "app/klro_client.h"
#include "base/debug_log.h"
#include "base/heap.h"
#include "base/paths.h"
#include "ui/login_screen.h"
#include "ui/register_screen.h"

namespace {

bool readable(const QString& resource, const char* format) {
    QImageReader reader(resource, format);
    reader.setAutoDetectImageFormat(false);
    return reader.canRead();
}

void sign_in(KLROClient& client) {
    if (!client.login_screen()) return;
    client.login_screen()->e_user->setText(qEnvironmentVariable("KOLRA_BENCH_USER"));
    client.login_screen()->e_pass->setText(qEnvironmentVariable("KOLRA_BENCH_PASSWORD"));
    client.do_login();
}

}  // namespace

int main(int argc, char** argv) {
    keep_heap_small();
    static int app_argc = argc;
    auto* app = new QApplication(app_argc, argv);
    Q_INIT_RESOURCE(assets);
    ClientEnv env;
    env.arguments = app->arguments();
    env.image_support =
        readable(":/assets/klro_logo.png", "png") && readable(":/assets/klro_icon.ico", "ico");
    env.tray_support = TrayCheck([] { return QSystemTrayIcon::isSystemTrayAvailable(); });
    open_debug_log();
    install_qt_message_handler();
    create_settings_dir();
    auto* client = new KLROClient(env);
    apply_bench_hook(*client);
    QTimer::singleShot(1000, [client] { sign_in(*client); });
    return client->run();
}
