#pragma once

#include <functional>

class KLROClient;

// The install step before a connect: when the WireGuard service manager is missing, offers its
// installation with modal dialogs over the main window, and calls then on the UI thread when
// the connect may go on; on Windows a successful installation makes the service manager the
// tunnel tool. The dialogs open on the UI thread; the download, the signature check, the
// installer and the wait for the service manager run on a worker thread.
void run_install_step(KLROClient& client, std::function<void()> then);
