#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "connection/session_controller.h"
#include "tunnel/install_wireguard.h"

// The WireGuard installation's machine steps, given the CA bundle and the presence test.
using InstallStepsMaker =
    std::function<InstallSteps(std::string ca_bundle, std::function<bool()> installed)>;

// The step before every connect of session: when the WireGuard service manager is missing,
// offers its installation with dialogs over owner and calls then on the UI thread when the
// connect may go on; a successful installation makes the service manager the tunnel tool. The
// download, the signature check, the installer and the wait for the service manager run on the
// controller's workers, busy meanwhile; no thread waits for the user.
ScreenStep wireguard_install_step(SessionController& session, InstallStepsMaker make_steps,
                                  std::string ca_bundle, QWidget* owner);
