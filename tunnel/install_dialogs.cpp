/*
 * Connects the install step to the user interface: dialog_install_steps gathers the steps with
 * message boxes as their prompts, and run_install_step runs them through the session and goes on
 * with the connect. Each box hops from the worker to the UI thread and blocks until the user
 * answers.
 */
#include "tunnel/install_dialogs.h"

#include <QMessageBox>

#include "app/klro_client.h"
#include "tunnel/install_wireguard.h"
#include "tunnel/wg_tools.h"

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Runs ask on the UI thread and waits there for the user; called from the worker thread.
template <class R>
R on_ui_thread(QObject* context, std::function<R()> ask) {
    // The blocking connection returns only after ask has run, so capturing answer by reference is
    // valid. Called from context's own thread it would deadlock.
    R answer{};
    QMetaObject::invokeMethod(
        context, [&] { answer = ask(); }, Qt::BlockingQueuedConnection);
    return answer;
}

InstallSteps dialog_install_steps(KLROClient& client) {
    const TunnelEnv tunnel = client.env.tunnel;
    QPointer<QWidget> parent = client.root.data();
    QObject* context = &client.session;
    // Turns a function that shows a box into a prompt for the worker. The QPointer becomes null
    // when the window is destroyed, and the box then has no parent.
    const auto box = [context, parent](auto show) {
        return [context, parent, show](const std::string& title, const std::string& text) {
            return on_ui_thread<bool>(context, [&] { return show(parent, qt(title), qt(text)); });
        };
    };
    InstallSteps steps = system_install_steps(
        client.env.planes.ca_bundle, [tunnel] { return wireguard_installed(tunnel); },
        box([](QWidget* p, const QString& title, const QString& text) {
            return QMessageBox::question(p, title, text) == QMessageBox::Yes;
        }),
        box([](QWidget* p, const QString& title, const QString& text) {
            QMessageBox::information(p, title, text);
            return true;
        }),
        box([](QWidget* p, const QString& title, const QString& text) {
            QMessageBox::warning(p, title, text);
            return true;
        }));
    steps.is_windows = tunnel.is_windows;
    return steps;
}

}  // namespace

void run_install_step(KLROClient& client, std::function<void()> then) {
    if (wireguard_installed(client.env.tunnel) || !client.env.tunnel.is_windows) {
        then();
        return;
    }
    client.session.set_busy(true);
    client.session.run<bool>({
        [steps = dialog_install_steps(client)] { return install_wireguard(steps); },
        [&client, then = std::move(then)](bool& installed) {
            client.session.set_busy(false);
            // When nothing was installed, then is not called, so the connect goes no further.
            if (!installed) return;
            client.wg_path = WIREGUARD_EXE;
            then();
        },
        [&client] { return client.session.quitting.load(); },
    });
}
