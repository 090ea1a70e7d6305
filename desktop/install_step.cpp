/*
 * Builds the step that runs before a connect. It continues at once when WireGuard is installed or
 * the system is not Windows; otherwise it starts the installation and continues from its final
 * callback. The session is captured by reference throughout, so it must outlive the step and its
 * callbacks.
 */
#include "desktop/install_step.h"

#include <QPointer>

#include "connection/workers.h"
#include "desktop/install_dialogs.h"
#include "tunnel/wg_tools.h"

namespace {

// The installation's work on the controller's workers; a result that comes back during quit is
// dropped.
OffThread on_workers(SessionController& session) {
    return [&session](std::function<InstallOutcome()> work,
                      std::function<void(InstallOutcome)> done) {
        // Hands over the work, the receiver of its result and the test that drops the result
        // during quit.
        session.workers().run<InstallOutcome>(
            {std::move(work), [done = std::move(done)](InstallOutcome& outcome) { done(outcome); },
             [&session] { return session.quitting(); }});
    };
}

}  // namespace

ScreenStep wireguard_install_step(SessionController& session, InstallStepsMaker make_steps,
                                  std::string ca_bundle, QWidget* owner) {
    // Becomes null if the owner is destroyed before the step runs, so the dialogs then open
    // without a parent.
    QPointer<QWidget> dialogs_owner(owner);
    return [&session, make_steps = std::move(make_steps), ca_bundle = std::move(ca_bundle),
            dialogs_owner](std::function<void()> then) {
        const TunnelEnv tunnel = session.tunnel().tunnel;
        if (wireguard_installed(tunnel) || !tunnel.is_windows) {
            then();
            return;
        }
        // Busy from here until the installation's callback, which clears it on success and failure
        // alike unless the session is quitting.
        session.set_busy(true);
        InstallSteps steps =
            make_steps(ca_bundle, [tunnel] { return wireguard_installed(tunnel); });
        steps.is_windows = tunnel.is_windows;
        install_wireguard(
            std::move(steps), std::make_shared<InstallDialogBoxes>(dialogs_owner.data()),
            on_workers(session), [&session, tunnel, then = std::move(then)](bool installed) {
                if (session.quitting()) return;
                session.set_busy(false);
                if (!installed) {
                    // The connect ends here: then is not called.
                    session.stop_without_wireguard();
                    return;
                }
                // Comes before then(), so the connect that follows already uses the installed
                // tool.
                session.use_tunnel_tool(tunnel.wireguard_exe);
                then();
            });
    };
}
