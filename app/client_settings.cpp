/*
 * Opens the settings dialog over the main window and replaces the client's settings when the
 * dialog reports a save.
 */
#include "app/klro_client.h"

#include "desktop/settings_dialog.h"

void KLROClient::show_settings() {
    if (!root) return;
    auto* dialog = new SettingsDialog(*root, C, settings);
    QObject::connect(dialog, &SettingsDialog::saved, dialog,
                     [this](const json& saved) { settings = saved; });
    dialog->show();
}
