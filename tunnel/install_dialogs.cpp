#include "tunnel/install_dialogs.h"

#include <QMessageBox>

#include "app/klro_client.h"
#include "tunnel/install_wireguard.h"
#include "tunnel/wg_tools.h"

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

InstallSteps dialog_install_steps(KLROClient& client) {
    const TunnelEnv tunnel = client.env.tunnel;
    QWidget* parent = client.root;
    InstallSteps steps = system_install_steps(
        [tunnel] { return wireguard_installed(tunnel); },
        [parent](const std::string& title, const std::string& text) {
            return QMessageBox::question(parent, qt(title), qt(text)) == QMessageBox::Yes;
        },
        [parent](const std::string& title, const std::string& text) {
            QMessageBox::information(parent, qt(title), qt(text));
        },
        [parent](const std::string& title, const std::string& text) {
            QMessageBox::warning(parent, qt(title), qt(text));
        });
    steps.is_windows = tunnel.is_windows;
    return steps;
}

}  // namespace

bool run_install_step(KLROClient& client) {
    if (wireguard_installed(client.env.tunnel)) return true;
    if (!install_wireguard(dialog_install_steps(client))) return false;
    if (client.env.tunnel.is_windows) client.wg_path = WIREGUARD_EXE;
    return true;
}
