/*
 * Drives the main screen as a user would and checks the result in widget texts, painted pixels,
 * the log and the requests that reached the control plane. A test sets its routes, signs in
 * through open_main(), which loads the list and the usage figures, then clicks, types, scrolls or
 * moves the fixture's clock. Routes for the first load must therefore be set before sign-in, and
 * later ones before the action that asks for them. The control plane is shared by all tests of the
 * class, while each test has its own fixture and client. Replies come through the event loop, so
 * tests settle the session before they read what a reload changed.
 */
#include <QButtonGroup>
#include <QDialog>
#include <QRadioButton>
#include <QScrollBar>
#include <QWheelEvent>

#include "app/klro_client_testing.h"
#include "client_test_env.h"
#include "connection/refresh_timer.h"
#include "connection/session_controller.h"
#include "controlplane/records.h"
#include "ui/chart_canvas.h"
#include "ui/main_screen.h"
#include "ui/popups.h"
#include "ui/provider_delegate.h"
#include "ui/provider_list_view.h"
#include "ui/stats_chart.h"
#include "ui_fixture.h"

namespace {

// The control plane's week, Monday 2026-12-14 to Sunday 2026-12-20, as its stats record
// gives it: download and upload in bytes.
json plane_week() {
    // Two to the power of 30: the unit in which the screen shows GB, so 1.2 here reads as 1.2 GB
    // there.
    const double gb = 1073741824.0;
    // These add up to 19.1, or 2.7 a day over seven days; the usage chart test expects both
    // figures.
    const double down[] = {1.2, 2.5, 1.8, 3.2, 2.1, 4.5, 3.8};
    const double up[] = {0.5, 1.2, 0.8, 1.5, 0.9, 2.1, 1.6};
    const int sessions[] = {3, 5, 4, 7, 6, 12, 9};
    // The day numbers run from 14 to 20, so they need no zero padding to give a valid date.
    json days = json::array();
    for (int i = 0; i < 7; ++i)
        days.push_back({{"date", "2026-12-" + std::to_string(14 + i)},
                        {"download", std::llround(down[i] * gb)},
                        {"upload", std::llround(up[i] * gb)},
                        {"sessions", sessions[i]}});
    // The download and upload totals are left at 0 although the days are not, so a chart total of
    // 19.1 GB can come only from the daily figures. The 46 sessions are the sum of the seven days.
    return {{"total_download", 0}, {"total_upload", 0}, {"total_sessions", 46}, {"daily", days}};
}

}  // namespace

