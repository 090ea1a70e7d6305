#pragma once

#include <functional>
#include <memory>
#include <string>

// Everything the WireGuard installation asks of the machine and the user. The real pieces
// come from system_install_steps; tests hand in fakes.
struct InstallSteps {
    bool is_windows = false;
    // Whether the WireGuard service manager is present.
    std::function<bool()> installed;
    // Modal dialogs: a yes/no question (true for yes), an information box and a warning box.
    std::function<bool(const std::string& title, const std::string& text)> ask_yes_no;
    std::function<void(const std::string& title, const std::string& text)> inform;
    std::function<void(const std::string& title, const std::string& text)> warn;
    // Stores the body at url in dest; throws std::runtime_error with a short text.
    std::function<void(const std::string& url, const std::string& dest)> download;
    // Keeps the downloaded file unchanged until the returned hold is dropped (hold_file_unchanged);
    // throws std::runtime_error when it cannot.
    std::function<std::shared_ptr<void>(const std::string& file)> hold_file;
    // Throws std::runtime_error unless the file carries a valid signature of the expected signer.
    std::function<void(const std::string& file)> verify_signature;
    // Runs the installer silently; throws on a non-zero exit, a time-out or a failed start.
    std::function<void(const std::string& file)> run_installer;
    std::function<void(int seconds)> sleep;
    // Where the installer is downloaded to.
    std::string temp_dir;
};

// Offers to download and install WireGuard for Windows when its service manager is missing,
// and waits for it to appear. True when WireGuard is present afterwards or nothing needs
// installing, false when the user declined or the installation failed (the user has then been
// told why). Blocks the calling thread throughout.
bool install_wireguard(const InstallSteps& steps);

// The real machine: the HTTPS download (trusting the PEM file ca_bundle instead of the system's
// roots when one is given), the Authenticode check against WIREGUARD_SIGNER, the
// installer process, a real sleep and the system's temporary directory. The presence test and
// the dialogs come from the caller.
InstallSteps system_install_steps(
    std::string ca_bundle, std::function<bool()> installed,
    std::function<bool(const std::string& title, const std::string& text)> ask_yes_no,
    std::function<void(const std::string& title, const std::string& text)> inform,
    std::function<void(const std::string& title, const std::string& text)> warn);
