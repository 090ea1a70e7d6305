#include "tunnel/install_wireguard.h"

#include <exception>

namespace {

constexpr const char* INSTALLER_URL =
    "https://" WIREGUARD_DOWNLOAD_HOST "/windows-client/wireguard-installer.exe";
constexpr const char* INSTALLER_NAME = "wireguard-installer.exe";
constexpr int SERVICE_MANAGER_CHECKS = 30;
constexpr int SECONDS_BETWEEN_CHECKS = 2;

// Downloads, checks and runs the installer; throws on the first step that fails. The file is
// held unchanged from before the check until the installer has run.
void download_and_run(const InstallSteps& steps) {
    const std::string file = steps.temp_dir + "/" + INSTALLER_NAME;
    steps.download(INSTALLER_URL, file);
    const std::shared_ptr<void> held = steps.hold_file(file);
    steps.verify_signature(file);
    steps.run_installer(file);
}

void wait_for_service_manager(const InstallSteps& steps) {
    for (int check = 0; check < SERVICE_MANAGER_CHECKS; ++check) {
        if (steps.installed()) return;
        steps.sleep(SECONDS_BETWEEN_CHECKS);
    }
}

}  // namespace

bool install_wireguard(const InstallSteps& steps) {
    if (!steps.is_windows) return true;
    if (steps.installed()) return true;
    if (!steps.ask_yes_no("WireGuard Required",
                          "WireGuard is needed to connect.\nInstall it now?\n\n"
                          "This will take about 30 seconds.")) {
        return false;
    }
    try {
        download_and_run(steps);
    } catch (const std::exception& e) {
        steps.warn("Kolra", std::string("Could not install WireGuard: ") + e.what() +
                                "\n\nPlease install manually from " WIREGUARD_SITE);
        return false;
    }
    wait_for_service_manager(steps);
    if (steps.installed()) {
        steps.inform("Kolra", "WireGuard installed successfully!");
        return true;
    }
    steps.warn("Kolra",
               "WireGuard install may have failed.\nPlease install manually from " WIREGUARD_SITE);
    return false;
}