// The main screen: usage figures, the exit-node list with search and filters, rows, hover,
// selection, wheel, the refresh timer and the two pop-ups.
class MainScreenTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;
    // Binds to a part of env_, so it has to stay declared after it.
    TestControlPlane& cp_ = env_.plane;
    const Palette C{};

    // Builds a record the load will keep; fields in extra are added or replace the defaults.
    static json node(const std::string& id, const std::string& city, const std::string& country,
                     json extra = json::object()) {
        json record = {{"provider_id", id},
                       {"online", true},
                       {"status", "active"},
                       {"city", city},
                       {"country", country}};
        // Assignment by key overwrites: {"online", false} in extra turns the default true into
        // false, which is how a node is made to be dropped.
        for (auto& [key, value] : extra.items()) record[key] = value;
        return record;
    }

    // The ids run from n0 to n(n-1) and are distinct, while every place is the same, so rows
    // differ only by id.
    static json numbered(int n) {
        json list = json::array();
        for (int i = 0; i < n; ++i) list.push_back(node("n" + std::to_string(i), "Lyon", "France"));
        return list;
    }

    // Signs in as a link with a token would and shows the main screen with these nodes.
    static void open_main(UiFixture& f, const json& nodes) {
        // Must come before sign-in, which fetches the list at once.
        f.cp.route("GET", "/api/providers", {200, nodes.dump()});
        f.sign_in_as("alice");
        f.client->root()->activateWindow();
        // Focus, typing and hover depend on an active window, so the tests wait for it before
        // sending any input.
        QVERIFY(QTest::qWaitForWindowActive(f.client->root()));
    }

    // Keeps the display order, so the sort of the Fast filter can be checked too.
    static QStringList shown_ids(const KLROClient& c) {
        QStringList ids;
        for (const auto& r : c.filtered_providers()) ids << QString::fromStdString(r.provider_id);
        return ids;
    }

    // Finds a filter button by its visible text; gives null when no button bears it.
    static QRadioButton* radio(KLROClient& c, const QString& text) {
        for (auto* b : c.main_screen()->filter_group->buttons())
            if (b->text() == text) return qobject_cast<QRadioButton*>(b);
        return nullptr;
    }

    // A scroll area paints its content and takes its mouse events in the viewport, so both grabs
    // and clicks have to aim there and not at the list itself.
    static QWidget* viewport(KLROClient& c) { return c.main_screen()->list_canvas->viewport(); }

    // The distance from one row to the next: the delegate's height plus one pixel for the line
    // between rows.
    static int row_height(KLROClient& c) {
        return c.main_screen()->list_canvas->provider_delegate()->row_height() + 1;
    }

    // A point 4 pixels from the right edge and 2 below the top of the row, in viewport
    // coordinates. The scroll offset is subtracted: with the bar at 54, row 0 gives y = -52, which
    // is out of view.
    static QPoint row_point(KLROClient& c, int row) {
        return QPoint(
            viewport(c)->width() - 4,
            row * row_height(c) + 2 - c.main_screen()->list_canvas->verticalScrollBar()->value());
    }

    // The painted background of a row, sampled right of its last cell.
    static QString painted_background(KLROClient& c, int row) {
        // Grabbing renders the viewport at once, so no repaint has to be awaited. The widget point
        // is used as an image pixel directly, which presumes a device pixel ratio of 1.
        const QImage image = viewport(c)->grab().toImage();
        return image.pixelColor(row_point(c, row)).name();
    }

    // Sends one wheel event and returns after it has been handled, so the caller can read the
    // scroll bar straight away. By Qt's convention 120 is one notch, and a negative delta scrolls
    // down.
    static void wheel(QWidget* target, int delta) {
        QWheelEvent event(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }

  private slots:
    // QTest runs this before the tests and skips them all if it fails; several of them read the
    // log, so it has to be open.
    void initTestCase() { QVERIFY(env_.log_open); }

    void initial_state() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        // A failed reply leaves the usage figures at their starting text "0 GB"; a good one would
        // rewrite them with decimals, as "0.00 GB".
        cp_.route("GET", "/api/user/stats", {500, "{}"});
        open_main(f, json::array());
        QCOMPARE(c.root()->size(), QSize(620, 580));
        QCOMPARE(c.main_screen()->dl_stat->text(), QString("0 GB"));
        QCOMPARE(c.main_screen()->ul_stat->text(), QString("0 GB"));
        QCOMPARE(c.main_screen()->sess_stat->text(), QString("0"));
        QCOMPARE(c.main_screen()->st_icon->text(), QString("○"));
        QCOMPARE(c.main_screen()->st_lbl->text(), QString("Disconnected"));
        QCOMPARE(fg(c.main_screen()->st_lbl), C["red"]);
        QCOMPARE(c.main_screen()->st_info->text(), QString("Select a provider below"));
        QCOMPARE(c.main_screen()->search_entry->text(), QString("City, State, ZIP..."));
        QCOMPARE(fg(c.main_screen()->search_entry), C["dim"]);
        QCOMPARE(c.main_screen()->filter_var(), QString("all"));
        QVERIFY(radio(c, "All")->isChecked());
        QCOMPARE(c.main_screen()->act_btn->text(), QString("CONNECT"));
        QCOMPARE(c.main_screen()->provider_count->text(), QString("0"));
        QCOMPARE(c.main_screen()->main_st->text(), QString("0 providers"));
        QVERIFY(!c.selected_idx());
        // The wheel test rests on this height: a tenth of it is the 18 pixels of one notch.
        QCOMPARE(viewport(c)->height(), 180);
        QVERIFY(label_named(c.root(), "👤 alice"));
        // Each usage card centres its caption and figure, which stand left-aligned.
        for (QLabel* figure : {c.main_screen()->dl_stat.data(), c.main_screen()->ul_stat.data(),
                               c.main_screen()->sess_stat.data()}) {
            const QWidget* card = figure->parentWidget();
            const int left = figure->x();
            // QRect::right() is the last pixel inside the rectangle, one less than x plus width,
            // hence the extra 1.
            const int right = card->width() - figure->geometry().right() - 1;
            // An odd number of spare pixels cannot be split evenly, so the two margins may differ
            // by one. A left margin above 10 rules out a figure that merely fills its card.
            QVERIFY2(left > 10 && std::abs(left - right) <= 1, qPrintable(figure->text()));
        }
        QCOMPARE(label_named(c.root(), "📥 Download")->x(), c.main_screen()->dl_stat->x());
    }

    void filter_marks_show_the_choice() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        open_main(f, json::array());
        QTest::mouseClick(radio(c, "Fast"), Qt::LeftButton);
        QCOMPARE(c.main_screen()->filter_var(), QString("fast"));
        // The mark sits at the left of each button, vertically centred.
        auto mark_centre = [&](const QString& text) {
            QRadioButton* button = radio(c, text);
            const QImage image = button->grab().toImage();
            // The mark is centred vertically, so the middle line of the image is sure to cross it.
            const int y = image.height() / 2;
            // Only the left half is scanned, to meet the mark before the caption.
            for (int x = 0; x < image.width() / 2; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // The first pixel that is not background is the rim of the mark; 5 pixels further
                // right lies its inside, whose colour tells whether it is filled. If nothing is
                // found, the empty string below fails the comparison.
                if (pixel.name() != C["bg"]) return image.pixelColor(x + 5, y).name();
            }
            return QString();
        };
        // The chosen button is filled with the text colour, the other shows the plain background
        // inside its rim.
        QCOMPARE(mark_centre("Fast"), C["text"]);
        QCOMPARE(mark_centre("All"), C["bg"]);
    }

    void load_keeps_online_active_records() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        // Created before sign-in, so the lines logged by the first load fall within what it reads.
        LogTail log;
        // Each of the last three nodes fails for one reason: offline, not active, or without a
        // provider_id. The log therefore counts 4 from the API and 1 kept.
        json nodes = {node("keep", "Paris", "France"),
                      node("off", "Rome", "Italy", {{"online", false}}),
                      node("busy", "Oslo", "Norway", {{"status", "maintenance"}}),
                      {{"online", true}, {"status", "active"}, {"city", "Nowhere"}}};
        open_main(f, nodes);
        QCOMPARE(shown_ids(c), QStringList{"keep"});
        QCOMPARE(c.main_screen()->provider_count->text(), QString("1"));
        QCOMPARE(c.main_screen()->main_st->text(), QString("1 providers"));
        QCOMPARE(fg(c.main_screen()->main_st), C["green"]);
        QVERIFY(log.text().contains("API response: 200\n"));
        QVERIFY(log.text().contains("Total from API: 4, Online+Active: 1\n"));
        QVERIFY(log.text().contains("Filter=all, Search=, Showing: 1 providers\n"));
        const auto calls = cp_.requests_to("GET", "/api/providers");
        QVERIFY(!calls.empty());
        // The list is fetched without the token even when signed in, unlike the usage figures,
        // which carry it.
        QVERIFY(!calls.back().has_header("authorization"));
    }

    // All three bodies arrive with status 200, so the load fails on the content alone: unparsable,
    // not an array, or an array whose items are not objects.
    void failed_load_keeps_the_rows_data() {
        QTest::addColumn<QString>("body");
        QTest::newRow("not JSON") << "<html>";
        QTest::newRow("object") << R"({"providers":[]})";
        QTest::newRow("array of numbers") << "[1,2]";
    }

    void failed_load_keeps_the_rows() {
        QFETCH(QString, body);
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        // A good load of three rows comes first, so there is something for the failed one to leave
        // in place.
        open_main(f, numbered(3));
        LogTail log;
        // Replaced only after sign-in; the refresh button below is what fetches the bad body.
        cp_.route("GET", "/api/providers", {200, body.toStdString()});
        QTest::mouseClick(button_named(c.root(), "↻"), Qt::LeftButton);
        settle(session_of(c));
        QCOMPARE(c.main_screen()->main_st->text(), QString("Load failed"));
        QCOMPARE(fg(c.main_screen()->main_st), C["red"]);
        // The failure changes the status line but neither the stored records nor their count.
        QCOMPARE(c.providers().size(), size_t(3));
        QCOMPARE(c.main_screen()->provider_count->text(), QString("3"));
        QVERIFY(log.text().contains("Load failed: "));
    }

    // A list and usage figures that arrive after sign-out are not applied.
    void late_replies_after_sign_out_are_dropped() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        open_main(f, numbered(3));
        LogTail log;
        // Five nodes instead of three, so an applied reply would show in both the record count and
        // the log.
        cp_.route("GET", "/api/providers", {200, numbered(5).dump(), 600});
        cp_.route("GET", "/api/user/stats", {200, R"({"total_sessions":9})", 600});
        // Signing out posts to this address, so it needs an answer before Logout is clicked.
        cp_.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        QTest::mouseClick(button_named(c.root(), "↻"), Qt::LeftButton);
        c.load_user_stats();
        QTest::mouseClick(button_named(c.root(), "Logout"), Qt::LeftButton);
        settle(session_of(c));
        // The main screen is gone by now, so a late reply has no widgets left to update.
        QVERIFY(!c.main_screen());
        QCOMPARE(c.providers().size(), size_t(3));
        QVERIFY(!log.text().contains("Online+Active: 5"));
        // One request came from sign-in and one from load_user_stats(): the second was really
        // sent, and its reply is what gets dropped.
        QCOMPARE(cp_.requests_to("GET", "/api/user/stats").size(), size_t(2));
    }

    void unreachable_load_fails() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        open_main(f, numbered(2));
        // Switched after sign-in, so the first load succeeds and only the explicit one below
        // fails, this time without any reply.
        f.use_unreachable_control_plane();
        c.load_providers();
        settle(session_of(c));
        QCOMPARE(c.main_screen()->main_st->text(), QString("Load failed"));
        QCOMPARE(c.main_screen()->provider_count->text(), QString("2"));
    }

    // The logged column gives the filter mode, the search text as the client understood it, and
    // the number of rows shown.
    void search_and_filters_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("logged");
        QTest::newRow("all") << ""
                             << "All"
                             << QStringList{"paris", "asun", "slōw", "fast", "none", "tie", "zur"}
                             << "Filter=all, Search=, Showing: 7";
        // Offline nodes were already dropped by the load, so this filter has nothing more to
        // remove.
        QTest::newRow("online same as all")
            << ""
            << "Online" << QStringList{"paris", "asun", "slōw", "fast", "none", "tie", "zur"}
            << "Filter=online, Search=, Showing: 7";
        // Sorts by falling speed: 950, then the two at 100 in served order, then 10. The three
        // nodes without a speed come last, also in served order.
        QTest::newRow("fast keeps ties in order")
            << ""
            << "Fast" << QStringList{"fast", "paris", "tie", "slōw", "asun", "none", "zur"}
            << "Filter=fast, Search=, Showing: 7";
        QTest::newRow("dedicated")
            << ""
            << "Dedicated" << QStringList{"asun", "tie"} << "Filter=dedicated, Search=, Showing: 2";
        // Blanks are trimmed and case is ignored, so "par" finds the city Paris and the country
        // Paraguay.
        QTest::newRow("search city or country")
            << "  PAR  "
            << "All" << QStringList{"paris", "asun"} << "Filter=all, Search=par, Showing: 2";
        // Both conditions have to hold: Paris matches the text but does not accept dedicated use,
        // and Lima the other way round.
        QTest::newRow("search and dedicated")
            << "par"
            << "Dedicated" << QStringList{"asun"} << "Filter=dedicated, Search=par, Showing: 1";
        QTest::newRow("placeholder in any case")
            << "cITY, state, ZIP..."
            << "All" << QStringList{"paris", "asun", "slōw", "fast", "none", "tie", "zur"}
            << "Filter=all, Search=, Showing: 7";
        // This node has neither city nor country, so only its id can match.
        QTest::newRow("search the id")
            << "NON"
            << "All" << QStringList{"none"} << "Filter=all, Search=non, Showing: 1";
        // Asuncion matches by id and by city, Tokyo only by its id "fast".
        QTest::newRow("search the id or a place")
            << "as"
            << "All" << QStringList{"asun", "fast"} << "Filter=all, Search=as, Showing: 2";
        QTest::newRow("search a folded id")
            << "SLOW"
            << "All" << QStringList{"slōw"} << "Filter=all, Search=slow, Showing: 1";
        // The log keeps the umlaut and only lowers the case, although matching itself ignores
        // marks.
        QTest::newRow("search beyond ASCII")
            << "zÜr"
            << "All" << QStringList{"zur"} << "Filter=all, Search=zür, Showing: 1";
        QTest::newRow("no match") << "zzz"
                                  << "All" << QStringList{} << "Filter=all, Search=zzz, Showing: 0";
    }

    void search_and_filters() {
        QFETCH(QString, typed);
        QFETCH(QString, mode);
        QFETCH(QStringList, ids);
        QFETCH(QString, logged);
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        open_main(f,
                  {node("paris", "Paris", "France", {{"speed_mbps", 100}}),
                   node("asun", "Asuncion", "Paraguay", {{"accepts_dedicated", true}}),
                   node("slōw", "Berlin", "Germany", {{"speed_mbps", 10}}),
                   node("fast", "Tokyo", "Japan", {{"speed_mbps", 950}}),
                   {{"provider_id", "none"}, {"online", true}, {"status", "active"}},
                   node("tie", "Lima", "Peru", {{"speed_mbps", 100}, {"accepts_dedicated", true}}),
                   node("zur", "ZÜRICH", "Schweiz")});
        LogTail log;
        // The click gives the field focus, which removes the placeholder; otherwise the typed text
        // would be added to it.
        QTest::mouseClick(c.main_screen()->search_entry, Qt::LeftButton);
        QCOMPARE(c.main_screen()->search_entry->text(), QString());
        QTest::keyClicks(c.main_screen()->search_entry, typed);
        // Clicked after typing, so the last filter run combines the text with the mode, and that
        // is the run whose log line is expected.
        QTest::mouseClick(radio(c, mode), Qt::LeftButton);
        QCOMPARE(shown_ids(c), ids);
        QCOMPARE(c.main_screen()->provider_count->text(), QString::number(ids.size()));
        QVERIFY2(log.text().contains(logged + " providers\n"), qPrintable(log.text()));
        // The status line counts the loaded nodes and stays at 7 whatever is shown; only
        // provider_count follows the filter.
        QCOMPARE(c.main_screen()->main_st->text(), QString("7 providers"));
    }

    void placeholder_rules() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        open_main(f, numbered(2));
        QTest::mouseClick(c.main_screen()->search_entry, Qt::LeftButton);
        QVERIFY(c.main_screen()->search_entry->hasFocus());
        QCOMPARE(c.main_screen()->search_entry->text(), QString());
        QCOMPARE(fg(c.main_screen()->search_entry), C["text"]);
        c.main_screen()->act_btn->setFocusPolicy(Qt::StrongFocus);
        // Takes the focus away from an empty field, which brings the placeholder and its dim
        // colour back.
        c.main_screen()->act_btn->setFocus();
        QCOMPARE(c.main_screen()->search_entry->text(), QString("City, State, ZIP..."));
        QCOMPARE(fg(c.main_screen()->search_entry), C["dim"]);
        // Typed text that equals the placeholder is lost on the next focus-in.
        c.main_screen()->search_entry->setFocus();
        QTest::keyClicks(c.main_screen()->search_entry, "City, State, ZIP...");
        c.main_screen()->act_btn->setFocus();
        QCOMPARE(c.main_screen()->search_entry->text(), QString("City, State, ZIP..."));
        c.main_screen()->search_entry->setFocus();
        QCOMPARE(c.main_screen()->search_entry->text(), QString());
        QTest::keyClicks(c.main_screen()->search_entry, "lyon");
        c.main_screen()->act_btn->setFocus();
        // Real text survives the loss of focus; only an empty field gets the placeholder.
        QCOMPARE(c.main_screen()->search_entry->text(), QString("lyon"));
    }

    void usage_figures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("figures");
        QTest::newRow("zero") << 200
                              << R"({"total_download":0,"total_upload":0,"total_sessions":0})"
                              << QStringList{"0.00 GB", "0.00 GB", "0"};
        // 1610612736 bytes divided by 1073741824 is 1.5, and 5368709120 gives exactly 5.
        QTest::newRow("figures")
            << 200
            << R"({"total_download":1610612736,"total_upload":5368709120,"total_sessions":7})"
            << QStringList{"1.50 GB", "5.00 GB", "7"};
        // The largest unsigned 64-bit value would turn negative or be rounded if it passed through
        // a signed integer or a double. The single byte of download rounds to 0.00.
        QTest::newRow("unsigned 64-bit sessions")
            << 200
            << R"({"total_download":1,"total_upload":0,"total_sessions":18446744073709551615})"
            << QStringList{"0.00 GB", "0.00 GB", "18446744073709551615"};
        // An empty object is still a good reply: missing totals count as 0 and are written with
        // decimals.
        QTest::newRow("absent keys") << 200 << "{}" << QStringList{"0.00 GB", "0.00 GB", "0"};
        // A refused or malformed reply leaves the starting texts, which are recognised by "0 GB"
        // without decimals.
        QTest::newRow("refused") << 403 << R"({"total_download":5})"
                                 << QStringList{"0 GB", "0 GB", "0"};
        QTest::newRow("not an object") << 200 << "[1]" << QStringList{"0 GB", "0 GB", "0"};
    }

    void usage_figures() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QStringList, figures);
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        // Has to precede open_main(), because the figures are requested during sign-in.
        cp_.route("GET", "/api/user/stats", {status, body.toStdString()});
        open_main(f, json::array());
        // The extra parentheses keep the macro from splitting the braced list at its commas.
        QCOMPARE((QStringList{c.main_screen()->dl_stat->text(), c.main_screen()->ul_stat->text(),
                              c.main_screen()->sess_stat->text()}),
                 figures);
        const auto calls = cp_.requests_to("GET", "/api/user/stats");
        // Sign-in asks for the figures exactly once; the check also guards the index on the next
        // line.
        QCOMPARE(calls.size(), size_t(1));
        QCOMPARE(QString::fromStdString(calls[0].header("authorization")), QString("Bearer tok"));
    }

    // A token the control plane no longer accepts ends the sign-in: the sign-in screen says so,
    // and nothing more is asked with it.
    void a_refused_token_returns_to_the_sign_in_screen() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        // The plane is shared by the tests of this program: the next ones get figures again.
        struct Restore {
            TestControlPlane& cp;
            // Runs on every way out of the test, including the early return of a failed QVERIFY,
            // so the 401 route never reaches the next test.
            ~Restore() { cp.route("GET", "/api/user/stats", {200, "{}"}); }
        } restore{cp_};
        // Status 401 ends the sign-in, whereas the 403 of the usage figures test leaves the main
        // screen in place.
        cp_.route("GET", "/api/user/stats", {401, R"({"detail":"Invalid or expired token"})"});
        f.cp.route("GET", "/api/providers", {200, "[]"});
        cp_.route("POST", "/api/auth/login", {200, R"({"token":"tok"})"});
        cp_.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        // Fills in the real form, so the token is obtained from the login route above and then
        // refused by the stats route.
        c.login_screen()->e_user->setText("alice");
        c.login_screen()->e_pass->setText("pw");
        c.do_login();
        QTRY_VERIFY(c.login_screen());
        QVERIFY(wait_until_settled(f.session()));
        QCOMPARE(c.login_screen()->status->text(),
                 QString("Your session has expired. Please sign in again."));
        QCOMPARE(fg(c.login_screen()->status), c.C["yellow"]);
        QVERIFY(!c.token());
        QVERIFY(!f.session().signed_in());
        // Cleared after the session has settled, so anything recorded from here on could come only
        // from the timer.
        cp_.clear_requests();
        // Covers four refresh periods of 15 seconds, none of which may send a request.
        f.clock->advance(std::chrono::seconds(60));
        QVERIFY(wait_until_settled(f.session()));
        QVERIFY(cp_.requests().empty());
    }

    // This helper and settle_ticks() stand among the slots, but QTest runs only slots without
    // parameters, so neither is taken for a test.
    static size_t list_requests(const TestControlPlane& cp) {
        return cp.requests_to("GET", "/api/providers").size();
    }

    // Lets what a tick sent arrive.
    static void settle_ticks(UiFixture& f) {
        // Lets the event loop run first, so a request queued by the tick can start before the
        // session is asked whether it has settled.
        QTest::qWait(20);
        QVERIFY(wait_until_settled(f.session()));
    }

    void refresh_ticks_reload_while_signed_in() {
        UiFixture f(cp_);
        open_main(f, numbered(1));
        // The load at sign-in has been counted already, so the ticks are measured from this
        // number.
        const size_t loaded = list_requests(cp_);
        // One millisecond short of the 15-second period: nothing may be sent yet.
        f.clock->advance(std::chrono::milliseconds(14999));
        settle_ticks(f);
        QCOMPARE(list_requests(cp_), loaded);
        for (size_t tick = 1; tick <= 3; ++tick) {
            // The first step adds the missing millisecond to reach 15 seconds exactly; the later
            // ones are whole periods.
            f.clock->advance(tick == 1 ? std::chrono::milliseconds(1) : std::chrono::seconds(15));
            QTRY_COMPARE(list_requests(cp_), loaded + tick);
            settle_ticks(f);
        }
        // Ticks reload the list only; the single stats request is the one made at sign-in.
        QCOMPARE(cp_.requests_to("GET", "/api/user/stats").size(), size_t(1));
    }

    void refresh_ticks_send_nothing_while_signed_out() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        open_main(f, numbered(1));
        QTest::mouseClick(button_named(c.root(), "Logout"), Qt::LeftButton);
        settle(f.session());
        QTRY_VERIFY(c.login_screen());
        // Forgets the load made while signed in, so the count below starts from zero.
        cp_.clear_requests();
        // Four periods long, so a timer that still sent requests would be noticed.
        f.clock->advance(std::chrono::minutes(1));
        settle_ticks(f);
        QCOMPARE(list_requests(cp_), size_t(0));
    }

    void signing_in_again_keeps_one_timer() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        // The clock moves 5 seconds after each round, so timers left over from the sign-ins at 0,
        // 5 and 10 seconds would fall due at different moments from the one started at 15.
        for (int i = 0; i < 3; ++i) {
            open_main(f, numbered(1));
            c.logout();
            settle(f.session());
            QTRY_VERIFY(c.login_screen());
            f.clock->advance(std::chrono::seconds(5));
        }
        open_main(f, numbered(1));
        cp_.clear_requests();
        // One timer ticks once a period, whatever the sign-ins before.
        for (size_t tick = 1; tick <= 2; ++tick) {
            f.clock->advance(std::chrono::seconds(15));
            QTRY_COMPARE(list_requests(cp_), tick);
            settle_ticks(f);
            // Counted again after settling, because the wait above ends at the first match and
            // would not notice an extra request that arrives later.
            QCOMPARE(list_requests(cp_), tick);
        }
        QVERIFY(f.session().refresh_timer().running());
    }

    // A window hidden in the tray or minimised sends no timed refresh; shown again, it loads the
    // list once when a tick fell meanwhile, and ticks on as before.
    void no_timed_refresh_while_the_window_is_out_of_view_data() {
        QTest::addColumn<bool>("minimised");
        QTest::newRow("hidden") << false;
        QTest::newRow("minimised") << true;
    }
    void no_timed_refresh_while_the_window_is_out_of_view() {
        QFETCH(bool, minimised);
        UiFixture f(cp_);
        KLROWindow& window = *f.client->root();
        open_main(f, numbered(1));
        // Both ways out of view go through these two lambdas, so the steps below are the same for
        // either data row.
        const auto out_of_view = [&] {
            if (minimised)
                window.setWindowState(Qt::WindowMinimized);
            else
                window.hide();
        };
        const auto in_view = [&] {
            if (minimised)
                window.setWindowState(Qt::WindowNoState);
            else
                window.show();
        };
        cp_.clear_requests();
        // A short absence with no tick in it must not cause a load when the window returns.
        out_of_view();
        in_view();
        settle_ticks(f);
        QCOMPARE(list_requests(cp_), size_t(0));
        out_of_view();
        // Ticks fall due at 15, 30 and 45 seconds while the window is out of view; the three
        // together lead to a single load on return.
        f.clock->advance(std::chrono::seconds(46));
        settle_ticks(f);
        QCOMPARE(list_requests(cp_), size_t(0));
        in_view();
        QTRY_COMPARE(list_requests(cp_), size_t(1));
        settle_ticks(f);
        QCOMPARE(list_requests(cp_), size_t(1));
        // 46 and 14 seconds make 60, the time of the fourth tick. The timer thus kept its rhythm
        // while out of view; restarted on return, it would still have a second to go.
        f.clock->advance(std::chrono::seconds(14));
        QTRY_COMPARE(list_requests(cp_), size_t(2));
    }

    void rows_are_painted_in_their_states() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        open_main(f, numbered(6));
        QCOMPARE(painted_background(c, 0), C["row"]);
        // The click selects row 2 and also leaves the pointer there, so the row is hovered and
        // selected at once.
        QTest::mouseClick(viewport(c), Qt::LeftButton, {}, row_point(c, 2));
        QCOMPARE(c.selected_idx(), std::optional<int>(2));
        QCOMPARE(c.main_screen()->list_canvas->hovered_row(), 2);
        // The pointer is still on the clicked row: hover wins over the selection.
        QCOMPARE(painted_background(c, 2), C["hover"]);
        // With the pointer moved away, row 2 falls back to the selection colour and row 4 takes
        // the hover colour.
        QTest::mouseMove(viewport(c), row_point(c, 4));
        QCOMPARE(c.main_screen()->list_canvas->hovered_row(), 4);
        QCOMPARE(painted_background(c, 2), C["accent"]);
        QCOMPARE(painted_background(c, 4), C["hover"]);
        QCOMPARE(viewport(c)->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseMove(c.main_screen()->act_btn, QPoint(5, 5));
        // Leaving the list is noticed through the event loop, hence the retry; -1 stands for no
        // hovered row.
        QTRY_COMPARE(c.main_screen()->list_canvas->hovered_row(), -1);
        QCOMPARE(painted_background(c, 4), C["row"]);
        QCOMPARE(painted_background(c, 2), C["accent"]);
        const QImage image = viewport(c)->grab().toImage();
        // row_point() starts 2 pixels into the row, so adding the row distance less 3 lands on its
        // last pixel, where the dividing line is drawn.
        QCOMPARE(image.pixelColor(row_point(c, 0) + QPoint(0, row_height(c) - 3)).name(),
                 C["line"]);
    }

    void selection_is_a_position() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        open_main(f, numbered(6));
        QTest::mouseClick(viewport(c), Qt::LeftButton, {}, row_point(c, 4));
        // Moves the pointer off the list, since the hover colour would hide the background that is
        // checked below.
        QTest::mouseMove(c.main_screen()->act_btn, QPoint(5, 5));
        cp_.route("GET", "/api/providers", {200, numbered(3).dump()});
        c.load_providers();
        settle(session_of(c));
        // The index survives a reload and is not matched to a node or clipped: with three rows
        // left, 4 points past the end and no row is painted as selected.
        QCOMPARE(c.selected_idx(), std::optional<int>(4));
        for (int row = 0; row < 3; ++row) QCOMPARE(painted_background(c, row), C["row"]);
    }

    void wheel_scrolls_by_tenths_of_the_viewport() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        // Enough rows to overflow the 180-pixel viewport, so the bar has room for every step
        // below.
        open_main(f, numbered(60));
        QScrollBar* bar = c.main_screen()->list_canvas->verticalScrollBar();
        // Pairs of wheel delta and the bar value after it. One notch moves 18 pixels: 0 to 18,
        // three more notches to 72, then one back to 54. Half a notch, 60 either way, moves
        // nothing.
        const QList<std::pair<int, int>> steps{
            {-120, 18}, {-360, 72}, {60, 72}, {120, 54}, {-60, 54}};
        for (const auto& [delta, expected] : steps) {
            wheel(viewport(c), delta);
            QCOMPARE(bar->value(), expected);
            // The pointer rests at y = 10 of the viewport: the row now under it is highlighted.
            QCOMPARE(c.main_screen()->list_canvas->hovered_row(), (expected + 10) / row_height(c));
        }
        // Neither selecting a row nor filtering again may make the list jump from where the user
        // scrolled to.
        c.select_provider(1);
        QCOMPARE(bar->value(), 54);
        c.apply_filter();
        QCOMPARE(bar->value(), 54);
    }

    void double_click_selects_and_opens_details() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        open_main(f, {node("first", "Paris", "France"),
                      node("node-b", "Oslo", "Norway",
                           {{"speed_mbps", 2500}, {"latency_ms", 7}, {"reputation_score", 0}})});
        // A double-click reaches the list as a click followed by a double-click event.
        QTest::mouseClick(viewport(c), Qt::LeftButton, {}, row_point(c, 1));
        // The first click has already selected the row; the double-click event is what opens the
        // details.
        QTest::mouseDClick(viewport(c), Qt::LeftButton, {}, row_point(c, 1));
        QCOMPARE(c.selected_idx(), std::optional<int>(1));
        QDialog* popup = c.root()->findChild<QDialog*>();
        QVERIFY(popup);
        QCOMPARE(popup->windowTitle(), QString("NODE-B"));
        QCOMPARE(popup->size(), QSize(320, 270));
        QVERIFY(popup->isModal());
        // A speed_mbps of 2500 reads as 2.50 Gbps, a latency of 7 as 7.0 ms, and a
        // reputation_score of 0 as 100%.
        for (const char* text : {"🖥️ NODE-B", "🟢 Online", "Oslo, Norway", "2.50 Gbps",
                                 "0 Mbps", "7.0 ms", "100%"})
            QVERIFY2(label_named(popup, text), text);
        // The labels read in full, and their values line up.
        int value_x = -1;
        for (const char* text :
             {"📍 Location", "📥 Download", "📤 Upload", "⚡ Latency", "⭐ Reputation"}) {
            QLabel* label = label_named(popup, text);
            QVERIFY2(label, text);
            QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()), text);
            // The first label sets the right edge that the others have to share, so the values
            // beside them start in one line.
            if (value_x < 0) value_x = label->geometry().right();
            QCOMPARE(label->geometry().right(), value_x);
        }
        QTest::mouseClick(button_named(popup, "Close"), Qt::LeftButton);
        // The closed pop-up may be destroyed only when the event loop runs again, so its
        // disappearance is awaited.
        QTRY_VERIFY(!c.root()->findChild<QDialog*>());
    }

    void details_of_an_offline_record() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        open_main(f, {node("first", "Paris", "France")});
        // Position 1 is past the end of this list, so the call must do nothing rather than open a
        // pop-up.
        c.show_provider_details(1);
        QVERIFY(!c.root()->findChild<QDialog*>());
        // Every node of the list is online: the pop-up is shown the record itself.
        open_provider_details(C, c.root(),
                              *read_provider(json{{"provider_id", "x"}, {"country", "FR"}}));
        // The record holds only an id and a country: a missing online flag counts as offline, and
        // a missing city reads as Unknown.
        QDialog* popup = c.root()->findChild<QDialog*>();
        QVERIFY(popup);
        QLabel* state = label_named(popup, "🔴 Offline");
        QVERIFY(state);
        QCOMPARE(fg(state), C["red"]);
        QVERIFY(label_named(popup, "Unknown, FR"));
        QVERIFY(label_named(popup, "N/A"));
    }

    void usage_card_opens_its_chart() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        // The chart draws from the figures loaded at sign-in, so the week has to be served before
        // that.
        cp_.route("GET", "/api/user/stats", {200, plane_week().dump()});
        open_main(f, json::array());
        // A click on the card's caption counts as a click on the card.
        QTest::mouseClick(label_named(c.root(), "📥 Download"), Qt::LeftButton);
        QDialog* popup = c.root()->findChild<QDialog*>();
        QVERIFY(popup);
        QCOMPARE(popup->windowTitle(), QString("Download Statistics"));
        QCOMPARE(popup->width(), 500);
        QVERIFY(popup->height() >= 400);
        auto* canvas = popup->findChild<ChartCanvas*>();
        QVERIFY(canvas);
        QCOMPARE(canvas->width(), 440);
        QVERIFY(canvas->height() >= CHART_DRAWING_HEIGHT);
        const auto bars = canvas->bars();
        QCOMPARE(bars[1].rect.left(), 87.0);
        QVERIFY(label_named(popup, "📥 Download Usage"));
        // The sum of the seven days, not the total_download of 0 that the same record carries.
        QVERIFY(label_named(popup, "Total: 19.1 GB"));
        QVERIFY(label_named(popup, "Avg: 2.7 GB/day"));
        const QImage image = canvas->grab().toImage();
        // The sixth day, with 4.5 GB the highest download of the week; the centre of its bar lies
        // well inside the fill.
        QCOMPARE(image.pixelColor(bars[5].rect.center().toPoint()).name(), C["green"]);
        QCOMPARE(image.pixelColor(5, 5).name(), C["card"]);
        popup->close();
        // The first pop-up is modal and would block the next click, and findChild() could return
        // it in place of the second one.
        QTRY_VERIFY(!c.root()->findChild<QDialog*>());
        QTest::mouseClick(c.main_screen()->sess_stat, Qt::LeftButton);
        QTRY_VERIFY(c.root()->findChild<QDialog*>());
        QCOMPARE(c.root()->findChild<QDialog*>()->windowTitle(), QString("Sessions Statistics"));
    }

    // Without figures by day the chart draws no bars of its own: it says so, in dim on card.
    void chart_without_history_says_so() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        // A total without a daily list: the chart cannot be drawn from the total alone.
        cp_.route("GET", "/api/user/stats", {200, R"({"total_download":1073741824})"});
        open_main(f, json::array());
        QTest::mouseClick(c.main_screen()->ul_stat, Qt::LeftButton);
        QDialog* popup = c.root()->findChild<QDialog*>();
        QVERIFY(popup);
        auto* canvas = popup->findChild<ChartCanvas*>();
        QVERIFY(canvas->bars().empty());
        QVERIFY(!label_named(popup, "Total: 0.0 GB"));
        const QImage image = canvas->grab().toImage();
        bool dim_text = false;
        // Scans the middle line, where the message stands, and stops at the first pixel that has
        // exactly the dim colour.
        for (int x = 0; x < image.width() && !dim_text; ++x)
            dim_text = image.pixelColor(x, image.height() / 2).name() == C["dim"];
        QVERIFY(dim_text);
        QCOMPARE(NO_HISTORY, QString("No usage history yet"));
    }
};

// Supplies main() with the application object and runs the slots in the order they are declared.
QTEST_MAIN(MainScreenTest)
#include "test_main_screen.moc"
