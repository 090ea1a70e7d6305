/*
 * Checks that a failed connect or list load shows a short status text and, on the detail line, a
 * reason in plain words. A table row names a failure, arrange() sets up the runner or the control
 * plane to produce it, and the test connects and compares both texts. Reasons are also checked for
 * their length, for characters cut in half and for texts that must not be shown. The last tests
 * follow a reason over time: a timed refresh keeps it, while a load or a new attempt asked for by
 * the user replaces it.
 */
#include <QtTest>

#include <QLabel>

#include "app/klro_client_testing.h"
#include "base/paths.h"
#include "connection/exit_node_list.h"
#include "connection/refresh_timer.h"
#include "connection/session_controller.h"
#include "connection_fixture.h"
#include "ui/main_screen.h"

namespace {

// Texts that must never reach a reason: the granted configuration's key, the token.
const QStringList SECRETS = {"PrivateKey", "c2VjcmV0LWtleQ", "tok-1"};

// Can be built before any fixture exists, as session_reply is static and puts its result together
// from its argument and literals.
const TestControlPlane::Reply GRANT{200, ConnectionFixture::session_reply("node-7").dump()};

// Makes the connect fail as failure names; the grant (or refusal) comes from path.
void arrange(ConnectionFixture& f, const QString& failure, const std::string& path,
             std::optional<TestControlPlane>& untrusted) {
    // The second plane lives in the caller's optional, so it is still listening when the client
    // connects after this function has returned. The client trusts only the first plane's CA, so
    // the second one's certificate is turned down.
    if (failure == "untrusted") untrusted.emplace(true);
    if (failure == "refused") f.point_at(UNREACHABLE);
    if (untrusted) f.point_at(untrusted->base_url());
    if (failure == "root") f.runner->respond("wg-quick up", {1, "wg-quick must be run as root\n"});
    if (failure == "service")
        f.runner->throw_unexpected("wg-quick up", "the Kolra tunnel service is not running");
    if (failure == "cannot start") f.runner->fail("wg-quick up");
    if (failure == "timeout") f.runner->time_out("wg-quick up");
    // Only the first output line may be shown, and its key must be taken out: the text from
    // "PrivateKey" up to the closing quote becomes "[removed]", and "more" is dropped.
    if (failure == "echo")
        f.runner->respond("wg-quick up",
                          {1, "Line unrecognized: `PrivateKey:c2EagyO6ZUrhjF=='\nmore"});
    // Gives 200 characters in 400 bytes. With the 24 characters of "The tunnel tool failed: " in
    // front that makes 224, more than the 160 allowed, and a cut counted in bytes could fall
    // inside a character.
    if (failure == "long") {
        std::string long_line;
        for (int i = 0; i < 200; ++i) long_line += "\xc3\xa9";  // é
        f.runner->respond("wg-quick up", {1, long_line});
    }
    // Every other failure gets the grant, because its tunnel step is to fail later. In the
    // "refused" and "untrusted" rows the client talks to another address and never reaches this
    // route.
    if (failure == "403")
        f.route("POST", path, {403, R"({"detail":"no"})"});
    else
        f.route("POST", path, GRANT);
    // When the tunnel fails after the grant, a session exists on the server, and the client may
    // ask to end it.
    f.route("POST", "/api/sessions/s-1/disconnect", {200, "{}"});
}

}  // namespace

