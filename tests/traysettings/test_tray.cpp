#include <QTest>

#include <memory>

#include "client_fixture.h"
#include "desktop/tray_image.h"

namespace {

const QStringList kAllEntries = {"Kolra v2.0.0", "-", "Show Portal", "Connect",
                                 "Disconnect",   "-", "Settings",    "Quit"};
const QStringList kShownDisconnected = {"Kolra v2.0.0", "-",   "Show Portal", "Connect", "-",
                                        "Settings",     "Quit"};
const QStringList kShownConnected = {"Kolra v2.0.0", "-",   "Show Portal", "Disconnect", "-",
                                     "Settings",     "Quit"};

// The texts of the entries that can be chosen now.
QStringList available_entries(const std::vector<TrayMenuEntry>& entries) {
    QStringList texts;
    for (const TrayMenuEntry& entry : entries) {
        if (entry.is_separator() || !entry.enabled) continue;
        if (!entry.available || entry.available()) texts << entry.text;
    }
    return texts;
}

QStringList all_entries(const std::vector<TrayMenuEntry>& entries) {
    QStringList texts;
    for (const TrayMenuEntry& entry : entries) texts << (entry.is_separator() ? "-" : entry.text);
    return texts;
}

}  // namespace

class TestTray : public QObject {
    Q_OBJECT

    std::unique_ptr<ClientFixture> f_;

  private slots:
    void init() { f_ = std::make_unique<ClientFixture>(); }
    void cleanup() { f_.reset(); }

    void set_up_only_with_image_and_tray_support_data() {
        QTest::addColumn<bool>("image_support");
        QTest::addColumn<bool>("tray_support");
        QTest::addColumn<bool>("expect_icon");
        QTest::newRow("both") << true << true << true;
        QTest::newRow("no image library") << false << true << false;
        QTest::newRow("no system tray") << true << false << false;
        QTest::newRow("neither") << false << false << false;
    }

    // Closing the window hides it while an icon exists and quits without one.
    void set_up_only_with_image_and_tray_support() {
        QFETCH(bool, image_support);
        QFETCH(bool, tray_support);
        QFETCH(bool, expect_icon);
        KLROClient& client = f_->start(image_support, tray_support);
        QCOMPARE(f_->tray->created, 0);
        bool later_timer_fired = false;
        client.schedule_on_ui(150, [&] { later_timer_fired = true; });
        QTRY_VERIFY(later_timer_fired);
        QCOMPARE(f_->tray->created, expect_icon ? 1 : 0);
        QCOMPARE(client.tray->icon.load() != nullptr, expect_icon);

        client.root->close();
        if (expect_icon) {
            QVERIFY(client.root);
            QVERIFY(!client.root->isVisible());
            QVERIFY(!f_->tray->stopped);
        } else {
            QTRY_VERIFY(!client.root);
        }
    }

    // Asking for the system tray may start a D-Bus activation: it waits for the tray's set-up,
    // after the first frame, and is asked once.
    void the_tray_check_waits_for_the_set_up() {
        int asked = 0;
        KLROClient& client = f_->start(true, TrayCheck([&] {
                                           ++asked;
                                           return true;
                                       }));
        QCOMPARE(asked, 0);
        QTRY_COMPARE(f_->tray->created, 1);
        QCOMPARE(asked, 1);
        client.root->close();
        QVERIFY(!client.root->isVisible());
        QCOMPARE(asked, 1);
    }

    void connect_and_disconnect_wait_while_an_action_runs() {
        KLROClient& client = f_->start();
        QTRY_COMPARE(f_->tray->created, 1);
        const QStringList all = {"Show Portal", "Connect", "Disconnect", "Settings", "Quit"};
        QCOMPARE(available_entries(f_->tray->entries), all);
        client.session.set_busy(true);
        QCOMPARE(available_entries(f_->tray->entries),
                 (QStringList{"Show Portal", "Settings", "Quit"}));
        client.session.set_busy(false);
        QCOMPARE(available_entries(f_->tray->entries), all);
    }

