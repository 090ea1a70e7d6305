#pragma once

#include <functional>
#include <memory>
#include <string>

// How the installation talks to the user: a yes/no question, an information box and a warning
// box. Each returns at once and reports the user's answer later, on the thread that asked.
class InstallDialogs {
  public:
    virtual ~InstallDialogs() = default;
    virtual void ask_yes_no(const std::string& title, const std::string& text,
                            std::function<void(bool yes)> answer) = 0;
    virtual void inform(const std::string& title, const std::string& text,
                        std::function<void()> closed) = 0;
    virtual void warn(const std::string& title, const std::string& text,
                      std::function<void()> closed) = 0;
};

// Everything the WireGuard installation asks of the machine. The real pieces come from
// system_install_steps; tests hand in fakes.
struct InstallSteps {
    bool is_windows = false;
    // Whether the WireGuard service manager is present.
    std::function<bool()> installed;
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
    // When set, the Kolra tunnel service downloads, checks and runs the installer with its rights
    // instead (TunnelService::install_wireguard), and the four steps above are not used; throws
    // std::runtime_error with the service's short text.
    std::function<void()> by_service;
};

// What the installation off the asking thread ended with: WireGuard present, or the warning
// that tells the user why not.
struct InstallOutcome {
    bool installed = false;
    std::string warning;
};

// Runs work off the calling thread and hands its outcome to done back on the calling thread.
using OffThread = std::function<void(std::function<InstallOutcome()> work,
                                     std::function<void(InstallOutcome)> done)>;

// Downloads, checks and runs the installer as steps say (by_service when set), holding the file
// unchanged from before the check until it has run. Throws std::runtime_error with the short text
// of the first step that fails; the installer runs only after a passed check.
void download_check_and_run(const InstallSteps& steps);

// Offers to download and install WireGuard for Windows when its service manager is missing, and
// waits for it to appear. Never blocks the calling thread: the flow pauses while a dialog is
// open, and the download, the installer and the wait run through off_thread. done(true) follows
// when WireGuard is present afterwards or nothing needs installing, done(false) when the user
// declined or the installation failed (the user has then been told why); it runs on the calling
// thread, unless a dialog is never answered.
void install_wireguard(InstallSteps steps, std::shared_ptr<InstallDialogs> dialogs,
                       OffThread off_thread, std::function<void(bool)> done);

// The real machine: the HTTPS download (trusting the PEM file ca_bundle instead of the system's
// roots when one is given), the Authenticode check against WIREGUARD_SIGNER, the installer
// process, a real sleep and the system's temporary directory; on Windows, when the Kolra tunnel
// service answers, the service's installation instead. The presence test comes from the caller.
InstallSteps system_install_steps(std::string ca_bundle, std::function<bool()> installed);
