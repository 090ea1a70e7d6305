/*
 * Runs the real client against a recorded tray and checks when the icon appears, what its menu
 * shows, and what closing the window or choosing an entry does. A fresh ClientFixture is made for
 * every test and data row, while one control plane serves the whole class and is reset by
 * start_on_plane(). Tests started directly on the fixture wait in real time with QTRY macros.
 * Those that go through start_on_plane() put the client's timers on a ManualClock, so the icon
 * exists only after the test has moved that clock by 100 ms.
 */
#include <QTest>

#include <memory>

#include "app/klro_client_testing.h"
#include "client_fixture.h"
#include "connection/session_controller.h"
#include "desktop/tray_image.h"
#include "support/link_answer.h"
#include "support/manual_clock.h"
#include "support/settle.h"
#include "support/test_control_plane.h"

namespace {

// The whole menu in order, with "-" for a separator. Connect and Disconnect are both in it at all
// times; the two lists below differ from it only in leaving out the one that does not fit the
// state.
const QStringList kAllEntries = {"Kolra v" KOLRA_PROJECT_VERSION,
                                 "-",
                                 "Show Portal",
                                 "Connect",
                                 "Disconnect",
                                 "-",
                                 "Settings",
                                 "Quit"};
const QStringList kShownDisconnected = {
    "Kolra v" KOLRA_PROJECT_VERSION, "-", "Show Portal", "Connect", "-", "Settings", "Quit"};
const QStringList kShownConnected = {
    "Kolra v" KOLRA_PROJECT_VERSION, "-", "Show Portal", "Disconnect", "-", "Settings", "Quit"};

// The texts of the entries that can be chosen now.
QStringList available_entries(const std::vector<TrayMenuEntry>& entries) {
    QStringList texts;
    for (const TrayMenuEntry& entry : entries) {
        if (entry.is_separator() || !entry.enabled) continue;
        // The predicate is asked at each call, so the same recorded entries can give another
        // answer after the state changes. An entry without a predicate counts as available.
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
    // Outlives every client that talks to it, because cleanup() drops the fixture after each test.
    std::unique_ptr<TestControlPlane> plane_;
    std::shared_ptr<ManualClock> clock_;

    // The client on the test control plane, its timers on a clock the test moves.
    KLROClient& start_on_plane() {
        // The plane still carries what the previous test set up, so it is reset before this test's
        // routes go in.
        plane_->reset();
        plane_->route("GET", "/api/providers", {200, "[]"});
        plane_->route("GET", "/api/user/stats", {200, "{}"});
        // The s-1 in this path has to match the session_id in the smart-connect answer below.
        plane_->route("POST", "/api/sessions/s-1/disconnect", {200, "{}"});
        plane_->route(
            "POST", "/api/session/smart-connect",
            {200, json{{"session_id", "s-1"},
                       {"provider_id", "node-9"},
                       {"wg_config",
                        "[Interface]\nPrivateKey = c2MfqbQ7XNomuC4eEs0aSBSco0TrN4kfAP55RMHkTSL=\n"}}
                      .dump()});
        // The test keeps its own reference to the clock it hands to the client, so that it can
        // advance it later.
        clock_ = std::make_shared<ManualClock>();
        return f_->start(true, true, [this](ClientEnv& env) {
            env.planes = plane_->config();
            env.clock = clock_;
        });
    }

    // Signed in by a link and connected by quick connect.
    static void connect_quickly(KLROClient& client) {
        client._handle_protocol_uri("kolra://connect?token=tok");
        // The link alone does not sign in: a question must be answered with Yes first. Comparing
        // the returned text makes sure it was this question that got answered.
        QCOMPARE(answer_link_question(LinkAnswer::Yes), QString("Sign in from a link?"));
        client._tray_smart_connect();
        QTRY_VERIFY(client.connected());
        // connected() can turn true before the controller has finished its work, so the helper
        // also waits for it to settle before the test looks at the tray.
        QVERIFY(wait_until_settled(session_of(client)));
    }

    // Inside this class the name hides QObject::disconnect, so disconnect(client) in the tests
    // below calls this helper.
    static void disconnect(KLROClient& client) {
        client.disconnect();
        QTRY_VERIFY(!client.connected());
        QVERIFY(wait_until_settled(session_of(client)));
    }

  private slots:
    void initTestCase() { plane_ = std::make_unique<TestControlPlane>(); }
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
        // A count that should stay 0 cannot be waited for. The icon is due after 100 ms, so a 150
        // ms timer marks a moment by which the set-up has had its chance in all four rows.
        client.schedule_on_ui(150, [&] { later_timer_fired = true; });
        QTRY_VERIFY(later_timer_fired);
        QCOMPARE(f_->tray->created, expect_icon ? 1 : 0);
        QCOMPARE(client.tray_icon() != nullptr, expect_icon);

        client.root()->close();
        if (expect_icon) {
            QVERIFY(client.root());
            QVERIFY(!client.root()->isVisible());
            QVERIFY(!f_->tray->stopped);
        } else {
            // Without an icon the window is destroyed from the event loop, not inside close(),
            // hence the wait.
            QTRY_VERIFY(!client.root());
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
        // Closing depends on whether there is a tray, so it is a place where the check could be
        // run again; the count has to stay at 1.
        client.root()->close();
        QVERIFY(!client.root()->isVisible());
        QCOMPARE(asked, 1);
    }

    void connect_and_disconnect_wait_while_an_action_runs() {
        KLROClient& client = f_->start();
        QTRY_COMPARE(f_->tray->created, 1);
        // The title is absent because it is disabled. Connect and Disconnect both appear although
        // nothing is connected: availability follows the busy flag, while the connection state
        // decides which of them is shown.
        const QStringList all = {"Show Portal", "Connect", "Disconnect", "Settings", "Quit"};
        QCOMPARE(available_entries(f_->tray->entries), all);
        session_of(client).set_busy(true);
        QCOMPARE(available_entries(f_->tray->entries),
                 (QStringList{"Show Portal", "Settings", "Quit"}));
        session_of(client).set_busy(false);
        QCOMPARE(available_entries(f_->tray->entries), all);
    }

    void menu_and_look_follow_the_connection_state() {
        KLROClient& client = start_on_plane();
        clock_->advance(std::chrono::milliseconds(100));
        // Checked at once, without waiting, since advancing the clock runs the due set-up timer.
        QCOMPARE(f_->tray->created, 1);
        const TrayRecord& tray = *f_->tray;
        const std::optional<QImage> off = create_tray_icon_image(false);
        const std::optional<QImage> on = create_tray_icon_image(true);
        QVERIFY(off && on);
        // If the two images were equal, the image comparisons below would prove nothing.
        QVERIFY(*off != *on);

        QCOMPARE(all_entries(tray.entries), kAllEntries);
        QVERIFY(!tray.entries[0].enabled);
        QVERIFY(!tray.entries[0].action);
        // Starts at 2, past the title and the first separator. Even Disconnect must be enabled
        // here, as it is hidden and not greyed out while disconnected.
        for (std::size_t i = 2; i < tray.entries.size(); ++i) {
            if (!tray.entries[i].is_separator()) QVERIFY(tray.entries[i].enabled);
        }
        QCOMPARE(shown_entries(tray.entries), kShownDisconnected);
        QCOMPARE(tray.titles, std::vector<QString>{"Kolra - Disconnected"});
        QCOMPARE(tray.images.back(), *off);

        connect_quickly(client);
        QCOMPARE(tray.titles.back(), QString("Kolra - Connected"));
        QCOMPARE(tray.images.back(), *on);
        // One refresh for each change of state: 1 after connecting, 2 after disconnecting.
        // Creating the icon counts as none.
        QCOMPARE(tray.refreshes, 1);
        QCOMPARE(shown_entries(tray.entries), kShownConnected);

        disconnect(client);
        QCOMPARE(tray.titles.back(), QString("Kolra - Disconnected"));
        QCOMPARE(tray.images.back(), *off);
        QCOMPARE(tray.refreshes, 2);
        QCOMPARE(shown_entries(tray.entries), kShownDisconnected);
    }

    void icon_starts_disconnected_whatever_the_state() {
        KLROClient& client = start_on_plane();
        connect_quickly(client);
        // Connecting ran the event loop, but the manual clock has not moved, so the set-up is
        // still pending.
        QCOMPARE(f_->tray->created, 0);
        clock_->advance(std::chrono::milliseconds(100));
        QCOMPARE(f_->tray->created, 1);
        QCOMPARE(f_->tray->titles.front(), QString("Kolra - Disconnected"));
        QCOMPARE(f_->tray->images.front(), *create_tray_icon_image(false));
        // The icon keeps the look it was created with, whereas the entries work out their
        // visibility when asked and so already offer Disconnect.
        QCOMPARE(shown_entries(f_->tray->entries), kShownConnected);
    }

    void notifications_go_through_the_icon_once_it_exists() {
        KLROClient& client = start_on_plane();
        connect_quickly(client);
        clock_->advance(std::chrono::milliseconds(100));
        QCOMPARE(f_->tray->created, 1);
        QCOMPARE(f_->tray->titles.size(), std::size_t{1});
        // Nothing announced before the icon existed is replayed through it.
        QVERIFY(f_->tray->notifications.empty());
        disconnect(client);
        QCOMPARE(f_->tray->notifications.size(), std::size_t{1});
        QCOMPARE(f_->tray->notifications[0].first, QString("VPN Disconnected"));
        QCOMPARE(f_->tray->notifications[0].second, QString("Kolra"));
    }

    void show_portal_brings_the_hidden_window_back() {
        KLROClient& client = f_->start();
        QTRY_COMPARE(f_->tray->created, 1);
        client.root()->close();
        QVERIFY(!client.root()->isVisible());
        QVERIFY(choose_entry(f_->tray->entries, "Show Portal"));
        // Choosing the entry only queues the work. The window must still be hidden here and appear
        // once the event loop runs, so showing it directly from the action would fail this check.
        QVERIFY(!client.root()->isVisible());
        QTRY_VERIFY(client.root()->isVisible());
    }

    void show_portal_restores_a_minimised_window() {
        KLROClient& client = f_->start();
        QTRY_COMPARE(f_->tray->created, 1);
        client.root()->showMinimized();
        QVERIFY(choose_entry(f_->tray->entries, "Show Portal"));
        // Qt counts a minimised window as visible, so isVisible() alone would not show that it was
        // restored.
        QTRY_VERIFY(!client.root()->isMinimized());
        QVERIFY(client.root()->isVisible());
    }

    void settings_opens_the_dialog_over_a_hidden_window() {
        KLROClient& client = f_->start();
        QTRY_COMPARE(f_->tray->created, 1);
        client.root()->close();
        QVERIFY(choose_entry(f_->tray->entries, "Settings"));
        // As with Show Portal, the dialog opens from the event loop and not during the choice.
        QVERIFY(open_dialogs(client).isEmpty());
        QTRY_COMPARE(open_dialogs(client).size(), 1);
        QCOMPARE(open_dialogs(client)[0]->windowTitle(), QString("Kolra - Settings"));
        QVERIFY(!client.root()->isVisible());
    }

    void quit_stops_the_icon_and_destroys_the_window() {
        KLROClient& client = f_->start();
        QTRY_COMPARE(f_->tray->created, 1);
        QVERIFY(choose_entry(f_->tray->entries, "Quit"));
        QVERIFY(client.root());
        QVERIFY(!f_->tray->stopped);
        QTRY_VERIFY(!client.root());
        // Not waited for: the icon must already be stopped by the time the window is gone.
        QVERIFY(f_->tray->stopped);
    }
};

QTEST_MAIN(TestTray)
#include "test_tray.moc"