    void menu_and_look_follow_the_connection_state() {
        KLROClient& client = f_->start();
        QTRY_COMPARE(f_->tray->created, 1);
        const TrayRecord& tray = *f_->tray;
        const std::optional<QImage> off = create_tray_icon_image(false);
        const std::optional<QImage> on = create_tray_icon_image(true);
        QVERIFY(off && on);
        QVERIFY(*off != *on);

        QCOMPARE(all_entries(tray.entries), kAllEntries);
        QVERIFY(!tray.entries[0].enabled);
        QVERIFY(!tray.entries[0].action);
        for (std::size_t i = 2; i < tray.entries.size(); ++i) {
            if (!tray.entries[i].is_separator()) QVERIFY(tray.entries[i].enabled);
        }
        QCOMPARE(shown_entries(tray.entries), kShownDisconnected);
        QCOMPARE(tray.titles, std::vector<QString>{"Kolra - Disconnected"});
        QCOMPARE(tray.images.back(), *off);

        client.connected = true;
        client._update_tray_icon();
        QCOMPARE(tray.titles.back(), QString("Kolra - Connected"));
        QCOMPARE(tray.images.back(), *on);
        QCOMPARE(tray.refreshes, 1);
        QCOMPARE(shown_entries(tray.entries), kShownConnected);

        client.connected = false;
        client._update_tray_icon();
        QCOMPARE(tray.titles.back(), QString("Kolra - Disconnected"));
        QCOMPARE(tray.images.back(), *off);
        QCOMPARE(tray.refreshes, 2);
        QCOMPARE(shown_entries(tray.entries), kShownDisconnected);
    }

    void icon_starts_disconnected_whatever_the_state() {
        KLROClient& client = f_->start();
        client.connected = true;
        QTRY_COMPARE(f_->tray->created, 1);
        QCOMPARE(f_->tray->titles.front(), QString("Kolra - Disconnected"));
        QCOMPARE(f_->tray->images.front(), *create_tray_icon_image(false));
        QCOMPARE(shown_entries(f_->tray->entries), kShownConnected);
    }

    void notifications_go_through_the_icon_once_it_exists() {
        KLROClient& client = f_->start();
        client.tray_notify("VPN Connected");
        client._update_tray_icon();
        QTRY_COMPARE(f_->tray->created, 1);
        QCOMPARE(f_->tray->titles.size(), std::size_t{1});
        client.tray_notify("VPN Disconnected");
        QCOMPARE(f_->tray->notifications.size(), std::size_t{1});
        QCOMPARE(f_->tray->notifications[0].first, QString("VPN Disconnected"));
        QCOMPARE(f_->tray->notifications[0].second, QString("Kolra"));
    }

    void show_portal_brings_the_hidden_window_back() {
        KLROClient& client = f_->start();
        QTRY_COMPARE(f_->tray->created, 1);
        client.root->close();
        QVERIFY(!client.root->isVisible());
        QVERIFY(choose_entry(f_->tray->entries, "Show Portal"));
        QVERIFY(!client.root->isVisible());
        QTRY_VERIFY(client.root->isVisible());
    }

    void show_portal_restores_a_minimised_window() {
        KLROClient& client = f_->start();
        QTRY_COMPARE(f_->tray->created, 1);
        client.root->showMinimized();
        QVERIFY(choose_entry(f_->tray->entries, "Show Portal"));
        QTRY_VERIFY(!client.root->isMinimized());
        QVERIFY(client.root->isVisible());
    }

    void settings_opens_the_dialog_over_a_hidden_window() {
        KLROClient& client = f_->start();
        QTRY_COMPARE(f_->tray->created, 1);
        client.root->close();
        QVERIFY(choose_entry(f_->tray->entries, "Settings"));
        QVERIFY(open_dialogs(client).isEmpty());
        QTRY_COMPARE(open_dialogs(client).size(), 1);
        QCOMPARE(open_dialogs(client)[0]->windowTitle(), QString("Kolra - Settings"));
        QVERIFY(!client.root->isVisible());
    }

    void quit_stops_the_icon_and_destroys_the_window() {
        KLROClient& client = f_->start();
        QTRY_COMPARE(f_->tray->created, 1);
        QVERIFY(choose_entry(f_->tray->entries, "Quit"));
        QVERIFY(client.root);
        QVERIFY(!f_->tray->stopped);
        QTRY_VERIFY(!client.root);
        QVERIFY(f_->tray->stopped);
    }
};

QTEST_MAIN(TestTray)
#include "test_tray.moc"
