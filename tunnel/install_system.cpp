/*
 * Supplies the real actions behind InstallSteps, such as the download, the signature check and the
 * installer run. system_install_steps only stores them; nothing is downloaded or run until the
 * steps are called. The download, the signature check and the installer run report failure by
 * exception, with a short text meant for the caller's message.
 */
#include "tunnel/install_system.h"

#include "base/paths.h"
#include "tunnel/file_hold.h"
#include "tunnel/install_download.h"
#include "tunnel/install_wireguard.h"
#include "tunnel/tool_env.h"

#include <QDir>
#include <QProcess>
#include <QString>

#include <chrono>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include "tunnel/code_signature.h"
#endif

namespace {

// The installer is never run unless it carries WIREGUARD_SIGNER's valid signature; where
// Authenticode does not exist nothing can pass.
void verify_installer_signature(const std::string& file) {
#ifdef _WIN32
    // The path was joined with "/"; the signature check gets it with backslashes.
    const QString native = QDir::toNativeSeparators(QString::fromStdString(file));
    if (auto error =
            code_signature_error(native.toStdWString(), QString(WIREGUARD_SIGNER).toStdWString())) {
        throw std::runtime_error(*error);
    }
#else
    (void)file;
    throw std::runtime_error("installer signature cannot be checked on this system");
#endif
}

}  // namespace

void run_installer_file(const std::string& file, int timeout_s) {
    QProcess installer;
    installer.setProgram(QString::fromStdString(file));
    installer.setArguments({"/S"});
    // The output is discarded, so QProcess does not have to buffer it.
    installer.setStandardOutputFile(QProcess::nullDevice());
    installer.setStandardErrorFile(QProcess::nullDevice());
    installer.start();
    if (!installer.waitForStarted())
        throw std::runtime_error(installer.errorString().toStdString());
    // waitForFinished takes milliseconds: the default of 120 s gives 120000.
    if (!installer.waitForFinished(timeout_s * 1000)) {
        installer.kill();
        // Gives the killed process time to end before the QProcess object is destroyed.
        installer.waitForFinished();
        throw std::runtime_error("installer timed out");
    }
    // Checked before the exit code, which means something only after a normal exit.
    if (installer.exitStatus() == QProcess::CrashExit)
        throw std::runtime_error("installer crashed");
    if (installer.exitCode() != 0) {
        throw std::runtime_error("installer exit code " + std::to_string(installer.exitCode()));
    }
}

InstallSteps system_install_steps(std::string ca_bundle, std::function<bool()> installed) {
    InstallSteps steps;
    steps.is_windows = IS_WINDOWS;
    steps.installed = std::move(installed);
    steps.download = [ca_bundle = std::move(ca_bundle)](const std::string& url,
                                                        const std::string& dest) {
        download_file(url, dest, ca_bundle);
    };
    steps.hold_file = hold_file_unchanged;
    steps.verify_signature = verify_installer_signature;
    steps.run_installer = [](const std::string& file) { run_installer_file(file); };
    steps.sleep = [](int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); };
    steps.temp_dir = temp_dir();
    if (IS_WINDOWS) {
        // by_service is set only when a tunnel service is available; download_check_and_run then
        // uses it in place of the download and installer steps. An error text from the service
        // becomes an exception, so that both ways fail alike.
        if (const auto service = choose_tunnel_service()) {
            steps.by_service = [service] {
                if (const auto failed = service->install_wireguard())
                    throw std::runtime_error(*failed);
            };
        }
    }
    return steps;
}
