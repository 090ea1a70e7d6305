/*
 * Fills an InstallSteps with the Windows actions and hands it to download_check_and_run. A step
 * reports failure by throwing, and the callable returned below turns that into the error text for
 * the client.
 */
#include "tunneld/service_install.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "base/win_text.h"
#include "tunnel/code_signature.h"
#include "tunnel/file_hold.h"
#include "tunnel/install_download.h"
#include "tunnel/install_wireguard.h"

namespace {

constexpr int INSTALLER_TIMEOUT_S = 120;

// For example, C:/Data/a.exe becomes C:\Data\a.exe.
std::string native(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

InstallSteps service_steps(const std::string& dir, const std::shared_ptr<ToolRunner>& runner) {
    InstallSteps steps;
    steps.is_windows = true;
    steps.temp_dir = dir;
    steps.download = [](const std::string& url, const std::string& dest) {
        download_file(url, native(dest));
    };
    steps.hold_file = [](const std::string& file) { return hold_file_unchanged(native(file)); };
    steps.verify_signature = [](const std::string& file) {
        if (auto error =
                code_signature_error(win_from_utf8(native(file)), win_from_utf8(WIREGUARD_SIGNER)))
            throw std::runtime_error(*error);
    };
    steps.run_installer = [runner](const std::string& file) {
        ToolResult ran;
        try {
            ran = runner->run(native(file), {"/S"}, INSTALLER_TIMEOUT_S);
        } catch (const ToolError& e) {
            throw std::runtime_error(e.what());
        }
        // Any exit code but 0 counts as a failure, so 2 gives "installer exit code 2".
        if (ran.exit_code != 0)
            throw std::runtime_error("installer exit code " + std::to_string(ran.exit_code));
    };
    return steps;
}

}  // namespace

InstallWireGuard service_wireguard_install(std::string dir, std::shared_ptr<ToolRunner> runner,
                                           std::function<bool()> installed) {
    // A mutex cannot be copied, so the lambda holds it by pointer, and copies of the lambda still
    // share one lock.
    auto one_at_a_time = std::make_shared<std::mutex>();
    return [dir = std::move(dir), runner = std::move(runner), installed = std::move(installed),
            one_at_a_time]() -> std::optional<std::string> {
        std::lock_guard lock(*one_at_a_time);
        // Asked under the lock, so a client that waited while another's installation succeeded
        // returns success without a second download.
        if (installed()) return std::nullopt;
        try {
            download_check_and_run(service_steps(dir, runner));
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::nullopt;
    };
}
