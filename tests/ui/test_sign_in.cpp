/*
 * Drives the client's sign-in and account-creation screens with simulated keys and clicks, then
 * checks what the user sees, what the client holds and which requests reached the test control
 * plane. A test builds a UiFixture, sets routes for the replies, types, clicks, waits in settle
 * for the session's work, and compares. Routes have to be in place before the click, because the
 * click starts the request. Where a test must look at the client while a request is pending, a
 * HeldReply keeps the answer back until release, or the route answers late. Table-driven tests
 * take their rows from the slot of the same name ending in _data.
 */
#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>

#include "app/klro_client_testing.h"
#include "client_test_env.h"
#include "connection/session_controller.h"
#include "controlplane/records.h"
#include "held_reply.h"
#include "json_compare.h"
#include "ui/contrast.h"
#include "ui/login_screen.h"
#include "ui/main_screen.h"
#include "ui/register_screen.h"
#include "ui_fixture.h"

Q_DECLARE_METATYPE(TestControlPlane::Reply)

// The sign-in and account-creation screens, typed into and clicked as a user would.
class SignInTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;
    // Refers into env_, so env_ has to be declared first: members are initialised in order of
    // declaration. The tests compare exact request counts, so they rely on each fixture starting
    // with no requests recorded.
    TestControlPlane& cp_ = env_.plane;
    const Palette C{};

    // Key clicks add to the text already in a field. A second attempt on the same screen has to
    // clear both fields first, or "wrong" followed by "pw" would be sent as "wrongpw".
    static void type_login(KLROClient& c, const QString& user, const QString& pass) {
        QTest::keyClicks(c.login_screen()->e_user, user);
        QTest::keyClicks(c.login_screen()->e_pass, pass);
    }

    // Leaves the terms box alone; a caller that wants the form accepted has to tick it as well.
    static void type_registration(KLROClient& c, const QString& user, const QString& email,
                                  const QString& pass) {
        QTest::keyClicks(c.register_screen()->reg["user"], user);
        QTest::keyClicks(c.register_screen()->reg["email"], email);
        QTest::keyClicks(c.register_screen()->reg["pass"], pass);
    }

  private slots:
    // Qt Test runs this once before the other slots and runs none of them if it fails, so no test
    // goes on without an open log.
    void initTestCase() { QVERIFY(env_.log_open); }

    void initial_screen() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        QCOMPARE(c.root()->size(), QSize(400, 560));
        QVERIFY(c.login_screen());
        QCOMPARE(c.login_screen()->e_user->text(), QString());
        QCOMPARE(c.login_screen()->e_pass->echoMode(), QLineEdit::Password);
        QCOMPARE(c.login_screen()->status->text(), QString());
        // The footer shows the build's version, as Settings and the tray do.
        QVERIFY(label_named(c.root(), "v" KOLRA_PROJECT_VERSION));
        // A fixed version text must not appear; the label has to follow the version the build
        // passes in.
        QVERIFY(!label_named(c.root(), "v4.3"));
        QVERIFY(label_named(c.root(), "Kolra"));
        QVERIFY(button_named(c.root(), "SIGN IN"));
        QVERIFY(button_named(c.root(), "CREATE ACCOUNT"));
    }

    // The status and body columns are the reply the control plane is set to give, and sent is the
    // number of login requests it must receive. A row with sent 0 was either stopped by the form
    // or aimed at an address that does not answer.
    void login_outcomes_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("sent");

        QTest::newRow("empty user")
            << ""
            << "pw" << 200 << "" << true << "Enter username and password" << 0;
        // Three spaces count as empty, because the fields are trimmed before they are checked.
        QTest::newRow("blank password")
            << "bob"
            << "   " << 200 << "" << true << "Enter username and password" << 0;
        QTest::newRow("401 with detail") << "bob"
                                         << "pw" << 401 << R"({"detail":"Invalid credentials"})"
                                         << true << "Invalid credentials" << 1;
        // The reply is a readable JSON object with no detail to show, so the general text "Failed"
        // stands in for it.
        QTest::newRow("401 without detail") << "bob"
                                            << "pw" << 401 << "{}" << true << "Failed" << 1;
        // A 200 status is not enough: without a token the reply is handled as a connection error,
        // not as a sign-in.
        QTest::newRow("200 without token")
            << "bob"
            << "pw" << 200 << R"({"user":"bob"})" << true << "Connection error" << 1;
        // An unreadable body decides the text here, whatever the status; register_outcomes has the
        // same case with status 200.
        QTest::newRow("body not JSON")
            << "bob"
            << "pw" << 500 << "<html>" << true << "Connection error" << 1;
        // The 200 reply is still routed but is not asked for, as the client is pointed elsewhere
        // before the click. That is why sent is 0.
        QTest::newRow("unreachable") << "bob"
                                     << "pw" << 200 << "" << false << "Connection error" << 0;
    }

    void login_outcomes() {
        QFETCH(QString, user);
        QFETCH(QString, pass);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, reachable);
        QFETCH(QString, shown);
        QFETCH(int, sent);
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        f.cp.route("POST", "/api/auth/login", {status, body.toStdString()});
        if (!reachable) f.use_unreachable_control_plane();
        type_login(c, user, pass);
        QTest::mouseClick(button_named(c.root(), "SIGN IN"), Qt::LeftButton);
        settle(session_of(c));
        QCOMPARE(c.login_screen()->status->text(), shown);
        QCOMPARE(fg(c.login_screen()->status), C["red"]);
        // The cast gives both sides the same type, which QCOMPARE needs; the list's size is
        // unsigned and the column is an int.
        QCOMPARE(int(f.cp.requests_to("POST", "/api/auth/login").size()), sent);
        // Every row is a failure, so for all of them the client must hold no token, stay off the
        // main screen and keep the typed user name for another try.
        QVERIFY(!c.token().has_value());
        QVERIFY(!c.main_screen());
        QCOMPARE(c.login_screen()->e_user->text(), user);
    }

    // While the sign-in request waits, the main screen is built out of sight. A refused sign-in
    // leaves it hidden; the next granted one shows that same screen with its account's name.
    void main_screen_waits_out_of_sight_for_the_sign_in() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        // Holds the 401 back, so that the checks between the click and release see the client with
        // its request still pending.
        HeldReply refusal;
        f.cp.route("POST", "/api/auth/login",
                   refusal.handler({401, R"({"detail":"Invalid credentials"})"}));
        f.cp.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        f.cp.route("GET", "/api/providers", {200, "[]"});
        type_login(c, "alice", "wrong");
        QTest::mouseClick(button_named(c.root(), "SIGN IN"), Qt::LeftButton);
        // Looks in the widget tree because main_screen() does not report the screen before a
        // sign-in is granted. Finding it is not enough: whole() has to be true too, so that the
        // checks below see a finished screen.
        QTRY_VERIFY(c.root()->findChild<MainScreen*>() &&
                    c.root()->findChild<MainScreen*>()->whole());
        // The pointer is kept to prove later that the granted sign-in shows this very object and
        // not a second one.
        MainScreen* prepared = c.root()->findChild<MainScreen*>();
        QVERIFY(session_of(c).busy());
        QVERIFY(!prepared->isVisible());
        QVERIFY(c.login_screen()->isVisible());
        refusal.release();
        settle(session_of(c));
        QCOMPARE(c.login_screen()->status->text(), QString("Invalid credentials"));
        // The prepared widget still exists here, but the client must not report it as its main
        // screen after a refusal.
        QVERIFY(!c.main_screen());
        QVERIFY(!prepared->isVisible());

        // Replaces the held refusal with a reply that is given at once, so the second attempt
        // succeeds.
        f.cp.route("POST", "/api/auth/login", {200, R"({"token":"tok-1"})"});
        c.login_screen()->e_user->clear();
        c.login_screen()->e_pass->clear();
        type_login(c, "bob", "pw");
        QTest::mouseClick(button_named(c.root(), "SIGN IN"), Qt::LeftButton);
        settle(session_of(c));
        QCOMPARE(c.main_screen(), prepared);
        QVERIFY(prepared->isVisible());
        // One instance in the whole tree shows that the second attempt did not build another
        // screen.
        QCOMPARE(c.root()->findChildren<MainScreen*>().size(), qsizetype(1));
        // The screen was prepared during alice's attempt, so its label has to be filled in when
        // the sign-in is granted, with the name that succeeded.
        QCOMPARE(prepared->user_lbl->text(), QString("👤 bob"));
        QCOMPARE(c.root()->size(), QSize(620, 580));
    }

    void login_success_sends_trimmed_fields_and_ends_old_sessions() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        // Made before the click, so that the log lines of this sign-in can be read from it.
        LogTail log;
        f.cp.route("POST", "/api/auth/login", {200, R"({"token":"tok-1"})"});
        f.cp.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        type_login(c, "  alice ", "  s3cret  ");
        QTest::mouseClick(button_named(c.root(), "SIGN IN"), Qt::LeftButton);
        settle(session_of(c));

        const auto logins = f.cp.requests_to("POST", "/api/auth/login");
        QCOMPARE(logins.size(), size_t(1));
        const json sent = json::parse(logins[0].body);
        // Both fields lose their outer spaces, the password too: "  s3cret  " goes out as
        // "s3cret".
        QCOMPARE(sent, (json{{"username", "alice"}, {"password", "s3cret"}}));
        const auto ends = f.cp.requests_to("POST", "/api/sessions/disconnect-all");
        QCOMPARE(ends.size(), size_t(1));
        // The call that ends old sessions has to carry the token just granted, so it can only
        // follow the login reply.
        QCOMPARE(QString::fromStdString(ends[0].header("authorization")), QString("Bearer tok-1"));
        QCOMPARE(c.token(), std::optional<std::string>("tok-1"));
        QCOMPARE(c.username(), std::optional<std::string>("alice"));
        // Signing in only opens the main screen; it must not start a connection by itself.
        QVERIFY(!c.connected());
        QVERIFY(c.main_screen());
        QCOMPARE(c.root()->size(), QSize(620, 580));
        QVERIFY(log.text().contains("Post-login cleanup done"));
        // Neither the password nor the token may reach the log, even though the sign-in itself is
        // logged.
        QVERIFY(!log.text().contains("s3cret"));
        QVERIFY(!log.text().contains("tok-1"));
    }

    void failed_session_end_skips_the_log_line_but_signs_in() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        LogTail log;
        f.cp.route("POST", "/api/auth/login", {200, R"({"token":"tok-2"})"});
        // Answers after the 5 s time-out of the call.
        f.cp.route("POST", "/api/sessions/disconnect-all", {200, "{}", 7000});
        type_login(c, "alice", "pw");
        QTest::mouseClick(button_named(c.root(), "SIGN IN"), Qt::LeftButton);
        settle(session_of(c));
        // The granted token decides the sign-in. Ending the old sessions is an extra step whose
        // failure must not keep the user out.
        QVERIFY(c.main_screen());
        QVERIFY(!log.text().contains("Post-login cleanup done"));
    }

    // While the sign-in waits, the window answers; SIGN IN, Return and CREATE ACCOUNT do nothing.
    void clicks_during_a_pending_sign_in_do_nothing() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        HeldReply grant;
        f.cp.route("POST", "/api/auth/login", grant.handler({200, R"({"token":"tok-1"})"}));
        f.cp.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        type_login(c, "alice", "pw");
        QPushButton* sign_in = button_named(c.root(), "SIGN IN");
        QTest::mouseClick(sign_in, Qt::LeftButton);
        // Waits until the request has arrived, so that the clicks below surely fall within the
        // pending time.
        QTRY_COMPARE(f.cp.requests_to("POST", "/api/auth/login").size(), size_t(1));
        bool ticked = false;
        // The timer can fire only while the window's thread is free to handle events, so the 400
        // ms limit tells a waiting window from a frozen one.
        QTimer::singleShot(20, [&] { ticked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ticked, 400);
        QCOMPARE(c.login_screen()->status->text(), QString("Signing in..."));
        QVERIFY(!sign_in->isEnabled());
        QTest::mouseClick(sign_in, Qt::LeftButton);
        // Return goes to the password field and not to the button, so the disabled button alone
        // would not prove that this way is closed.
        QTest::keyClick(c.login_screen()->e_pass, Qt::Key_Return);
        QTest::mouseClick(button_named(c.root(), "CREATE ACCOUNT"), Qt::LeftButton);
        grant.release();
        settle(session_of(c));
        QVERIFY(c.main_screen());
        // Counted again after the reply: the extra click and the Return key must not have been
        // queued and sent later.
        QCOMPARE(f.cp.requests_to("POST", "/api/auth/login").size(), size_t(1));
        QVERIFY(!c.register_screen());
    }

    // The fill of a button and the colour that stands out most against it (its text), both
    // inside its border.
    static std::pair<QString, QString> button_look(QPushButton* button) {
        // Works on the painted pixels, so it sees what the user sees whichever style rule produced
        // it.
        const QImage image = button->grab().toImage();
        // Two pixels in from the left edge, at half height, is past the border and still left of
        // the centred text.
        const QColor fill = image.pixelColor(2, image.height() / 2);
        // Starting from the fill gives the lowest possible contrast, so any pixel that differs
        // visibly replaces it. Smoothed edges of the letters lie between the two colours and lose
        // to the full text colour. A button without text would return its fill twice.
        QColor ink = fill;
        for (int y = 2; y < image.height() - 2; ++y)
            for (int x = 2; x < image.width() - 2; ++x)
                if (contrast_ratio(image.pixelColor(x, y), fill) > contrast_ratio(ink, fill))
                    ink = image.pixelColor(x, y);
        return {fill.name(), ink.name()};
    }

    void waiting_buttons_look_disabled_data() {
        QTest::addColumn<bool>("account_screen");
        QTest::newRow("sign-in screen") << false;
        QTest::newRow("account screen") << true;
    }

    // While a request waits its buttons are disabled, and they look it: a filled button turns
    // to input and every text to dim.
    void waiting_buttons_look_disabled() {
        QFETCH(bool, account_screen);
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        const Palette& C = c.C;
        // Both replies come 800 ms late, which leaves time to grab the buttons while they wait.
        // Both are refusals, so the screen stays and the buttons can be seen to recover.
        f.cp.route("POST", "/api/auth/login", {401, R"({"detail":"No"})", 800});
        f.cp.route("POST", "/api/auth/register", {400, R"({"detail":"No"})", 800});
        // Each button is paired with its enabled look, fill first and text second. The first entry
        // is the one that gets clicked.
        std::vector<std::pair<QPushButton*, std::pair<QString, QString>>> buttons;
        if (account_screen) {
            c.show_register();
            type_registration(c, "bob", "bob@example.org", "pw");
            c.register_screen()->terms->setChecked(true);
            buttons = {{button_named(c.root(), "CREATE ACCOUNT"), {C["green"], "#ffffff"}}};
        } else {
            type_login(c, "alice", "pw");
            buttons = {{button_named(c.root(), "SIGN IN"), {C["accent"], "#ffffff"}},
                       {button_named(c.root(), "CREATE ACCOUNT"), {C["card"], C["text"]}}};
        }
        // Checks the enabled look first; without this a button that was dim all along could pass
        // the checks below.
        for (const auto& [button, look] : buttons) QCOMPARE(button_look(button), look);
        QTest::mouseClick(buttons[0].first, Qt::LeftButton);
        // No waiting in between: the session has to be busy as soon as the click returns, or the
        // looks below would be compared too early.
        QVERIFY(session_of(c).busy());
        for (const auto& [button, look] : buttons) {
            QVERIFY(!button->isEnabled());
            // A button filled with card keeps its fill and only its text dims, while one filled
            // with accent or green turns to input. SIGN IN thus goes from accent and white to
            // input and dim.
            const QString fill = look.first == C["card"] ? C["card"] : C["input"];
            QCOMPARE(button_look(button), std::make_pair(fill, C["dim"]));
        }
        settle(session_of(c));
        // After the refusal each button has to be back to exactly the look it had before the
        // click.
        for (const auto& [button, look] : buttons) QCOMPARE(button_look(button), look);
    }

    // Quit during a sign-in that waits: the reply is not applied, and the window goes.
    void quit_during_a_hung_sign_in() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        HeldReply grant;
        f.cp.route("POST", "/api/auth/login", grant.handler({200, R"({"token":"tok-1"})"}));
        type_login(c, "alice", "pw");
        QTest::mouseClick(button_named(c.root(), "SIGN IN"), Qt::LeftButton);
        // The request has to be under way before the quit, or there would be no late reply to
        // ignore.
        QTRY_COMPARE(f.cp.requests_to("POST", "/api/auth/login").size(), size_t(1));
        c._quit_app();
        // Released after the quit, so the granted token comes to a client that is already closing.
        grant.release();
        QTRY_VERIFY_WITH_TIMEOUT(!c.root(), 10000);
        QVERIFY(!c.token().has_value());
        QVERIFY(!c.main_screen());
    }

    void return_key_signs_in_only_from_the_password_field() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        f.cp.route("POST", "/api/auth/login", {401, "{}"});
        type_login(c, "bob", "pw");
        // Both fields are filled, so the missing request is due to the field that got the key and
        // not to the check for empty input. The status text stays empty for the same reason.
        QTest::keyClick(c.login_screen()->e_user, Qt::Key_Return);
        settle(session_of(c));
        QCOMPARE(f.cp.requests_to("POST", "/api/auth/login").size(), size_t(0));
        QCOMPARE(c.login_screen()->status->text(), QString());
        QTest::keyClick(c.login_screen()->e_pass, Qt::Key_Return);
        settle(session_of(c));
        QCOMPARE(f.cp.requests_to("POST", "/api/auth/login").size(), size_t(1));
        QCOMPARE(c.login_screen()->status->text(), QString("Failed"));
    }

    // The fields column holds user, email and password in that order. As in login_outcomes_data,
    // sent is 0 where the form stops the attempt or the control plane cannot be reached.
    void register_outcomes_data() {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("sent");
        const QStringList full{"bob", "bob@example.org", "pw"};

        // Two things are wrong at once, and the text shows the order of the checks: the required
        // fields come before the terms.
        QTest::newRow("empty field and unticked") << QStringList{"", "b@x", "pw"} << false << 200
                                                  << "" << true << "Fill required fields (*)" << 0;
        QTest::newRow("blank email") << QStringList{"bob", "   ", "pw"} << true << 200 << "" << true
                                     << "Fill required fields (*)" << 0;
        QTest::newRow("terms unticked")
            << full << false << 200 << "" << true << "Accept Terms of Service" << 0;
        QTest::newRow("409 with detail") << full << true << 409 << R"({"detail":"Username taken"})"
                                         << true << "Username taken" << 1;
        QTest::newRow("400 without detail") << full << true << 400 << "{}" << true << "Failed" << 1;
        QTest::newRow("body not JSON")
            << full << true << 200 << "ok" << true << "Connection error" << 1;
        QTest::newRow("unreachable")
            << full << true << 200 << "" << false << "Connection error" << 0;
    }

    void register_outcomes() {
        QFETCH(QStringList, fields);
        QFETCH(bool, tick);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, reachable);
        QFETCH(QString, shown);
        QFETCH(int, sent);
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        f.cp.route("POST", "/api/auth/register", {status, body.toStdString()});
        // This button on the sign-in screen opens the account screen. The one that submits the
        // form has the same caption, so it is looked up again further down, once the screens have
        // changed.
        QTest::mouseClick(button_named(c.root(), "CREATE ACCOUNT"), Qt::LeftButton);
        settle(session_of(c));
        QCOMPARE(c.root()->size(), QSize(400, 680));
        if (!reachable) f.use_unreachable_control_plane();
        type_registration(c, fields[0], fields[1], fields[2]);
        // Clicks 8 pixels from the left at half height, on the box itself. The middle of a wide
        // check box can lie outside the part that takes clicks.
        if (tick)
            QTest::mouseClick(c.register_screen()->terms, Qt::LeftButton, {},
                              QPoint(8, c.register_screen()->terms->height() / 2));
        // Catches a click that missed, which would otherwise look like a wrong status text.
        QCOMPARE(c.register_screen()->terms->isChecked(), tick);
        QTest::mouseClick(button_named(c.root(), "CREATE ACCOUNT"), Qt::LeftButton);
        settle(session_of(c));
        QCOMPARE(c.register_screen()->reg_status->text(), shown);
        QCOMPARE(fg(c.register_screen()->reg_status), C["red"]);
        QCOMPARE(int(f.cp.requests_to("POST", "/api/auth/register").size()), sent);
        QVERIFY(!c.token().has_value());
    }

    void register_with_token_opens_the_main_screen() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        f.cp.route("POST", "/api/auth/register", {200, R"({"token":"new-tok"})"});
        c.show_register();
        type_registration(c, " carol ", "c@example.org", " pw ");
        c.register_screen()->terms->setChecked(true);
        QString title, text;
        // Has to be set up before the click, because the message box is modal and something must
        // close it for the test to go on. The two strings are filled when the box appears.
        accept_next_modal(&title, &text);
        QTest::mouseClick(button_named(c.root(), "CREATE ACCOUNT"), Qt::LeftButton);
        settle(session_of(c));
        QCOMPARE(title, QString("Success"));
        QCOMPARE(text, QString("Account created!"));
        const json sent = json::parse(f.cp.requests_to("POST", "/api/auth/register")[0].body);
        QCOMPARE(sent,
                 (json{{"username", "carol"}, {"email", "c@example.org"}, {"password", "pw"}}));
        QVERIFY(c.main_screen());
        QCOMPARE(c.token(), std::optional<std::string>("new-tok"));
        QCOMPARE(c.username(), std::optional<std::string>("carol"));
        // Unlike a sign-in, creating an account must not send the call that ends old sessions.
        QCOMPARE(f.cp.requests_to("POST", "/api/sessions/disconnect-all").size(), size_t(0));
    }

    void register_without_token_returns_to_sign_in() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        // A token that is present but empty counts as no token: the account exists, but the user
        // still has to sign in.
        f.cp.route("POST", "/api/auth/register", {200, R"({"token":""})"});
        c.show_register();
        type_registration(c, "dave", "d@example.org", "pw");
        c.register_screen()->terms->setChecked(true);
        QString title, text;
        accept_next_modal(&title, &text);
        QTest::mouseClick(button_named(c.root(), "CREATE ACCOUNT"), Qt::LeftButton);
        settle(session_of(c));
        QCOMPARE(text, QString("Account created! Please log in."));
        QVERIFY(!c.token().has_value());
        QCOMPARE(c.root()->size(), QSize(400, 560));
        // The name just registered is not carried over; the sign-in screen starts blank.
        QCOMPARE(c.login_screen()->e_user->text(), QString());
    }

    void back_shows_a_fresh_sign_in_screen() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        QTest::keyClicks(c.login_screen()->e_user, "erin");
        QTest::mouseClick(button_named(c.root(), "CREATE ACCOUNT"), Qt::LeftButton);
        settle(session_of(c));
        QTest::keyClicks(c.register_screen()->reg["user"], "erin");
        QVERIFY(!c.register_screen()->terms->isChecked());
        QTest::mouseClick(button_named(c.root(), "← Back"), Qt::LeftButton);
        QCOMPARE(c.root()->size(), QSize(400, 560));
        QCOMPARE(c.login_screen()->e_user->text(), QString());
        QTest::mouseClick(button_named(c.root(), "CREATE ACCOUNT"), Qt::LeftButton);
        settle(session_of(c));
        // Neither screen keeps its text: going back dropped the name on the sign-in screen, and
        // coming here again drops the one typed on this screen.
        QCOMPARE(c.register_screen()->reg["user"]->text(), QString());
    }

    void terms_box_has_its_tick_area_in_input_on_the_card() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        c.show_register();
        QCheckBox* terms = c.register_screen()->terms;
        QWidget* card = terms->parentWidget();
        QStyleOptionButton option;
        option.initFrom(terms);
        // Asks the style where the tick area lies. The answer is relative to the check box, so it
        // is moved by the box's position to fit the picture of the card taken below.
        const QRect tick = terms->style()
                               ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, terms)
                               .translated(terms->pos());
        // Both states are checked, since a style may paint the tick area differently once it is
        // ticked.
        for (bool ticked : {false, true}) {
            terms->setChecked(ticked);
            const QImage shot = card->grab().toImage();
            // Three pixels in from the corner is past the border of the tick area and away from
            // the middle of the mark.
            QCOMPARE(shot.pixelColor(tick.topLeft() + QPoint(3, 3)).name(), C["input"]);
            // The far right of the check box must show the card's colour, so the box may not paint
            // a background of its own behind its text.
            QCOMPARE(shot.pixelColor(terms->geometry().topRight() - QPoint(1, 0)).name(),
                     C["card"]);
        }
    }

    void wheel_anywhere_scrolls_the_account_screen() {
        UiFixture f(cp_);
        KLROClient& c = *f.client;
        c.show_register();
        auto* area = c.register_screen()->findChild<QScrollArea*>();
        QVERIFY(area);
        // Make the content taller than the view so that there is something to scroll.
        area->widget()->setFixedHeight(2000);
        // The wheel event goes to a text field and not to the scroll area, to show that the
        // controls on the screen pass it on.
        QWidget* target = c.register_screen()->reg["email"];
        const int unit = area->viewport()->height() / 10;
        // A wheel notch is 120, so -240 is two notches down and must move the view by two units.
        // With a viewport 600 pixels high a unit is 60 and the bar ends at 120.
        QWheelEvent down(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(),
                         QPoint(0, -240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &down);
        QCOMPARE(area->verticalScrollBar()->value(), 2 * unit);
        // Half a notch upwards, sent to another control, must leave the view where it is.
        QWheelEvent small(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(),
                          QPoint(0, 60), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(c.register_screen()->terms, &small);
        QCOMPARE(area->verticalScrollBar()->value(), 2 * unit);
    }
};

// Supplies main with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(SignInTest)
#include "test_sign_in.moc"
