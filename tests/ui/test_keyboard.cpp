#include <QAccessible>
#include <QCheckBox>
#include <QDialog>
#include <QRadioButton>
#include <QSignalSpy>

#include "app/klro_client_testing.h"
#include "client_test_env.h"
#include "connection/exit_node_list.h"
#include "connection/session_controller.h"
#include "recording_runner.h"
#include "ui/contrast.h"
#include "ui/login_screen.h"
#include "ui/main_screen.h"
#include "ui/provider_formats.h"
#include "ui/provider_list_model.h"
#include "ui/provider_list_view.h"
#include "ui/register_screen.h"
#include "ui_fixture.h"

// The client driven from the keyboard alone, from the focus each screen gives, and read as a
// screen reader reads it.
class KeyboardTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;
    TestControlPlane& cp_ = env_.plane;

    static QWidget* focused() { return QApplication::focusWidget(); }

    static void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) {
        QWidget* target = focused();
        QVERIFY(target);
        QTest::keyClick(target, k, mods);
    }

    // What a screen reader says for the focused control: its name, else its text.
    static QString focused_name() {
        QAccessibleInterface* item = QAccessible::queryAccessibleInterface(focused());
        return item ? item->text(QAccessible::Name) : QString();
    }

    // The names Tab visits, from the focus, until it comes back.
    static QStringList tab_cycle() {
        QStringList names;
        QWidget* start = focused();
        for (int i = 0; i < 40; ++i) {
            names << focused_name();
            QTest::keyClick(focused(), Qt::Key_Tab);
            if (focused() == start) break;
        }
        return names;
    }

    static json nodes(int n) {
        json list = json::array();
        for (int i = 0; i < n; ++i)
            list.push_back({{"provider_id", "n" + std::to_string(i)},
                            {"online", true},
                            {"status", "active"},
                            {"city", "Lyon"},
                            {"country", "France"}});
        return list;
    }

    // Tabs forward until the control named name has the focus.
    static bool tab_to(const QString& name) {
        for (int i = 0; i < 40 && focused_name() != name; ++i)
            QTest::keyClick(focused(), Qt::Key_Tab);
        return focused_name() == name;
    }

    void route_plane(int rows) {
        cp_.route("POST", "/api/auth/login", {200, R"({"token":"tok"})"});
        cp_.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        cp_.route("GET", "/api/providers", {200, nodes(rows).dump()});
        cp_.route("GET", "/api/user/stats", {200, R"({"total_sessions":3})"});
        cp_.route("POST", "/api/sessions/request", {409, R"({"detail":"Node is full"})"});
    }

    static void sign_in_by_keys(KLROClient& c) {
        QCOMPARE(focused(), c.login_screen()->e_user);
        QTest::keyClicks(focused(), "alice");
        key(Qt::Key_Tab);
        QTest::keyClicks(focused(), "pw");
        key(Qt::Key_Return);
        QTRY_VERIFY(c.main_screen());
        settle(session_of(c));
    }

  private slots:
    void initTestCase() { QVERIFY(env_.log_open); }

    void sign_in_screen_order() {
        UiFixture f(cp_);
        f.client->root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.client->root()));
        QCOMPARE(focused(), f.client->login_screen()->e_user);
        QCOMPARE(tab_cycle(), (QStringList{"Username", "Password", "SIGN IN", "CREATE ACCOUNT"}));
        // Space on CREATE ACCOUNT opens the account screen, with the focus on its first field.
        QVERIFY(tab_to("CREATE ACCOUNT"));
        key(Qt::Key_Space);
        QTRY_COMPARE(focused(), f.client->register_screen()->reg["user"]);
        QCOMPARE(tab_cycle(),
                 (QStringList{"Username", "Email", "Password", "I accept the Terms of Service",
                              "CREATE ACCOUNT", "Back"}));
        // Return on a field sends nothing; Space on Back goes back.
        key(Qt::Key_Return);
        QVERIFY(tab_to("Back"));
        key(Qt::Key_Space);
        QTRY_COMPARE(focused(), f.client->login_screen()->e_user);
        QVERIFY(cp_.requests_to("POST", "/api/auth/register").empty());
    }

    // The pixel a control's mark is drawn on: its left edge half-way down (the list's, inside
    // its view).
    static QColor mark_pixel(QWidget* w) {
        auto* view = qobject_cast<QAbstractScrollArea*>(w);
        const QImage image = (view ? view->viewport() : w)->grab().toImage();
        return image.pixelColor(0, image.height() / 2);
    }

    // What surrounds a control there: the window's pixel at the same place with the control
    // hidden for the moment (the layout is not redone before it shows again).
    static QColor surround_pixel(KLROClient& c, QWidget* w) {
        auto* view = qobject_cast<QAbstractScrollArea*>(w);
        QWidget* drawn = view ? view->viewport() : w;
        const QPoint at = drawn->mapTo(c.root(), QPoint(0, drawn->height() / 2));
        w->hide();
        const QImage window = c.root()->grab().toImage();
        w->show();
        const qreal scale = window.devicePixelRatio();
        return window.pixelColor(QPoint(qRound(at.x() * scale), qRound(at.y() * scale)));
    }

    // Every control Tab reaches from the focus shows a mark of at least 3 : 1 against what
    // surrounds the control.
    static void check_marks(KLROClient& c, const QString& screen) {
        QWidget* start = focused();
        for (int i = 0; i < 40; ++i) {
            QWidget* w = focused();
            const QString name = screen + ": " + focused_name();
            const QColor mark = mark_pixel(w);
            key(Qt::Key_Tab);
            QWidget* next = focused();
            const QColor surround = surround_pixel(c, w);
            const double ratio = contrast_ratio(mark, surround);
            qInfo("focus mark %s: %s on %s, %.2f : 1", qPrintable(name), qPrintable(mark.name()),
                  qPrintable(surround.name()), ratio);
            if (ratio < MARK_CONTRAST) QTest::qFail(qPrintable(name), __FILE__, __LINE__);
            if (focused() != next) next->setFocus(Qt::TabFocusReason);
            if (next == start) break;
        }
    }

    void focus_marks_stand_out_on_the_account_screens() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        c.root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.root()));
        check_marks(c, "sign-in");
        c.show_register();
        QTRY_VERIFY(focused() == c.register_screen()->reg["user"]);
        check_marks(c, "account");
    }

    void focus_marks_stand_out_on_the_main_screen() {
        route_plane(3);
        UiFixture f(cp_, recorded_tools_env());
        KLROClient& c = *f.client;
        c.root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.root()));
        sign_in_by_keys(c);
        check_marks(c, "main");
    }

    // The POSIX flow on every build, its tools recorded: on Windows a missing WireGuard opens the
    // modal install offer when CONNECT is pressed, and nobody in the walk answers it.
    static ClientEnv recorded_tools_env() {
        ClientEnv env;
        env.tunnel.runner = std::make_shared<RecordingRunner>();
        env.tunnel.file_exists = [](const std::string&) { return false; };
        env.tunnel.is_windows = false;
        return env;
    }

    void walk_from_sign_in_to_sign_out() {
        route_plane(30);
        UiFixture f(cp_, recorded_tools_env());
        KLROClient& c = *f.client;
        c.root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.root()));
        sign_in_by_keys(c);
        QCOMPARE(focused(), static_cast<QWidget*>(c.main_screen()->list_canvas.data()));
        const QImage list = c.main_screen()->list_canvas->grab().toImage();
        QCOMPARE(list.pixelColor(0, list.height() / 2).name(), QColor(c.C["text"]).name());
        // Tab stops at the chosen filter; the arrows choose among the four.
        QCOMPARE(tab_cycle(),
                 (QStringList{"Exit nodes", "CONNECT", "Settings", "Logout", "Download", "Upload",
                              "Sessions", "Search exit nodes", "All", "Refresh"}));
        QVERIFY(tab_to("All"));
        key(Qt::Key_Right);
        QCOMPARE(focused_name(), QString("Online"));
        QCOMPARE(c.main_screen()->filter_var(), QString("online"));
        key(Qt::Key_Left);
        QCOMPARE(c.main_screen()->filter_var(), QString("all"));
        QVERIFY(tab_to("Exit nodes"));

        // The movement keys select through the same path a click takes.
        const std::pair<Qt::Key, int> moves[] = {{Qt::Key_Down, 0}, {Qt::Key_Down, 1},
                                                 {Qt::Key_End, 29}, {Qt::Key_Up, 28},
                                                 {Qt::Key_Home, 0}, {Qt::Key_PageDown, -1}};
        for (const auto& [k, row] : moves) {
            key(k);
            if (row >= 0) QCOMPARE(c.selected_idx(), std::optional<int>(row));
        }
        QVERIFY(*c.selected_idx() > 1);
        const int paged = *c.selected_idx();
        const QRect shown =
            c.main_screen()->list_canvas->visualRect(c.main_screen()->rows_model->index(paged, 0));
        QVERIFY(c.main_screen()->list_canvas->viewport()->rect().contains(shown));
        key(Qt::Key_PageUp);
        QCOMPARE(c.selected_idx(), std::optional<int>(0));

        // Return presses CONNECT; the control plane refuses.
        key(Qt::Key_Return);
        QTRY_COMPARE(cp_.requests_to("POST", "/api/sessions/request").size(), size_t(1));
        settle(session_of(c));

        // Shift+Return opens the details; Escape closes them.
        key(Qt::Key_Down);
        key(Qt::Key_Return, Qt::ShiftModifier);
        auto* details = c.root()->findChild<QDialog*>();
        QVERIFY(details);
        QCOMPARE(details->windowTitle(), QString("N1"));
        QTRY_VERIFY(details->isActiveWindow());
        key(Qt::Key_Escape);
        QTRY_VERIFY(!c.root()->findChild<QDialog*>());
        // The offscreen platform has no window manager to give the window back its focus.
        c.root()->activateWindow();

        // Settings: its boxes, Cancel, Save; Space on Save saves and closes.
        QTRY_VERIFY(c.root()->isActiveWindow());
        QVERIFY(tab_to("Settings"));
        key(Qt::Key_Space);
        QDialog* dialog = c.root()->findChild<QDialog*>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isActiveWindow());
        QVERIFY(qobject_cast<QCheckBox*>(focused()));
        QStringList order = tab_cycle();
        QCOMPARE(order.size(), 6);
        QCOMPARE(order.mid(4), (QStringList{"Cancel", "Save"}));
        QVERIFY(tab_to("Save"));
        key(Qt::Key_Space);
        QTRY_VERIFY(!c.root()->findChild<QDialog*>());
        c.root()->activateWindow();

        // Logout: the sign-in screen takes the keys again at its first field.
        QTRY_VERIFY(c.root()->isActiveWindow());
        QVERIFY(tab_to("Logout"));
        key(Qt::Key_Space);
        QTRY_VERIFY(c.login_screen() && focused() == c.login_screen()->e_user);
    }

    // Return, and Enter on the keypad, press the focused button wherever it stands.
    void return_presses_the_focused_button() {
        route_plane(3);
        cp_.route("POST", "/api/auth/register", {400, R"({"detail":"Taken"})"});
        UiFixture f(cp_, recorded_tools_env());
        KLROClient& c = *f.client;
        c.root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.root()));

        // CREATE ACCOUNT on the sign-in screen, then on the account screen.
        QVERIFY(tab_to("CREATE ACCOUNT"));
        key(Qt::Key_Return);
        QTRY_VERIFY(c.register_screen());
        QTest::keyClicks(focused(), "bob");
        key(Qt::Key_Tab);
        QTest::keyClicks(focused(), "bob@example.org");
        key(Qt::Key_Tab);
        QTest::keyClicks(focused(), "pw");
        key(Qt::Key_Tab);
        key(Qt::Key_Space);
        QVERIFY(c.register_screen()->terms->isChecked());
        QVERIFY(tab_to("CREATE ACCOUNT"));
        key(Qt::Key_Enter, Qt::KeypadModifier);
        QTRY_COMPARE(cp_.requests_to("POST", "/api/auth/register").size(), size_t(1));
        QTRY_COMPARE(c.register_screen()->reg_status->text(), QString("Taken"));

        // Back, then SIGN IN.
        QVERIFY(tab_to("Back"));
        key(Qt::Key_Return);
        QTRY_VERIFY(c.login_screen());
        QTest::keyClicks(focused(), "alice");
        key(Qt::Key_Tab);
        QTest::keyClicks(focused(), "pw");
        key(Qt::Key_Tab);
        QCOMPARE(focused_name(), QString("SIGN IN"));
        key(Qt::Key_Return);
        QTRY_VERIFY(c.main_screen());
        settle(session_of(c));

        // CONNECT, with a row chosen; then Settings and its Save.
        key(Qt::Key_Down);
        QVERIFY(tab_to("CONNECT"));
        key(Qt::Key_Return);
        QTRY_COMPARE(cp_.requests_to("POST", "/api/sessions/request").size(), size_t(1));
        settle(session_of(c));
        QVERIFY(tab_to("Settings"));
        key(Qt::Key_Return);
        QDialog* dialog = c.root()->findChild<QDialog*>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isActiveWindow());
        // A box changed, then Return on Save keeps it; Cancel would not.
        QVERIFY(tab_to("Auto-connect on launch"));
        key(Qt::Key_Space);
        QVERIFY(tab_to("Save"));
        key(Qt::Key_Return);
        QTRY_VERIFY(!c.root()->findChild<QDialog*>());
        QVERIFY(c.settings()["auto_connect"] == json(true));
    }

    // Space on CONNECT: the focus stays on the button while the connect runs and it is
    // disabled, so the next Space presses it again instead of opening Settings.
    void focus_stays_on_the_action_button() {
        route_plane(3);
        cp_.route("POST", "/api/sessions/request", {409, R"({"detail":"Node is full"})", 400});
        UiFixture f(cp_, recorded_tools_env());
        KLROClient& c = *f.client;
        c.root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.root()));
        sign_in_by_keys(c);
        key(Qt::Key_Down);
        QVERIFY(tab_to("CONNECT"));
        QPushButton* button = c.main_screen()->act_btn;
        for (size_t attempt = 1; attempt <= 2; ++attempt) {
            key(Qt::Key_Space);
            QTRY_VERIFY(!button->isEnabled());
            QCOMPARE(focused(), static_cast<QWidget*>(button));
            QTRY_VERIFY(button->isEnabled());
            settle(session_of(c));
            QCOMPARE(focused(), static_cast<QWidget*>(button));
            QCOMPARE(cp_.requests_to("POST", "/api/sessions/request").size(), attempt);
        }
        QVERIFY(!c.root()->findChild<QDialog*>());
        // Tab still leaves a disabled button.
        key(Qt::Key_Space);
        QTRY_VERIFY(!button->isEnabled());
        key(Qt::Key_Tab);
        QVERIFY(focused() != static_cast<QWidget*>(button));
        settle(session_of(c));
    }

    void escape_leaves_the_account_screen() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        c.root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.root()));
        c.show_register();
        QTRY_COMPARE(focused(), c.register_screen()->reg["user"]);
        QTest::keyClicks(focused(), "bob");
        key(Qt::Key_Tab);
        key(Qt::Key_Escape);
        QTRY_VERIFY(c.login_screen());
        QTRY_COMPARE(focused(), c.login_screen()->e_user);
        QCOMPARE(c.login_screen()->e_user->text(), QString());
    }

    // A printable key in the list starts the search with it; keys that move or choose do not.
    void typing_in_the_list_searches() {
        cp_.route("POST", "/api/auth/login", {200, R"({"token":"tok"})"});
        cp_.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        json list = nodes(3);
        list[1]["provider_id"] = "node-tyo-01";
        list[1]["city"] = "Tokyo";
        cp_.route("GET", "/api/providers", {200, list.dump()});
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        c.root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.root()));
        sign_in_by_keys(c);
        QWidget* list_view = c.main_screen()->list_canvas;
        QCOMPARE(focused(), list_view);
        key(Qt::Key_Space);
        key(Qt::Key_A, Qt::ControlModifier);
        key(Qt::Key_Down);
        QCOMPARE(focused(), list_view);
        QCOMPARE(c.main_screen()->search_entry->text(), QString("City, State, ZIP..."));
        QTest::keyClicks(focused(), "tyo");
        QCOMPARE(focused(), static_cast<QWidget*>(c.main_screen()->search_entry.data()));
        QCOMPARE(c.main_screen()->search_entry->text(), QString("tyo"));
        QCOMPARE(c.filtered_providers().size(), size_t(1));
        QCOMPARE(c.filtered_providers()[0].provider_id, std::string("node-tyo-01"));
        // Back in the list, the next letter adds to what the search holds.
        QVERIFY(tab_to("Exit nodes"));
        QTest::keyClicks(focused(), "-");
        QCOMPARE(c.main_screen()->search_entry->text(), QString("tyo-"));
    }

    void escape_closes_the_settings() {
        route_plane(3);
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        c.root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.root()));
        sign_in_by_keys(c);
        c.show_settings();
        QDialog* dialog = c.root()->findChild<QDialog*>();
        QTRY_VERIFY(dialog && dialog->isActiveWindow());
        key(Qt::Key_Escape);
        QTRY_VERIFY(!c.root()->findChild<QDialog*>());
    }

    void screen_reader_texts() {
        route_plane(2);
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        c.root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.root()));
        sign_in_by_keys(c);

        // Controls whose glyph says little carry a description.
        const char* described[] = {"Settings", "Refresh", "Download", "Search exit nodes",
                                   "Connection status"};
        for (const char* name : described) {
            QWidget* w = nullptr;
            for (QWidget* child : c.root()->findChildren<QWidget*>())
                if (child->accessibleName() == name) w = child;
            QVERIFY2(w, name);
            QAccessibleInterface* item = QAccessible::queryAccessibleInterface(w);
            QVERIFY2(item, name);
            QCOMPARE(item->text(QAccessible::Name), QString(name));
            QVERIFY2(!item->text(QAccessible::Description).isEmpty(), name);
        }

        // Rows read their texts.
        QAccessibleInterface* list =
            QAccessible::queryAccessibleInterface(c.main_screen()->list_canvas.data());
        QVERIFY(list);
        QCOMPARE(c.main_screen()->rows_model->index(1, 0).data(Qt::AccessibleTextRole).toString(),
                 QString("N1, online, Location Lyon, France, Speed %1, Ping %2, Users %3, Rep "
                         "%4, Type %5")
                     .arg(uncut(c, 1, 3), uncut(c, 1, 4), uncut(c, 1, 5), uncut(c, 1, 6),
                          uncut(c, 1, 7)));
        bool read = false;
        for (int i = 0; i < list->childCount(); ++i)
            read = read || list->child(i)->text(QAccessible::Name).startsWith("N1, online");
        QVERIFY(read);

        // The status texts are marked to be announced when they change. (The offscreen platform
        // has no accessibility back end, so the events themselves cannot be watched here.)
        for (QLabel* label : {c.main_screen()->st_lbl.data(), c.main_screen()->main_st.data()})
            QVERIFY(label->property("announce").toBool());
    }

    // Arrowing through the list moves the current row with the selection, and the rows carry
    // their selected state; leaving and entering the list names the selected row.
    void list_reports_the_current_row() {
        route_plane(3);
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        c.root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c.root()));
        sign_in_by_keys(c);
        ProviderListView* view = c.main_screen()->list_canvas;
        QCOMPARE(focused(), static_cast<QWidget*>(view));
        // The view sends the screen reader's focus event for the new current row when the
        // current index moves with the focus in it. (The offscreen platform has no
        // accessibility back end to watch the events themselves.)
        QSignalSpy current(view->selectionModel(), &QItemSelectionModel::currentChanged);
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        QCOMPARE(session_of(c).list().selected_idx(), std::optional<int>(1));
        QVERIFY(!current.isEmpty());
        QCOMPARE(current.last().at(0).toModelIndex().row(), 1);
        QCOMPARE(view->currentIndex().row(), 1);

        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
        const auto name_of_focus = [&] {
            QAccessibleInterface* row = list->focusChild();
            return row ? row->text(QAccessible::Name) : QString();
        };
        QVERIFY2(name_of_focus().startsWith("N1, online"), qPrintable(name_of_focus()));
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* row = list->child(i);
            const bool is_selected = row->text(QAccessible::Name).startsWith("N1, online");
            QCOMPARE(bool(row->state().selected), is_selected);
        }
        key(Qt::Key_Tab);
        QVERIFY(focused() != view);
        view->setFocus(Qt::TabFocusReason);
        QVERIFY2(name_of_focus().startsWith("N1, online"), qPrintable(name_of_focus()));
    }

    static QString uncut(KLROClient& c, int row, int cell) {
        return uncut_cell_text(c.main_screen()->rows_model->record(row), cell);
    }
};

QTEST_MAIN(KeyboardTest)
#include "test_keyboard.moc"
