/*
 * Leads from the question to the final report by callbacks. install_wireguard asks,
 * install_after_yes hands the blocking part to off_thread, and report shows the outcome and passes
 * it on to done. When there is nothing to install, done is called at once without a dialog.
 */
#include "tunnel/install_wireguard.h"

#include <exception>

namespace {

constexpr const char* INSTALLER_URL =
    "https://" WIREGUARD_DOWNLOAD_HOST "/windows-client/wireguard-installer.exe";
constexpr const char* INSTALLER_NAME = "wireguard-installer.exe";
constexpr int SERVICE_MANAGER_CHECKS = 30;
constexpr int SECONDS_BETWEEN_CHECKS = 2;

// At most 30 checks with 2 seconds of sleep after each, so up to 60 seconds. It returns the same
// way on success and on timeout, so the caller has to check once more.
void wait_for_service_manager(const InstallSteps& steps) {
    for (int check = 0; check < SERVICE_MANAGER_CHECKS; ++check) {
        if (steps.installed()) return;
        steps.sleep(SECONDS_BETWEEN_CHECKS);
    }
}

// The last word to the user, then done with whether WireGuard is present.
void report(InstallDialogs& dialogs, const InstallOutcome& outcome,
            const std::function<void(bool)>& done) {
    if (outcome.installed) {
        // The callback holds its own copy of done, since the dialog may be closed after report has
        // returned.
        dialogs.inform("Kolra", "WireGuard installed successfully!", [done] { done(true); });
    } else {
        dialogs.warn("Kolra", outcome.warning, [done] { done(false); });
    }
}

// Downloads, checks and runs the installer, then waits for the service manager. Blocks.
InstallOutcome download_and_install(const InstallSteps& steps) {
    // An exception becomes the warning text: a download that fails with "HTTP 404" reads "Could
    // not install WireGuard: HTTP 404", followed by the manual hint.
    try {
        download_check_and_run(steps);
    } catch (const std::exception& e) {
        return {false, std::string("Could not install WireGuard: ") + e.what() +
                           "\n\nPlease install manually from " WIREGUARD_SITE};
    }
    wait_for_service_manager(steps);
    if (steps.installed()) return {true, {}};
    return {false,
            "WireGuard install may have failed.\nPlease install manually from " WIREGUARD_SITE};
}

// The rest after a yes: the installation off the asking thread, then the last word.
void install_after_yes(InstallSteps steps, std::shared_ptr<InstallDialogs> dialogs,
                       const OffThread& off_thread, std::function<void(bool)> done) {
    off_thread([steps = std::move(steps)] { return download_and_install(steps); },
               [dialogs = std::move(dialogs), done = std::move(done)](InstallOutcome outcome) {
                   report(*dialogs, outcome, done);
               });
}

}  // namespace

void download_check_and_run(const InstallSteps& steps) {
    // With a service set, none of the steps below run.
    if (steps.by_service) return steps.by_service();
    const std::string file = steps.temp_dir + "/" + INSTALLER_NAME;
    steps.download(INSTALLER_URL, file);
    // held is not read again but must live to the end of the function. Holding comes before the
    // check and lasts through the run, so that the file checked is the file run.
    const std::shared_ptr<void> held = steps.hold_file(file);
    steps.verify_signature(file);
    steps.run_installer(file);
}

void install_wireguard(InstallSteps steps, std::shared_ptr<InstallDialogs> dialogs,
                       OffThread off_thread, std::function<void(bool)> done) {
    if (!steps.is_windows || steps.installed()) {
        done(true);
        return;
    }
    // dialogs is moved into the callback within the same call, so the object is reached through a
    // reference taken beforehand.
    InstallDialogs& asking = *dialogs;
    asking.ask_yes_no("WireGuard Required",
                      "WireGuard is needed to connect.\nInstall it now?\n\n"
                      "This will take about 30 seconds.",
                      [steps = std::move(steps), dialogs = std::move(dialogs),
                       off_thread = std::move(off_thread), done = std::move(done)](bool yes) {
                          if (yes) {
                              install_after_yes(steps, dialogs, off_thread, done);
                          } else {
                              done(false);
                          }
                      });
}
