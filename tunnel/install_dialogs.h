#pragma once

class KLROClient;

// The install step before a connect: when the WireGuard service manager is missing, offers its
// installation with modal dialogs over the main window. True when the connect may go on; on
// Windows a successful installation makes the service manager the tunnel tool.
bool run_install_step(KLROClient& client);
