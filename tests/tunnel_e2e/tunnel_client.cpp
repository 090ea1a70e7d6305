// The client side of the end-to-end tunnel test, run inside the client's network namespace:
// the client's own configuration writer and wg-quick bring-up and take-down on the real system.
//   tunnel_e2e_client up CONFIG_DIR PROVIDER_ID WG_CONFIG_FILE   prints the configuration path
//   tunnel_e2e_client down CONFIG_PATH
#include <QCoreApplication>
#include <QFile>

#include <exception>
#include <iostream>

#include "app/debug_log.h"
#include "tunnel/wg_tools.h"

namespace {

int bring_up(const std::string& config_dir, const std::string& provider_id,
             const std::string& wg_config_file) {
    QFile source(QString::fromStdString(wg_config_file));
    if (!source.open(QIODevice::ReadOnly)) {
        std::cerr << "cannot read " << wg_config_file << "\n";
        return 2;
    }
    const std::string path =
        write_tunnel_config(config_dir, provider_id, source.readAll().toStdString());
    const TunnelUpResult up = bring_tunnel_up(system_tunnel_env(), WG_QUICK_PATH, path);
    std::cout << path << std::endl;
    if (up.status != TunnelUp::Ok) {
        std::cerr << up.output << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    open_debug_log();
    const QStringList args = app.arguments();
    try {
        if (args.size() == 5 && args[1] == "up") {
            return bring_up(args[2].toStdString(), args[3].toStdString(), args[4].toStdString());
        }
        if (args.size() == 3 && args[1] == "down") {
            take_tunnel_down(system_tunnel_env(), WG_QUICK_PATH, args[2].toStdString());
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: tunnel_e2e_client up CONFIG_DIR PROVIDER_ID WG_CONFIG_FILE | down PATH\n";
    return 2;
}
