/*
 * Starts a client in a temporary environment with its tunnel tools and tray icon replaced by
 * fakes, and helps tests look into it. The tray factory and its icons write into one shared
 * TrayRecord, from which shown_entries() and choose_entry() evaluate and run menu entries without
 * a real tray. open_dialogs(), find_box() and find_button() reach the client's dialogs through
 * Qt's object tree, matching widgets by their exact text.
 */
#include "client_fixture.h"

#include <QDir>

#include "base/paths.h"
#include "support/fake_wireguard.h"
#include "support/recording_runner.h"
#include "tunnel/wg_tools.h"

namespace {

class RecordingTrayIcon : public TrayIcon {
  public:
    // Sharing ownership of the record lets a test read it after the client has destroyed the icon.
    explicit RecordingTrayIcon(std::shared_ptr<TrayRecord> record) : record_(std::move(record)) {}
    void set_image(const QImage& image) override { record_->images.push_back(image); }
    void set_title(const QString& title) override { record_->titles.push_back(title); }
    void refresh_menu() override { ++record_->refreshes; }
    void notify(const QString& message, const QString& title) override {
        record_->notifications.emplace_back(message, title);
    }
    void stop() override { record_->stopped = true; }

  private:
    std::shared_ptr<TrayRecord> record_;
};

}  // namespace

TrayIconFactory recording_tray_factory(std::shared_ptr<TrayRecord> record) {
    return [record](std::vector<TrayMenuEntry> entries, QImage image, QString title) {
        ++record->created;
        // Entries are replaced when another icon is created, while images and titles pile up. The
        // first image and title come as factory arguments, not through set_image() and
        // set_title(), so they are recorded here.
        record->entries = std::move(entries);
        record->images.push_back(image);
        record->titles.push_back(title);
        return std::make_unique<RecordingTrayIcon>(record);
    };
}

QStringList shown_entries(const std::vector<TrayMenuEntry>& entries) {
    QStringList shown;
    for (const TrayMenuEntry& entry : entries) {
        // An entry without a visible function counts as shown; otherwise the function is asked
        // now, so the result follows the client's present state.
        if (entry.visible && !entry.visible()) continue;
        shown << (entry.is_separator() ? QString("-") : entry.text);
    }
    return shown;
}

bool choose_entry(const std::vector<TrayMenuEntry>& entries, const QString& text) {
    for (const TrayMenuEntry& entry : entries) {
        // Visibility is not checked, so a hidden entry can be chosen too. An entry with the right
        // text but no action is passed over and the search goes on.
        if (entry.text == text && entry.action) {
            entry.action();
            return true;
        }
    }
    return false;
}

ClientFixture::ClientFixture() {
    // Set before the settings directory is created, so that the directory lands inside the
    // temporary root.
    env.set("XDG_CONFIG_HOME", (env.root() + "/config").toLocal8Bit());
    create_settings_dir();
}

QString ClientFixture::settings_path() const {
    return QString::fromStdString(settings_file());
}

KLROClient& ClientFixture::start(bool image_support, TrayCheck tray_support,
                                 const std::function<void(ClientEnv&)>& adjust) {
    ClientEnv client_env;
    client_env.tunnel =
        fake_tunnel_env(std::make_shared<RecordingRunner>(), false, {WG_QUICK_PATH});
    FakeWireGuard::install(client_env.tunnel, client_env.clock);
    client_env.desktop_notifier = {};
    client_env.arguments = {"kolra"};
    client_env.image_support = image_support;
    client_env.tray_support = tray_support;
    client_env.tray_factory = recording_tray_factory(tray);
    // Runs after the defaults are filled in and before the client is made, so a test can override
    // what is set above.
    if (adjust) adjust(client_env);
    client = std::make_unique<KLROClient>(client_env);
    return *client;
}

QList<QDialog*> open_dialogs(KLROClient& client) {
    QList<QDialog*> open;
    // There is no main window once the client has quit, and so no dialogs.
    if (!client.root()) return open;
    for (QDialog* d : client.root()->findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
        // A dialog that is closed but not yet deleted is still a child; the visibility test leaves
        // it out.
        if (d->isVisible()) open << d;
    }
    return open;
}

QCheckBox* find_box(QDialog* dialog, const QString& text) {
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
        if (box->text() == text) return box;
    }
    return nullptr;
}

QPushButton* find_button(QDialog* dialog, const QString& text) {
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

const QStringList& box_texts() {
    // Tests pick boxes by index: 0 start at login, 1 tray on close, 2 auto-connect, 3 kill switch.
    static const QStringList texts = {
        IS_WINDOWS ? "Start Kolra when Windows starts" : "Start Kolra when I log in",
        "Minimize to system tray on close", "Auto-connect on launch",
        "Kill switch (block traffic when VPN disconnects)"};
    return texts;
}
