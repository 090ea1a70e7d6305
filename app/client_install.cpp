#include "app/klro_client.h"

#include "desktop/install_dialogs.h"
#include "tunnel/wg_tools.h"

namespace {

// The installation's work on the controller's workers; a result that comes back during quit is
// dropped.
OffThread on_workers(SessionController& session) {
    return [&session](std::function<InstallOutcome()> work,
                      std::function<void(InstallOutcome)> done) {
        session.run<InstallOutcome>(
            {std::move(work), [done = std::move(done)](InstallOutcome& outcome) { done(outcome); },
             [&session] { return session.quitting.load(); }});
    };
}

}  // namespace

// The dialogs open over the main window on the UI thread; the download, the signature check,
// the installer and the wait for the service manager run on the controller's workers. No thread
// waits for the user.
void KLROClient::run_install_step(std::function<void()> then) {
    if (wireguard_installed(env.tunnel) || !env.tunnel.is_windows) {
        then();
        return;
    }
    session.set_busy(true);
    InstallSteps steps = env.install_steps(
        env.planes.ca_bundle, [tunnel = env.tunnel] { return wireguard_installed(tunnel); });
    steps.is_windows = env.tunnel.is_windows;
    install_wireguard(std::move(steps), std::make_shared<InstallDialogBoxes>(root.data()),
                      on_workers(session), [this, then = std::move(then)](bool installed) {
                          if (session.quitting) return;
                          session.set_busy(false);
                          if (!installed) return;
                          wg_path = env.tunnel.wireguard_exe;
                          then();
                      });
}