// A failed connect keeps its status text and says why on the status card's detail line.
class FailureReasonTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;

  private slots:
    void initTestCase() { QVERIFY(env_.log_open); }

    // The reason is compared as a beginning, so a row can stop where the text varies. The
    // "refused" row ends with ": " because the network error's own words follow.
    void reason_on_the_detail_line_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("tool missing") << "no tool"
                                      << "WireGuard not found"
                                      << "The WireGuard tool is not installed.";
        QTest::newRow("needs root") << "root"
                                    << "Tunnel failed to start"
                                    << "Starting the tunnel needs administrator rights.";
        QTest::newRow("tunnel service not running") << "service"
                                                    << "Tunnel failed to start"
                                                    << "The Kolra tunnel service is not running.";
        QTest::newRow("tool cannot start") << "cannot start"
                                           << "Tunnel failed to start"
                                           << "The tunnel tool is missing or could not start.";
        QTest::newRow("tool times out") << "timeout"
                                        << "Tunnel failed to start"
                                        << "The tunnel tool did not finish in time.";
        QTest::newRow("first output line, key removed")
            << "echo"
            << "Tunnel failed to start"
            << "The tunnel tool failed: Line unrecognized: `[removed]'";
        QTest::newRow("connection refused") << "refused"
                                            << "Connection failed"
                                            << "The control plane could not be reached: ";
        QTest::newRow("certificate not trusted")
            << "untrusted"
            << "Connection failed"
            << "The control plane's certificate is not trusted.";
        QTest::newRow("long output line cut")
            << "long"
            << "Tunnel failed to start" << QString::fromUtf8("The tunnel tool failed: é");
        // The "detail" of the reply becomes the status text, "no", while the detail line gives the
        // status code.
        QTest::newRow("4xx with detail") << "403"
                                         << "no"
                                         << "The control plane refused the request (status 403).";
    }
    void reason_on_the_detail_line() {
        QFETCH(QString, failure);
        QFETCH(QString, status);
        QFETCH(QString, reason);
        FixtureOptions options;
        // Must happen before the fixture is built, since its constructor copies the path into the
        // check for existing files.
        if (failure == "no tool") options.wg_path.reset();
        ConnectionFixture f(env_, options);
        std::optional<TestControlPlane> untrusted;
        // The list is loaded before arrange() runs, which may point the client at an address where
        // no list can be fetched.
        f.show_providers({{{"provider_id", "node-7"}, {"online", true}}}, 0);
        arrange(f, failure, "/api/sessions/request", untrusted);

        f.client->connect_selected();
        f.settle();

        QCOMPARE(f.status(), status);
        QCOMPARE(f.status_colour(), QString("red"));
        const QString shown = f.client->main_screen()->st_info->text();
        QVERIFY2(shown.startsWith(reason), qPrintable(shown));
        QVERIFY(shown.size() <= 160);
        // The reason must go on after the colon, so the cause of the network error may not be
        // empty.
        if (failure == "refused") QVERIFY2(shown.size() > reason.size(), qPrintable(shown));
        // The cut leaves whole characters followed by "...". Half a character would have turned
        // into the replacement character, which the next check looks for.
        if (failure == "long") QVERIFY(shown.endsWith(QString::fromUtf8("éé...")));
        QVERIFY(!shown.contains(QChar::ReplacementCharacter));
        // Holds for every row, including those where the tool's output or the grant contained such
        // a text.
        for (const QString& secret : SECRETS) QVERIFY2(!shown.contains(secret), qPrintable(shown));
    }

    // The tray's quick connect says why in the same words.
    void quick_connect_reason_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("needs root") << "root"
                                    << "Tunnel failed to start"
                                    << "Starting the tunnel needs administrator rights.";
        QTest::newRow("connection refused") << "refused"
                                            << "Connection failed"
                                            << "The control plane could not be reached: ";
        QTest::newRow("certificate not trusted")
            << "untrusted"
            << "Connection failed"
            << "The control plane's certificate is not trusted.";
        QTest::newRow("4xx with detail") << "403"
                                         << "no"
                                         << "The control plane refused the request (status 403).";
    }
    // No list is shown and no node selected, because quick connect leaves the choice to the
    // control plane. The grant or refusal therefore comes from the smart-connect path.
    void quick_connect_reason() {
        QFETCH(QString, failure);
        QFETCH(QString, status);
        QFETCH(QString, reason);
        ConnectionFixture f(env_);
        std::optional<TestControlPlane> untrusted;
        arrange(f, failure, "/api/session/smart-connect", untrusted);
        f.client->_tray_smart_connect();
        QTRY_COMPARE(f.status(), status);
        // The detail line is read once, without retrying, so work still running in the background
        // has to end first.
        QTRY_COMPARE(session_of(*f.client).background_threads(), 0);
        const QString shown = f.client->main_screen()->st_info->text();
        QVERIFY2(shown.startsWith(reason), qPrintable(shown));
        for (const QString& secret : SECRETS) QVERIFY2(!shown.contains(secret), qPrintable(shown));
    }

    // A list that cannot be loaded says why.
    void list_load_reason() {
        ConnectionFixture f(env_);
        f.point_at(UNREACHABLE);
        f.client->load_providers();
        QTRY_COMPARE(f.status(), QString("Load failed"));
        QTRY_COMPARE(session_of(*f.client).background_threads(), 0);
        QVERIFY2(f.client->main_screen()->st_info->text().startsWith(
                     "The control plane could not be reached: "),
                 qPrintable(f.client->main_screen()->st_info->text()));
        // The same client goes back to the reachable plane, which now answers with status 200 and
        // a body that is not JSON. That is a different failure and needs a different reason.
        f.point_at(f.plane.base_url());
        f.route("GET", "/api/providers", {200, "not json"});
        f.client->load_providers();
        // Waits for the detail line, not the status: "Load failed" is already there from the first
        // load and would not show that the second one has ended.
        QTRY_COMPARE(f.client->main_screen()->st_info->text(),
                     QString("The control plane's reply could not be read."));
        QCOMPARE(f.status(), QString("Load failed"));
    }

    // A failure and its reason stay through the timed refreshes, which update the list only;
    // the next action lets them go.
    void a_refresh_keeps_the_reason() {
        ConnectionFixture f(env_);
        f.show_providers({{{"provider_id", "node-7"}, {"online", true}}}, 0);
        f.route("POST", "/api/sessions/request", {403, R"({"detail":"no"})"});
        f.client->connect_selected();
        f.settle();
        QCOMPARE(f.status(), QString("no"));
        const QString reason = f.client->main_screen()->st_info->text();
        QVERIFY(reason.startsWith("The control plane refused the request (status 403)."));
        // Moves the clock by one whole period, which makes the timed refresh due. show_providers
        // has cleared the requests, so exactly one list request is expected.
        f.clock->advance(RefreshTimer::PERIOD);
        QTRY_COMPARE(f.plane.requests_to("GET", "/api/providers").size(), size_t(1));
        // The refresh must be over before the texts are compared, as a change made by its result
        // would otherwise go unnoticed.
        QTRY_VERIFY(!f.session().list().loading());
        QCOMPARE(f.status(), QString("no"));
        QCOMPARE(f.status_colour(), QString("red"));
        QCOMPARE(f.client->main_screen()->st_info->text(), reason);
        // The same request, this time asked for by the user, replaces the failure with the count
        // of the one node that is still served.
        f.client->load_providers();
        QTRY_COMPARE(f.status(), QString("1 providers"));
        QCOMPARE(f.client->main_screen()->st_info->text(), QString("Select a provider below"));
    }

    // A new attempt gives the detail line back to the flow; a success shows the connection.
    void a_new_attempt_clears_the_reason() {
        ConnectionFixture f(env_);
        f.runner->time_out("wg-quick up");
        f.route("POST", "/api/sessions/request", GRANT);
        f.route("POST", "/api/sessions/s-1/disconnect", {200, "{}"});
        f.show_providers({{{"provider_id", "node-7"}, {"online", true}}}, 0);
        // Taken after the list has loaded and before the first attempt; the second attempt has to
        // bring back this very text while it is connecting.
        const QString before = f.client->main_screen()->st_info->text();
        f.client->connect_selected();
        f.settle();
        QCOMPARE(f.client->main_screen()->st_info->text(),
                 QString("The tunnel tool did not finish in time."));

        HeldReply held;
        // Holding the grant keeps the client in "Connecting..." for as long as the checks need;
        // with an immediate reply that state could pass unseen.
        f.route("POST", "/api/sessions/request", held.handler(GRANT));
        // Takes the place of the timeout set above, so that the second attempt's tunnel comes up
        // with exit code 0.
        f.runner->respond("wg-quick up", {0, ""});
        f.client->connect_selected();
        QTRY_COMPARE(f.status(), QString("Connecting..."));
        QCOMPARE(f.client->main_screen()->st_info->text(), before);
        // Has to come before settle(), which would otherwise wait for a reply that is never sent
        // until its time runs out.
        held.release();
        f.settle();
        QCOMPARE(f.status(), QString("VPN active"));
        // On success the detail line begins with the node's id in capitals, "node-7" as "NODE-7".
        QVERIFY(f.client->main_screen()->st_info->text().startsWith("NODE-7"));
    }
};

QTEST_MAIN(FailureReasonTest)
#include "test_failure_reasons.moc"
