/*
 * Drives the main screen directly from a session controller, with a test control plane answering
 * over HTTPS. Routes set what the plane replies, a call on the session starts the load, and
 * settle() waits for it before labels and row counts are read. In the other direction, button
 * clicks must come out as signals and leave the session untouched. One test also compares a screen
 * built piece by piece with one built in a single go, widget by widget.
 */
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "client_test_env.h"
#include "connection/exit_node_list.h"
#include "connection/session_controller.h"
#include "connection/usage_figures.h"
#include "controlplane/https_control_plane.h"
#include "settle.h"
#include "ui/main_screen.h"
#include "ui/provider_list_model.h"
#include "ui_fixture.h"

// The main screen on its own: it follows a session controller's list and usage signals and
// hands what the user asks for on as signals, with no client object around it.
class ScreenFollowsSessionTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;
    // Refers into env_, so env_ must stay declared first.
    TestControlPlane& cp_ = env_.plane;
    const Palette C{};

    static json nodes() {
        json list = json::array();
        // Just one city contains "berl", which the search test relies on.
        for (const char* city : {"Lyon", "Berlin", "Lisbon"}) {
            list.push_back({{"provider_id", std::string("n-") + city},
                            {"online", true},
                            {"status", "active"},
                            {"city", city},
                            {"country", "Europe"}});
        }
        return list;
    }

    // The screen is built on the session, so the session is declared first: it is constructed
    // before the screen and destroyed after it.
    struct Screen {
        SessionController session;
        MainScreen screen;
        Screen(const TestControlPlane& plane, const Palette& C)
            : session(std::make_shared<HttpsControlPlane>(plane.config())), screen(session, C) {
            // Gives the session a token directly, so these tests need no sign-in.
            session.adopt_link_token("tok");
            screen.show();
        }
    };

    // Each widget of screen in order: its class, text, accessible name and place.
    static QStringList outline(const QWidget& screen) {
        QStringList out;
        for (const QWidget* w : screen.findChildren<QWidget*>()) {
            QString text;
            // At most one of the three casts succeeds; a widget of another class keeps an empty
            // text and is compared by class, name and place.
            if (const auto* label = qobject_cast<const QLabel*>(w)) text = label->text();
            if (const auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
            if (const auto* entry = qobject_cast<const QLineEdit*>(w)) text = entry->text();
            // Positions are taken relative to the whole screen, not the parent, so a container
            // that has shifted shows up in its children too.
            const QRect place(w->mapTo(&screen, QPoint(0, 0)), w->size());
            out << QString("%1 '%2' '%3' %4,%5 %6x%7")
                       .arg(w->metaObject()->className(), text, w->accessibleName())
                       .arg(place.x())
                       .arg(place.y())
                       .arg(place.width())
                       .arg(place.height());
        }
        return out;
    }

  private slots:
    void initTestCase() { QVERIFY(env_.log_open); }

    // Built one part per turn of the event loop, the screen is the one built at once, and it
    // follows the session once whole.
    void screen_built_in_turns_is_the_screen_built_at_once() {
        cp_.route("GET", "/api/providers", {200, nodes().dump()});
        SessionController session(std::make_shared<HttpsControlPlane>(cp_.config()));
        session.adopt_link_token("tok");
        auto at_once = std::make_unique<MainScreen>(session, C);
        MainScreen in_turns(session, C, nullptr, MainScreen::InPieces{});
        in_turns.build_in_turns();
        // build_in_turns() must return with work left to do; the wait below then runs the event
        // loop until the last part is in.
        QVERIFY(!in_turns.whole());
        QTRY_VERIFY(in_turns.whole());
        for (MainScreen* screen : {at_once.get(), &in_turns}) {
            // Both get the same size, as the outline includes positions and sizes that depend on
            // it.
            screen->resize(620, 580);
            screen->show();
        }
        // Gives pending layout work a chance to finish before the geometry is read.
        QApplication::processEvents();
        QCOMPARE(outline(in_turns), outline(*at_once));
        // One screen follows a session at a time.
        at_once.reset();
        session.reload_list();
        settle(session);
        QCOMPARE(in_turns.main_st->text(), QString("3 providers"));
        QCOMPARE(in_turns.provider_count->text(), QString("3"));
    }

    void list_and_figures_arrive_by_signal() {
        cp_.route("GET", "/api/providers", {200, nodes().dump()});
        cp_.route("GET", "/api/user/stats",
                  {200, R"({"total_download": 2147483648, "total_sessions": 7})"});
        Screen s(cp_, C);
        s.session.reload_list();
        // Read before the event loop runs again: the loading text must be set during reload_list()
        // itself, not when the reply comes.
        QCOMPARE(s.screen.main_st->text(), QString("Loading..."));
        // The figures are a separate request; settle() below covers both.
        s.session.figures().load();
        settle(s.session);
        QCOMPARE(s.screen.main_st->text(), QString("3 providers"));
        QCOMPARE(s.screen.provider_count->text(), QString("3"));
        QCOMPARE(s.screen.rows_model->rowCount(), 3);
        // 2147483648 bytes are 2 * 2^30, hence 2.00 GB.
        QCOMPARE(s.screen.dl_stat->text(), QString("2.00 GB"));
        QCOMPARE(s.screen.sess_stat->text(), QString("7"));
    }

    // A search typed while the list is on its way is applied to the list once it arrives.
    void search_typed_during_the_load_filters_the_arrival() {
        cp_.route("GET", "/api/providers", {200, nodes().dump(), 400});
        Screen s(cp_, C);
        s.screen.activateWindow();
        // Key events and focus need an active window.
        QVERIFY(QTest::qWaitForWindowActive(&s.screen));
        s.session.reload_list();
        s.screen.search_entry->setFocus();
        QTest::keyClicks(s.screen.search_entry, "berl");
        // Shows that the list was still on its way when the typing ended. If it had already
        // arrived, the test would cover ordinary filtering instead.
        QVERIFY(!s.session.idle());
        settle(s.session);
        // The status line counts the whole list, 3, while provider_count counts the matches, 1.
        QCOMPARE(s.screen.main_st->text(), QString("3 providers"));
        QCOMPARE(s.session.list().filtered_providers().size(), size_t(1));
        QCOMPARE(s.session.list().filtered_providers()[0].provider_id, std::string("n-Berlin"));
        QCOMPARE(s.screen.provider_count->text(), QString("1"));
    }

    void failed_load_says_so() {
        // The reply has status 200 and is valid JSON, but an object where an array is expected, so
        // the failure comes from reading the body, not from the request.
        cp_.route("GET", "/api/providers", {200, R"({"not": "a list"})"});
        Screen s(cp_, C);
        s.session.reload_list();
        settle(s.session);
        QCOMPARE(s.screen.main_st->text(), QString("Load failed"));
        QCOMPARE(fg(s.screen.main_st), C["red"]);
    }

    void clicks_leave_as_signals_data() {
        QTest::addColumn<QString>("button");
        // Signals are passed as the text made by SIGNAL(), so one test body can watch a different
        // signal per row.
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("action") << "CONNECT" << QByteArray(SIGNAL(actionRequested()));
        QTest::newRow("refresh") << "↻" << QByteArray(SIGNAL(refreshRequested()));
        QTest::newRow("sign out") << "Logout" << QByteArray(SIGNAL(signOutRequested()));
        QTest::newRow("settings") << "⚙" << QByteArray(SIGNAL(settingsRequested()));
    }

    void clicks_leave_as_signals() {
        QFETCH(QString, button);
        QFETCH(QByteArray, signal);
        Screen s(cp_, C);
        // The spy must be connected before the click, or the signal would be missed.
        QSignalSpy asked(&s.screen, signal.constData());
        QPushButton* target = button_named(&s.screen, button);
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton);
        QCOMPARE(asked.count(), 1);
        // A click only asks: with no client object connected, nothing may have been started on the
        // session.
        QVERIFY(s.session.idle());
    }
};

QTEST_MAIN(ScreenFollowsSessionTest)
#include "test_screen_follows_session.moc"
