// The client side of the end-to-end tunnel test, run inside the client's network namespace:
// the real client window object on the offscreen platform, signing in and connecting through
// its own paths against the development control plane, with wg-quick on the real system.
//   tunnel_e2e_client BASE_URL CA_FILE PROVIDER_ID
// Prints "up {configuration path}" once the tunnel is up, then waits for a line on standard
// input, disconnects, prints "down {status line}" and ends with status 0. On a failure it
// prints "error {what}" and ends with status 1. Meanwhile the tunnel's loss prints "lost {status
// line}", and each time it is made again "up {configuration path}". With KOLRA_E2E_KILL_SWITCH=1
// the kill switch is on. With KOLRA_E2E_SIGNALS=1 it ends as the program does instead of on the
// go-ahead: SIGTERM runs the client's Quit through the program's signal handler and exit hook.
// KOLRA_E2E_HEALTH="{handshake s},{silence s}" sets the limits by which the tunnel is judged
// lost. With KOLRA_E2E_START_ONLY=1 it only makes the client, whose start sweeps what an earlier
// run left, prints "started" and ends.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QThread>

#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "app/klro_client.h"
#include "app/klro_client_testing.h"
#include "app/process_exit.h"
#include "base/debug_log.h"
#include "base/paths.h"
#include "connection/connection_status.h"
#include "connection/session_controller.h"
#include "controlplane/api_request.h"
#include "tunnel/wg_tools.h"
#include "ui/login_screen.h"
#include "ui/main_screen.h"
#include "ui/register_screen.h"

namespace {

// Runs the event loop until the client's action and its replies have come to an end.
void settle(const SessionController& controller) {
    while (!controller.idle() || controller.busy()) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
}

int fail(const std::string& what) {
    std::cout << "error " << what << std::endl;
    return 1;
}

QString status_line(const KLROClient& client) {
    return client.main_screen()->main_st ? client.main_screen()->main_st->text() : QString();
}

// A fresh account at the control plane, made with the client's own request function.
bool create_account(const std::string& user, const std::string& password) {
    ApiOptions options;
    options.json =
        json{{"username", user}, {"email", user + "@example.org"}, {"password", password}};
    options.timeout_s = 15;
    try {
        return api_request(plane_config_from_environment(), "POST", "/api/auth/register", options)
                   .status == 200;
    } catch (const ApiError&) {
        return false;
    }
}

// Signs in through the sign-in screen, as the SIGN IN button does.
bool sign_in(KLROClient& client, const std::string& user, const std::string& password) {
    if (!client.login_screen()) return false;
    client.login_screen()->e_user->setText(QString::fromStdString(user));
    client.login_screen()->e_pass->setText(QString::fromStdString(password));
    client.do_login();
    settle(session_of(client));
    return client.main_screen() && client.token().has_value();
}

int run_client(const std::string& provider_id) {
    ClientEnv env;
    env.arguments = {"kolra"};
    env.tray_support = false;
    env.tunnel.file_exists = [exists = env.tunnel.file_exists](const std::string& path) {
        return path == WG_QUICK_PATH || exists(path);
    };
    if (const QList<QByteArray> limits = qgetenv("KOLRA_E2E_HEALTH").split(',');
        limits.size() == 2) {
        env.health.handshake = std::chrono::seconds(limits[0].toInt());
        env.health.silence = std::chrono::seconds(limits[1].toInt());
    }
    auto client = std::make_unique<KLROClient>(std::move(env));
    if (qgetenv("KOLRA_E2E_START_ONLY") == "1") {
        std::cout << "started" << std::endl;
        return 0;
    }

    const std::string user = "tunnel-" + std::to_string(getpid());
    const std::string password = "pw-tunnel-1";
    if (!create_account(user, password)) return fail("account creation refused");
    if (!sign_in(*client, user, password)) {
        const QString reason =
            client->login_screen() ? client->login_screen()->status->text() : QString();
        return fail("sign-in failed: " + reason.toStdString());
    }

    int row = -1;
    for (size_t i = 0; i < client->filtered_providers().size(); ++i) {
        if (client->filtered_providers()[i].provider_id == provider_id) row = static_cast<int>(i);
    }
    if (row < 0) return fail("exit node not listed: " + status_line(*client).toStdString());
    SessionController& session = session_of(*client);
    if (qgetenv("KOLRA_E2E_KILL_SWITCH") == "1") session.set_kill_switch(true);
    client->select_provider(row);
    client->connect_selected();
    settle(session);
    if (status_line(*client) != "VPN active" || !client->config_path())
        return fail("not connected: " + status_line(*client).toStdString());
    std::cout << "up " << *client->config_path() << std::endl;
    QObject::connect(
        &session.connection(), &ConnectionStatus::stateChanged, [&](ConnectionState state) {
            if (state == ConnectionState::ConnectionLost)
                std::cout << "lost " << status_line(*client).toStdString() << std::endl;
            if (state == ConnectionState::Connected && client->config_path())
                std::cout << "up " << *client->config_path() << std::endl;
        });

    if (qgetenv("KOLRA_E2E_SIGNALS") == "1") {
        install_signal_handlers();
        install_exit_hook();
        set_signal_quit_action([&client] { client->_quit_app(); });
        return QCoreApplication::exec();
    }

    // The event loop runs while the go-ahead is awaited: the tunnel is watched meanwhile.
    std::atomic<bool> go{false};
    std::thread reader([&go] {
        std::string go_ahead;
        std::getline(std::cin, go_ahead);
        go = true;
    });
    while (!go) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    reader.join();
    settle(session);
    client->disconnect();
    settle(session_of(*client));
    std::cout << "down " << status_line(*client).toStdString() << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    open_debug_log();
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::cerr << "usage: tunnel_e2e_client BASE_URL CA_FILE PROVIDER_ID\n";
        return 2;
    }
    qputenv("KOLRA_CONTROL_PLANES", args[1].toLocal8Bit());
    qputenv("KOLRA_CA_BUNDLE", args[2].toLocal8Bit());
    return run_client(args[3].toStdString());
}
