/*
 * Puts a client into a named situation, hands it a link and compares its state, its requests and
 * the commands it ran with what the answer should cause. client_in() clears the records after the
 * setup, so whatever is found later comes from the link. Time is a manual clock, which lets the
 * tests pin the delay before an agreed connect to the millisecond. One environment and log serve
 * all tests, so log checks look at the last line, at a change in count or at text that must be
 * absent throughout.
 */
#include <QtTest>

#include "app/klro_client.h"
#include "connection_fixture.h"
#include "link_answer.h"
#include "temp_env.h"
#include "ui/login_screen.h"

namespace {

// What a test reads of the client to tell whether a link changed anything.
struct Seen {
    // Empty when the client holds no token, so a default Seen describes a signed-out client on its
    // login screen.
    QString token;
    QString user;
    bool connected = false;
    bool main_screen = false;
    // Lets one QCOMPARE cover all four fields, so a change in any of them fails the test.
    bool operator==(const Seen&) const = default;
};

Seen seen(const KLROClient& client) {
    return {QString::fromStdString(client.token().value_or("")),
            QString::fromStdString(client.username().value_or("")), client.connected(),
            client.main_screen() != nullptr};
}

// QCOMPARE finds this by the argument's namespace and prints its text when two states differ. The
// text is allocated by QTest::toString and released by the caller.
char* toString(const Seen& s) {
    return QTest::toString(QString("token=%1 user=%2 connected=%3 main=%4")
                               .arg(s.token, s.user)
                               .arg(s.connected)
                               .arg(s.main_screen));
}

// Entries read like "POST /api/user/heartbeat", in the order the plane recorded them.
QStringList requests_seen(const TestControlPlane& plane) {
    QStringList out;
    for (const auto& request : plane.requests())
        out << QString::fromStdString(request.method + " " + request.path);
    return out;
}

// Any other text, "No" included, gives No. Rows without a question leave the answer empty and do
// not get here.
LinkAnswer answer_named(const QString& name) {
    if (name == "Yes") return LinkAnswer::Yes;
    if (name == "Escape") return LinkAnswer::Escape;
    if (name == "Close") return LinkAnswer::Close;
    return LinkAnswer::No;
}

// The full wording of each question. Answering returns the text that was shown, so comparing it
// proves which question was open, not just that one was.
const QString SIGN_IN = "Sign in from a link?";
const QString REPLACE = "Replace the signed-in account with the one from the link?";
const QString CONNECT = "Connect now?";
const QString DISCONNECT = "Disconnect the VPN?";

}  // namespace

