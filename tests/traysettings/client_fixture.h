#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <functional>

#include <memory>
#include <utility>
#include <vector>

#include "app/klro_client.h"
#include "support/temp_env.h"

// What the client did to its tray icon, kept beyond the icon's life.
struct TrayRecord {
    int created = 0;
    std::vector<TrayMenuEntry> entries;
    std::vector<QImage> images;   // the image at creation, then every replacement
    std::vector<QString> titles;  // likewise
    int refreshes = 0;
    std::vector<std::pair<QString, QString>> notifications;  // message, title
    bool stopped = false;
};

// A tray factory whose icons write into record.
TrayIconFactory recording_tray_factory(std::shared_ptr<TrayRecord> record);

// The texts of the entries shown now, "-" for a separator.
QStringList shown_entries(const std::vector<TrayMenuEntry>& entries);
// Runs the action of the entry with this text; false when there is none.
bool choose_entry(const std::vector<TrayMenuEntry>& entries, const QString& text);

// A fresh temporary environment (settings directory made, XDG_CONFIG_HOME inside it) and,
// after start(), one client with a recording tray.
struct ClientFixture {
    TempEnv env;
    std::shared_ptr<TrayRecord> tray = std::make_shared<TrayRecord>();
    std::unique_ptr<KLROClient> client;

    ClientFixture();
    QString settings_path() const;
    // adjust changes the client's environment before the client is made.
    KLROClient& start(bool image_support = true, TrayCheck tray_support = true,
                      const std::function<void(ClientEnv&)>& adjust = {});
};

// The settings dialogs open now, oldest first.
QList<QDialog*> open_dialogs(KLROClient& client);
QCheckBox* find_box(QDialog* dialog, const QString& text);
QPushButton* find_button(QDialog* dialog, const QString& text);

// The four check-box texts, top to bottom.
const QStringList& box_texts();
