/*
 * Starts the client several times in one process against a test control plane, with one keyring
 * store handed to each start, and checks what one start leaves for the next. The private session
 * is joined before the store is created, and the keyring is emptied before every test row. Each
 * start gets a fresh manual clock, so delays pass only when a test advances it, while network and
 * keyring work runs in real time and is polled for. A separate keyring tool plants and reads the
 * kept sign-in, so the checks don't go through the store the client uses.
 */
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <csignal>

#include "app/klro_client.h"
#include "app/klro_client_testing.h"
#include "base/paths.h"
#include "client_test_env.h"
#include "connection/session_controller.h"
#include "desktop/keyring_store.h"
#include "keyring_steps.h"
#include "link_answer.h"
#include "manual_clock.h"
#include "private_session.h"
#include "recording_runner.h"
#include "settle.h"
#include "ui/login_screen.h"
#include "ui/main_screen.h"

namespace {

// Hidden buttons are passed over, so a screen that is not showing cannot supply the match. Null
// when no visible button has exactly this text.
QPushButton* button_named(QWidget* w, const QString& text) {
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
        if (b->text() == text && b->isVisible()) return b;
    }
    return nullptr;
}

const QString SECRET = "pw-not-kept-1";

}  // namespace

// The sign-in kept in a real Secret Service (gnome-keyring in a D-Bus session of this program
// alone) from one start of the client to the next: taken up by itself, with auto-connect when
// set, forgotten at Logout, and the links of a start that takes it up.
class KeptSignInTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;
    // Built from env_.temp, so it must be declared after env_. Members are destroyed in reverse
    // order, which ends the session while the directory object still exists.
    PrivateSession session_{env_.temp, true};
    // Owned here and lent to each client as a plain pointer, so it has to outlive them all.
    std::unique_ptr<KeyringStore> store_;
    // The clock of the latest start; start() replaces it, so advancing it does not move an earlier
    // client's timers.
    std::shared_ptr<ManualClock> clock_;

    QString log_text() const {
        return QString::fromLocal8Bit(read_file(env_.temp.work() + "/klro_debug.log"));
    }

    QStringList keyring(const QStringList& steps) const {
        return run_keyring_tool(session_.environment(), steps);
    }

    // Write it before start(), as the tests do, so that the setting is in place when the client
    // comes up.
    void set_auto_connect(bool on) const {
        write_file(env_.temp.appdata() + "/Kolra/settings.json",
                   on ? R"({"auto_connect": true})" : R"({"auto_connect": false})");
    }

    // A start of the client with the program's keyring store, its timers on a fresh clock.
    std::unique_ptr<KLROClient> start(QStringList arguments = {"kolra"}) {
        clock_ = std::make_shared<ManualClock>();
        ClientEnv env;
        env.planes = env_.plane.config();
        env.clock = clock_;
        env.tunnel.runner = std::make_shared<RecordingRunner>();
        env.tunnel.is_windows = false;
        env.tunnel.temp_dir = temp_dir();
        env.tray_support = false;
        env.arguments = std::move(arguments);
        env.sign_in_store = store_.get();
        return std::make_unique<KLROClient>(std::move(env));
    }

    // Waits until the start has taken up its kept sign-in or found none.
    static void wait_for_the_keyring(KLROClient& client) {
        bool resumed = false;
        session_of(client).when_resumed([&resumed] { resumed = true; });
        QTRY_VERIFY(resumed);
    }

    // Waits for the window to be gone before deleting the client, as the quit may need the event
    // loop to finish. The caller's pointer is null afterwards, ready for another start.
    static void quit(std::unique_ptr<KLROClient>& client) {
        client->_quit_app();
        QTRY_VERIFY(!client->root());
        client.reset();
    }

    // The event loop runs, as the program's does, and ends at once: what run() schedules waits
    // on the clock. (Ended by exit(), as quit() would close the window, which quits the client.)
    static void run_briefly(KLROClient& client) {
        // Must be queued before run(), which holds this thread in the event loop until the exit
        // arrives.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        client.run();
    }

  private slots:
    // The order counts: a session that did not start cannot be joined, and the store is created
    // only after joining. An unopened log would let the checks for absent secrets pass without
    // meaning.
    void initTestCase() {
        QVERIFY(env_.log_open);
        QVERIFY2(session_.started(), "no private D-Bus session with gnome-keyring-daemon");
        session_.join(env_.temp);
        store_ = std::make_unique<KeyringStore>();
    }

    // Runs before each data row too. The keyring outlives a row, so a sign-in left there would be
    // taken up by the next start. The reset also drops recorded requests, without which the count
    // of one login would fail in the second row. The 503 lets a quick connect be seen without a
    // connection coming of it.
    void init() {
        QCOMPARE(keyring({"forget"}), QStringList{"forgot"});
        env_.plane.reset();
        env_.plane.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        env_.plane.route("GET", "/api/providers", {200, "[]"});
        env_.plane.route("GET", "/api/user/stats", {200, "{}"});
        env_.plane.route("POST", "/api/session/smart-connect", {503, R"({"detail":"No nodes"})"});
    }

    // The keyring library's connection to the session bus ends its process with SIGTERM when the
    // bus goes away; this test's bus goes at the test's end, which is no reason to end with it.
    void cleanupTestCase() {
        store_.reset();
        std::signal(SIGTERM, SIG_IGN);
    }

    void signed_in_by_keys_then_by_the_keyring_data() {
        QTest::addColumn<bool>("auto_connect");
        QTest::newRow("auto-connect on") << true;
        QTest::newRow("auto-connect off") << false;
    }
    void signed_in_by_keys_then_by_the_keyring() {
        QFETCH(bool, auto_connect);
        // A new token for each row, so a file search cannot hit on something an earlier row left.
        const QString token = "tok-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        env_.plane.route("POST", "/api/auth/login",
                         {200, QString(R"({"token":"%1"})").arg(token).toStdString()});
        set_auto_connect(auto_connect);

        auto first = start();
        wait_for_the_keyring(*first);
        LoginScreen* login = first->login_screen();
        QVERIFY(login);
        QTest::keyClicks(login->e_user, "alice");
        QTest::keyClicks(login->e_pass, SECRET);
        QTest::mouseClick(button_named(login, "SIGN IN"), Qt::LeftButton);
        QTRY_VERIFY(first->main_screen());
        // Polled, because the main screen may show before the token has reached the keyring.
        QTRY_COMPARE(keyring({"read"}), QStringList{"read alice " + token});
        quit(first);
        // Searched after the client has quit, so that whatever it writes while closing is covered
        // as well. Neither the token nor the typed password may be in a file.
        for (const QString& secret : {token, SECRET}) {
            QCOMPARE(files_holding(env_.temp.root(), secret.toUtf8()), QStringList{});
        }

        auto next = start();
        QTRY_VERIFY(next->main_screen());
        QCOMPARE(QString::fromStdString(next->token().value_or("")), token);
        QCOMPARE(QString::fromStdString(next->username().value_or("")), QString("alice"));
        QVERIFY(log_text().contains(" Signed in from the keyring as alice\n"));
        // Still the one login from the first start: the second signed in without sending a
        // password.
        QCOMPARE(env_.plane.requests_to("POST", "/api/auth/login").size(), size_t(1));
        run_briefly(*next);
        // Auto-connect is due 1500 ms after run(). At 1499 ms nothing may have gone out, and the
        // short real wait gives a request sent too early time to arrive.
        clock_->advance(std::chrono::milliseconds(1499));
        QTest::qWait(50);
        QVERIFY(env_.plane.requests_to("POST", "/api/session/smart-connect").empty());
        clock_->advance(std::chrono::milliseconds(1));
        if (auto_connect) {
            QTRY_COMPARE(bearers(), QStringList{"Bearer " + token});
        } else {
            // Absence cannot be polled for, so this waits a fixed time before looking.
            QTest::qWait(100);
            QCOMPARE(bearers(), QStringList{});
        }
        QVERIFY(wait_until_settled(session_of(*next)));
        quit(next);
        QVERIFY(!log_text().contains(token));
        QCOMPARE(files_holding(env_.temp.root(), token.toUtf8()), QStringList{});
    }

    void logout_forgets_the_kept_sign_in() {
        QCOMPARE(keyring({"remember", "alice", "tok-kept"}), QStringList{"remembered yes"});
        auto client = start();
        QTRY_VERIFY(client->main_screen());
        QVERIFY(wait_until_settled(session_of(*client)));
        QTest::mouseClick(button_named(client->main_screen(), "Logout"), Qt::LeftButton);
        QTRY_VERIFY(client->login_screen());
        // Polled, as the entry may be removed only after the login screen is back.
        QTRY_COMPARE(keyring({"read"}), QStringList{"read nothing"});
        quit(client);

        auto next = start();
        // Needed before looking at the screen: a login screen seen earlier could merely mean that
        // the keyring had not answered yet.
        wait_for_the_keyring(*next);
        QVERIFY(next->login_screen());
        QVERIFY(!next->token());
        quit(next);
    }

    // A link given at a start that takes up a kept sign-in is weighed against that sign-in.
    void link_at_a_start_with_a_kept_sign_in_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("token");  // held afterwards
        QTest::addColumn<QString>("kept");   // in the keyring afterwards
        QTest::addColumn<bool>("connects");
        const QString replace = "Replace the signed-in account with the one from the link?";
        // A link carries no user name, so the account it brings is called "user", and the keyring
        // entry is replaced to match.
        QTest::newRow("another token, Yes")
            << "kolra://connect?token=tok-2" << replace << true << "tok-2"
            << "read user tok-2" << true;
        QTest::newRow("another token, No")
            << "kolra://connect?token=tok-2" << replace << false << "tok-1"
            << "read alice tok-1" << false;
        QTest::newRow("no token, Yes") << "kolra://connect"
                                       << "Connect now?" << true << "tok-1"
                                       << "read alice tok-1" << true;
        QTest::newRow("no token, No") << "kolra://connect"
                                      << "Connect now?" << false << "tok-1"
                                      << "read alice tok-1" << false;
        // An empty question means none may open; the value of yes is then not used.
        QTest::newRow("disconnect while not connected") << "kolra://disconnect"
                                                        << "" << false << "tok-1"
                                                        << "read alice tok-1" << false;
    }
    void link_at_a_start_with_a_kept_sign_in() {
        QFETCH(QString, link);
        QFETCH(QString, question);
        QFETCH(bool, yes);
        QFETCH(QString, token);
        QFETCH(QString, kept);
        QFETCH(bool, connects);
        QCOMPARE(keyring({"remember", "alice", "tok-1"}), QStringList{"remembered yes"});
        auto client = start({"kolra", link});
        // The kept sign-in has to be taken up before the clock moves, so that the link meets a
        // signed-in client. The question comes 500 ms into the start.
        QTRY_VERIFY(client->main_screen());
        clock_->advance(std::chrono::milliseconds(500));
        if (question.isEmpty()) {
            QTest::qWait(100);
            QVERIFY(!open_link_question());
        } else {
            QCOMPARE(answer_link_question(yes ? LinkAnswer::Yes : LinkAnswer::No), question);
        }
        QVERIFY(wait_until_settled(session_of(*client)));
        QCOMPARE(QString::fromStdString(client->token().value_or("")), token);
        QTRY_COMPARE(keyring({"read"}), QStringList{kept});
        // An agreed connect goes out one second after the answer. The same second passes in the
        // other rows to show that nothing was scheduled.
        clock_->advance(std::chrono::milliseconds(1000));
        if (connects) {
            QTRY_COMPARE(bearers(), QStringList{"Bearer " + token});
        } else {
            QTest::qWait(100);
            QCOMPARE(bearers(), QStringList{});
        }
        QVERIFY(wait_until_settled(session_of(*client)));
        quit(client);
    }

  private:
    // One entry per quick connect, in the order received, so a single comparison checks both how
    // many went out and with whose token.
    QStringList bearers() const {
        QStringList out;
        for (const auto& request : env_.plane.requests_to("POST", "/api/session/smart-connect"))
            out << QString::fromStdString(request.header("Authorization"));
        return out;
    }
};

// The tests click real widgets, so this main creates a QApplication, unlike a guiless one.
QTEST_MAIN(KeptSignInTest)
#include "test_kept_sign_in.moc"