// kolra:// links handed to a running client and given at a cold start: each acts only once the
// user has agreed in the window, which comes to the front to ask.
class LinkQuestionsTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;

    // Line ends are made uniform because the checks below look for lines ending in a bare "\n".
    QString log_text() const {
        return QString::fromLocal8Bit(read_file(env_.temp.work() + "/klro_debug.log"))
            .replace("\r\n", "\n");
    }

    // Compare it with a count taken earlier, since lines from previous rows may still be in the
    // log.
    int refusals() const { return log_text().count(" Link refused\n"); }

    // The client signed out, signed in as alice with tok-1, or connected to node-7 besides; its
    // window hidden, and a quick connect refused when one is asked for.
    std::unique_ptr<ConnectionFixture> client_in(const QString& situation) {
        // Both "signed in" and "connected" start from a signed-in client; the latter then connects
        // on top.
        auto f = std::make_unique<ConnectionFixture>(
            env_, FixtureOptions{.signed_in = situation != "signed out"});
        if (situation == "connected") {
            // The loop after this waits at most 500 times 10 ms, about 5 s, for both first
            // requests and an idle session. Otherwise one of them could land after the records are
            // cleared and be blamed on the link.
            f->connect_manually("node-7");
            // The connection's first heartbeat and usage fetch go out at once, the next ones 30 s
            // and a minute later.
            for (int i = 0;
                 i < 500 &&
                 (f->plane.requests_to("POST", "/api/user/heartbeat").empty() ||
                  f->plane.requests_to("GET", "/api/user/stats").empty() || !f->session().idle());
                 ++i)
                QTest::qWait(10);
        }
        f->route("POST", "/api/session/smart-connect", {503, R"({"detail":"No nodes"})"});
        // Done last, once the setup's own requests and commands are in, so that the tests start
        // from empty records.
        f->plane.clear_requests();
        f->timeline.clear();
        // Hidden so that a question has to bring the window up, and so that its staying hidden
        // shows a link was dropped quietly.
        f->client->root()->hide();
        return f;
    }

    // Nothing of the link happened: the client is as before, no request went out and no tool
    // ran, even once a quick connect would have been due.
    static void verify_nothing_happened(ConnectionFixture& f, const Seen& before) {
        // Two seconds pass the one-second delay of an agreed connect, yet stay well short of the
        // 30 s heartbeat, which would show up as a request of its own.
        f.clock->advance(std::chrono::seconds(2));
        QTest::qWait(50);
        f.settle();
        QCOMPARE(seen(*f.client), before);
        // Joined into one text so that a failure prints the requests that went out.
        QCOMPARE(requests_seen(f.plane).join(", "), QString());
        QCOMPARE(f.timeline.events(), QStringList{});
    }

  private slots:
    // With no log open, the checks that a token is missing from it would prove nothing.
    void initTestCase() { QVERIFY(env_.log_open); }

    void refused_links_change_nothing_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("question");  // "" for none
        QTest::addColumn<QString>("answer");
        QTest::newRow("token while signed out, No")
            << "signed out"
            << "kolra://connect?token=tok-2" << SIGN_IN << "No";
        QTest::newRow("token while signed out, Escape")
            << "signed out"
            << "kolra://connect?token=tok-2" << SIGN_IN << "Escape";
        // The extra parameter after the token must not change how the link is understood.
        QTest::newRow("another token while signed in, No")
            << "signed in"
            << "kolra://connect?token=tok-2&from=page" << REPLACE << "No";
        QTest::newRow("another token while connected, Close")
            << "connected"
            << "kolra://connect?token=tok-2" << REPLACE << "Close";
        QTest::newRow("another token while connected, Escape")
            << "connected"
            << "kolra://connect?token=tok-2" << REPLACE << "Escape";
        QTest::newRow("no token while signed in, No") << "signed in"
                                                      << "kolra://connect" << CONNECT << "No";
        // The link's token is the one already held, so there is no account to replace and the
        // question is about connecting only.
        QTest::newRow("the token held while signed in, Close")
            << "signed in"
            << "kolra://connect?token=tok-1" << CONNECT << "Close";
        QTest::newRow("disconnect while connected, No")
            << "connected"
            << "kolra://disconnect" << DISCONNECT << "No";
        QTest::newRow("disconnect with a query while connected, Escape")
            << "connected"
            << "kolra://disconnect?now=1" << DISCONNECT << "Escape";
        QTest::newRow("no token while signed out") << "signed out"
                                                   << "kolra://connect"
                                                   << ""
                                                   << "";
        // An empty token counts as none, and a signed-out client has nothing to connect with, so
        // no question opens.
        QTest::newRow("an empty token while signed out") << "signed out"
                                                         << "kolra://connect?token="
                                                         << ""
                                                         << "";
        QTest::newRow("no token while connected") << "connected"
                                                  << "kolra://connect"
                                                  << ""
                                                  << "";
        // Already connected with this very token, so there is nothing left to agree to.
        QTest::newRow("the token held while connected") << "connected"
                                                        << "kolra://connect?token=tok-1"
                                                        << ""
                                                        << "";
        QTest::newRow("disconnect while signed in") << "signed in"
                                                    << "kolra://disconnect"
                                                    << ""
                                                    << "";
        QTest::newRow("disconnect while signed out") << "signed out"
                                                     << "kolra://disconnect"
                                                     << ""
                                                     << "";
    }

    void refused_links_change_nothing() {
        QFETCH(QString, situation);
        QFETCH(QString, link);
        QFETCH(QString, question);
        QFETCH(QString, answer);
        auto f = client_in(situation);
        // Taken after the setup and before the link, as the state the client must still be in at
        // the end.
        const Seen before = seen(*f->client);
        const int refused = refusals();

        f->client->_handle_protocol_uri(link.toStdString());
        if (question.isEmpty()) {
            // Looked at without waiting: the question opens within the call that hands over the
            // link, or not at all.
            QVERIFY(!open_link_question());
            QVERIFY(!f->client->root()->isVisible());
        } else {
            QVERIFY(f->client->root()->isVisible());
            QCOMPARE(answer_link_question(answer_named(answer)), question);
            // Declining by No, Escape or closing the window counts alike: each adds exactly one
            // refusal to the log.
            QCOMPARE(refusals(), refused + 1);
        }
        verify_nothing_happened(*f, before);
        // The token of a link must stay out of the log, whether or not the user was asked.
        QVERIFY(!log_text().contains("tok-2"));
    }

    void sign_in_from_a_link_once_agreed() {
        auto f = client_in("signed out");
        f->client->_handle_protocol_uri("kolra://connect?token=tok-2");
        QCOMPARE(answer_link_question(LinkAnswer::Yes), SIGN_IN);
        // The sign-in takes effect with the answer itself, without the clock moving. The user is
        // named "user" because the link brings no name.
        QCOMPARE(seen(*f->client), (Seen{"tok-2", "user", false, true}));
        // 999 ms after the answer no connect may have gone out; the millisecond added below makes
        // it 1000 and sends it.
        f->clock->advance(std::chrono::milliseconds(999));
        QTest::qWait(50);
        QVERIFY(f->plane.requests_to("POST", "/api/session/smart-connect").empty());
        f->clock->advance(std::chrono::milliseconds(1));
        QTRY_COMPARE(bearers(f->plane, "POST", "/api/session/smart-connect"),
                     QStringList{"Bearer tok-2"});
        QVERIFY(!log_text().contains("tok-2"));
    }

    // The tunnel of the account held goes down first, its session ended with that account's
    // token; the account from the link then connects.
    void replace_the_account_once_agreed_data() {
        QTest::addColumn<QString>("situation");
        QTest::newRow("signed in") << "signed in";
        QTest::newRow("connected") << "connected";
    }
    void replace_the_account_once_agreed() {
        QFETCH(QString, situation);
        auto f = client_in(situation);
        f->client->_handle_protocol_uri("kolra://connect?token=tok-2");
        QCOMPARE(answer_link_question(LinkAnswer::Yes), REPLACE);
        // Lets the old account's session wind down before the state and the requests are read.
        f->settle();
        QCOMPARE(seen(*f->client), (Seen{"tok-2", "user", false, true}));
        // The disconnect must carry tok-1 although the client holds tok-2 by now. The server
        // session s-1 belongs to the old account, and the new token would be the wrong one to end
        // it with.
        if (situation == "connected") {
            QCOMPARE(bearers(f->plane, "POST", "/api/sessions/s-1/disconnect"),
                     QStringList{"Bearer tok-1"});
            // The server's record alone is not enough: the local tunnel of node-7 has to be taken
            // down as well.
            QVERIFY(f->timeline.events().join('\n').contains(
                QRegularExpression("run wg-quick down .*node-7\\.conf")));
        }
        f->clock->advance(std::chrono::milliseconds(1000));
        QTRY_COMPARE(bearers(f->plane, "POST", "/api/session/smart-connect"),
                     QStringList{"Bearer tok-2"});
    }

    void connect_now_once_agreed() {
        auto f = client_in("signed in");
        f->client->_handle_protocol_uri("kolra://connect");
        QCOMPARE(answer_link_question(LinkAnswer::Yes), CONNECT);
        f->clock->advance(std::chrono::milliseconds(1000));
        QTRY_COMPARE(bearers(f->plane, "POST", "/api/session/smart-connect"),
                     QStringList{"Bearer tok-1"});
        // The account is untouched, and connected is false because the quick connect was answered
        // with 503.
        QCOMPARE(seen(*f->client), (Seen{"tok-1", "alice", false, true}));
    }

    void disconnect_once_agreed() {
        auto f = client_in("connected");
        f->client->_handle_protocol_uri("kolra://disconnect");
        QCOMPARE(answer_link_question(LinkAnswer::Yes), DISCONNECT);
        // Polled, since the disconnect finishes some time after the answer.
        QTRY_VERIFY(!f->client->connected());
        f->settle();
        QCOMPARE(bearers(f->plane, "POST", "/api/sessions/s-1/disconnect"),
                 QStringList{"Bearer tok-1"});
        // Only the connection ends; the client keeps its account and stays on the main screen.
        QCOMPARE(seen(*f->client), (Seen{"tok-1", "alice", false, true}));
    }

    // The logged text is the link cut at the first ? or #, so a token behind either is not
    // written.
    void unknown_links_are_logged_and_ignored_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("logged");
        QTest::newRow("connect with more letters") << "kolra://connectX?token=tok-2"
                                                   << "kolra://connectX";
        QTest::newRow("connect with a slash") << "kolra://connect/?token=tok-2"
                                              << "kolra://connect/";
        // Cut at the # this reads like the known connect link, yet the link as a whole is unknown
        // and must not act.
        QTest::newRow("connect with a fragment") << "kolra://connect#token=tok-2"
                                                 << "kolra://connect";
        // Names are matched by case, so capitals make the link unknown.
        QTest::newRow("connect in capitals") << "kolra://CONNECT?token=tok-2"
                                             << "kolra://CONNECT";
        QTest::newRow("disconnect with more letters") << "kolra://disconnectall"
                                                      << "kolra://disconnectall";
        QTest::newRow("disconnect with a path") << "kolra://disconnect/"
                                                << "kolra://disconnect/";
        QTest::newRow("another name") << "kolra://settings?token=tok-2"
                                      << "kolra://settings";
    }
    void unknown_links_are_logged_and_ignored() {
        QFETCH(QString, link);
        QFETCH(QString, logged);
        // Connected, so that a name wrongly taken for disconnect would have something to end and
        // would be noticed.
        auto f = client_in("connected");
        const Seen before = seen(*f->client);
        f->client->_handle_protocol_uri(link.toStdString());
        QVERIFY(!open_link_question());
        QVERIFY(log_text().endsWith(" Unknown link ignored: " + logged + "\n"));
        verify_nothing_happened(*f, before);
        QVERIFY(!log_text().contains("tok-2"));
    }

    // A link that comes while the user answers about another cannot take its place.
    void a_link_while_another_is_asked_about_is_ignored() {
        auto f = client_in("signed in");
        f->client->_handle_protocol_uri("kolra://connect?token=tok-2");
        // Comes while the first question is open. It is dropped and not queued, which the log line
        // shows.
        f->client->_handle_protocol_uri("kolra://connect?token=tok-3");
        QVERIFY(
            log_text().endsWith(" Link ignored: the question about another link is still open\n"));
        QCOMPARE(answer_link_question(LinkAnswer::Yes), REPLACE);
        // The answer applied to the first link, and no question for tok-3 follows it.
        QVERIFY(!open_link_question());
        QCOMPARE(seen(*f->client).token, QString("tok-2"));
    }

    // Given at a cold start, the link is asked about once the window is up.
    void link_at_a_cold_start_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Yes") << "Yes";
        QTest::newRow("No") << "No";
    }
    // Builds the client directly, because the link has to be among the arguments when it is
    // constructed. The clock stops at 500 ms, before an agreed connect would be due, so no quick
    // connect route is set up.
    void link_at_a_cold_start() {
        QFETCH(QString, answer);
        TestControlPlane& plane = env_.plane;
        plane.reset();
        plane.route("GET", "/api/providers", {200, "[]"});
        plane.route("GET", "/api/user/stats", {200, "{}"});
        auto clock = std::make_shared<ManualClock>();
        ClientEnv env;
        env.planes = plane.config();
        env.clock = clock;
        env.tunnel.runner = std::make_shared<RecordingRunner>();
        env.tunnel.is_windows = false;
        env.tunnel.temp_dir = temp_dir();
        env.tray_support = false;
        env.arguments = {"kolra", "kolra://connect?token=tok-2"};
        KLROClient client(env);
        // The question is due 500 ms into the start: nothing at 499 ms, open at the next
        // millisecond.
        clock->advance(std::chrono::milliseconds(499));
        QTest::qWait(50);
        QVERIFY(!open_link_question());
        clock->advance(std::chrono::milliseconds(1));
        QCOMPARE(answer_link_question(answer_named(answer)), SIGN_IN);
        if (answer == "Yes") {
            QCOMPARE(seen(client), (Seen{"tok-2", "user", false, true}));
        } else {
            // A default Seen stands for no token, no user, no connection and no main screen, so
            // refusing leaves the client signed out.
            QCOMPARE(seen(client), Seen{});
            QVERIFY(client.login_screen());
        }
        plane.reset();
    }
};

// The windows and questions are widgets, so this main sets up a QApplication.
QTEST_MAIN(LinkQuestionsTest)
#include "test_link_questions.moc"
