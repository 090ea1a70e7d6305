/*
 * Runs the connect started by _tray_smart_connect(), in which the control plane picks the node and
 * the reply supplies provider ID, place and config. The request is answered in the background, so
 * the tests wait with the QTRY macros and use background_threads() to learn when the work is over;
 * a live connection keeps one thread, the heartbeat. Besides success and failure they cover
 * replies that arrive after the user has signed out, changed account or connected by hand. Such a
 * grant must be given back with the token it was granted to and must leave screen and tunnel
 * alone.
 */
#include <QtTest>

#include <QFile>
#include <QLabel>
#include <QPushButton>

#include "app/klro_client_testing.h"
#include "base/paths.h"
#include "connection/exit_node_list.h"
#include "connection/session_controller.h"
#include "connection_fixture.h"
#include "support/json_compare.h"
#include "support/link_answer.h"
#include "support/temp_env.h"
#include "ui/main_screen.h"

namespace {

// Starts from the fixture's reply for node-9 and takes the provider ID out, so each case states
// for itself whether there is one. Entries in extra are added or replace existing ones; a nullptr
// stays in the reply as JSON null and does not remove the key.
json quick_session(json extra) {
    json session = ConnectionFixture::session_reply("node-9");
    session.erase("provider_id");
    for (auto& [key, value] : extra.items()) session[key] = value;
    return session;
}

// Native separators, because the result is compared as text with the command line the client runs.
QString conf_path(const KLROClient& client, const QString& name) {
    return QDir::toNativeSeparators(QString::fromStdString(client.config_dir()) + "/" + name +
                                    ".conf");
}

}  // namespace

class QuickConnectTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;

  private slots:
    void initTestCase() { QVERIFY(env_.log_open); }

    void quick_connect_brings_the_chosen_node_up_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("config_name");
        QTest::addColumn<QString>("detail");
        const QString ip = " \u2022 10.66.0.2";
        // Gives the complete reply body as text, so a row lists only what differs from the common
        // session.
        auto row = [](json extra) { return QString::fromStdString(quick_session(extra).dump()); };
        QTest::newRow("city and country")
            << row({{"provider_id", "node-9"}, {"city", "Berlin"}, {"country", "DE"}}) << "node-9"
            << "Berlin, DE" + ip;
        // The place is shown only when city and country both have text; otherwise the provider ID
        // in capitals takes its position, also for an empty country as in the next row.
        QTest::newRow("city only")
            << row({{"provider_id", "node-9"}, {"city", "Berlin"}}) << "node-9"
            << "NODE-9" + ip;
        QTest::newRow("country empty")
            << row({{"provider_id", "node-9"}, {"city", "Berlin"}, {"country", ""}}) << "node-9"
            << "NODE-9" + ip;
        // Without an ID the connect still succeeds: the file becomes unknown.conf and the screen
        // shows UNKNOWN. The null city must not break the reading of the reply.
        QTest::newRow("no provider id") << row({{"city", nullptr}}) << "unknown"
                                        << "UNKNOWN" + ip;
    }
    void quick_connect_brings_the_chosen_node_up() {
        QFETCH(QString, reply);
        QFETCH(QString, config_name);
        QFETCH(QString, detail);
        ConnectionFixture f(env_);
        f.route("POST", "/api/session/smart-connect", {200, reply.toStdString()});

        f.client->_tray_smart_connect();
        // Checked straight after the call with no wait in between, so this is the state before the
        // reply is handled.
        QCOMPARE(f.status(), QString("Connecting..."));
        QCOMPARE(f.status_colour(), QString("dim"));
        // While the control plane picks the node the card says so and the button waits.
        QCOMPARE(f.client->main_screen()->st_lbl->text(), QString("Connecting\u2026"));
        QVERIFY(!f.client->main_screen()->act_btn->isEnabled());
        // From here on the reply has been applied; the checks above would no longer hold.
        QTRY_VERIFY(f.client->connected());
        QVERIFY(f.client->main_screen()->act_btn->isEnabled());

        const QString conf = conf_path(*f.client, config_name);
        // The whole sequence in order. The tray is updated when the label already reads Connected,
        // while in a manual connect it still reads Connecting.
        QCOMPARE(f.timeline.events(),
                 (QStringList{"POST /api/session/smart-connect", "run wg-quick up " + conf,
                              "tray update [Connected]", "notify VPN Connected / Kolra"}));
        const auto requests = f.plane.requests_to("POST", "/api/session/smart-connect");
        // The body is an empty object: no provider and no duration are sent, since the choice is
        // left to the control plane.
        QCOMPARE(json::parse(requests.at(0).body), json::object());
        QCOMPARE(requests.at(0).header("Authorization"), std::string("Bearer tok-1"));
        // get_ptr points into a temporary JSON value. That value lives until the end of the full
        // expression, and fromStdString() has copied the text by then.
        QCOMPARE(read_file(conf),
                 QByteArray::fromStdString(
                     *quick_session(json::object())["wg_config"].get_ptr<const std::string*>()));
        QCOMPARE(f.client->main_screen()->st_info->text(), detail);
        QCOMPARE(f.client->main_screen()->st_lbl->text(), QString("Connected"));
        QCOMPARE(f.client->main_screen()->act_btn->text(), QString("DISCONNECT"));
        QCOMPARE(f.status(), QString("VPN active"));
        QCOMPARE(f.status_colour(), QString("green"));
        QVERIFY(f.client->heartbeat_running());
        QCOMPARE(f.client->current_session()->session_id, std::optional<std::string>("s-1"));
    }

    // The rows differ in how far the connect gets. ended is true where a session ID could be read
    // from the reply before the failure, since that session then has to be handed back.
    void failed_quick_connect_data() {
        QTest::addColumn<int>("reply_status");  // 0: control plane unreachable
        QTest::addColumn<QString>("reply_body");
        QTest::addColumn<QString>("tool_outcome");  // "" or "exit 1"
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ended");
        const QString granted =
            QString::fromStdString(quick_session({{"provider_id", "n"}}).dump());
        QTest::newRow("refused with detail") << 503 << R"({"detail":"No node has room"})"
                                             << ""
                                             << "No node has room" << false;
        // The fallback text differs from the one after a manual connect, which is just "Failed".
        QTest::newRow("refused without detail") << 500 << R"({})"
                                                << ""
                                                << "Connection failed" << false;
        QTest::newRow("refusal not JSON") << 502 << "Bad gateway"
                                          << ""
                                          << "Connection failed" << false;
        QTest::newRow("unreachable") << 0 << ""
                                     << ""
                                     << "Connection failed" << false;
        // The session ID is readable although the config is missing, so s-1 must be ended.
        QTest::newRow("no wg_config") << 200 << R"({"session_id":"s-1","provider_id":"n"})"
                                      << ""
                                      << "No config" << true;
        QTest::newRow("body not JSON") << 200 << "<html>"
                                       << ""
                                       << "No config" << false;
        // Valid JSON of the wrong shape: the config inside the list must not be picked up, and no
        // session ID is found to end.
        QTest::newRow("body a list") << 200 << R"([{"wg_config":"x"}])"
                                     << ""
                                     << "No config" << false;
        // In a quick connect the reply names the config file. The ID "../x" would lead out of the
        // config directory, so it is refused and the granted session ended.
        QTest::newRow("config file refused")
            << 200 << QString::fromStdString(quick_session({{"provider_id", "../x"}}).dump()) << ""
            << "Connection failed" << true;
        // PostUp holds a shell command that wg-quick would run, so the config is refused before a
        // tunnel is started and the session is given back.
        QTest::newRow("config with a hook refused")
            << 200
            << QString::fromStdString(
                   quick_session({{"provider_id", "n"},
                                  {"wg_config",
                                   "[Interface]\nPrivateKey = "
                                   "c2VjcmV0LWtleS1vZi1hLXRlc3QtY2xpZW50LTAwMDA=\nPostUp = id\n"}})
                       .dump())
            << ""
            << "Connection failed" << true;
        // The session ID stands ahead of the 100000 nested arrays, but the reply is rejected as a
        // whole, so the ID is not used and nothing is ended.
        QTest::newRow("reply nested too deep")
            << 200
            << QString(R"({"session_id":"s-1","wg_config":"x","deep":)") + QString(100000, '[') +
                   QString(100000, ']') + "}"
            << ""
            << "No config" << false;
        QTest::newRow("tunnel tool fails") << 200 << granted << "exit 1"
                                           << "Tunnel failed to start" << true;
    }
    // Plays one row and checks that nothing of the attempt remains: no session, heartbeat, tray
    // update, notification or config file.
    void failed_quick_connect() {
        QFETCH(int, reply_status);
        QFETCH(QString, reply_body);
        QFETCH(QString, tool_outcome);
        QFETCH(QString, text);
        QFETCH(bool, ended);
        ConnectionFixture f(env_);
        // Makes sure that a file found at the end was written by this attempt.
        QFile::remove(conf_path(*f.client, "n"));
        if (reply_status == 0) f.point_at(UNREACHABLE);
        if (tool_outcome == "exit 1") f.runner->respond("wg-quick up", {1, "no such device"});
        f.route("POST", "/api/session/smart-connect", {reply_status, reply_body.toStdString()});
        f.route("POST", "/api/sessions/s-1/disconnect", {200, "{}"});

        f.client->_tray_smart_connect();
        QTRY_COMPARE(f.status(), text);
        QCOMPARE(f.status_colour(), QString("red"));
        // The text can appear while the worker is still busy, for example handing the session
        // back, so the request and file checks wait until no thread is left.
        QTRY_COMPARE(session_of(*f.client).background_threads(), 0);
        QVERIFY(!f.client->connected());
        QVERIFY(!f.client->current_session());
        QVERIFY(!f.client->heartbeat_running());
        // One hand-back with the token of the request, or an empty list; a second one would fail
        // too.
        QCOMPARE(bearers(f.plane, "POST", "/api/sessions/s-1/disconnect"),
                 ended ? QStringList{"Bearer tok-1"} : QStringList{});
        QVERIFY(!f.timeline.events().join('\n').contains("tray"));
        QVERIFY(!f.timeline.events().join('\n').contains("notify"));
        QVERIFY(!QFile::exists(conf_path(*f.client, "n")));
        // Looks for files of any name, as the check above knows only n.conf.
        QCOMPARE(QDir(QString::fromStdString(f.client->config_dir())).entryList(QDir::Files),
                 QStringList{});
    }

    void quick_connect_needs_a_token_and_no_connection_data() {
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<bool>("connected");
        QTest::newRow("signed out") << false << false;
        QTest::newRow("already connected") << true << true;
    }
    // In both rows the call must be ignored: same status text, same number of threads, no request.
    void quick_connect_needs_a_token_and_no_connection() {
        QFETCH(bool, signed_in);
        QFETCH(bool, connected);
        // Only signed_in is set; the other options keep their defaults.
        ConnectionFixture f(env_, {.signed_in = signed_in});
        if (connected) f.connect_manually("node-7");
        // The heartbeat's loop runs while connected: its first beat goes out on its own thread,
        // the next waits 30 s; the usage figures are fetched once after the connect, next a
        // minute later.
        QTRY_COMPARE(f.plane.requests_to("POST", "/api/user/heartbeat").size(),
                     size_t(connected ? 1 : 0));
        QTRY_COMPARE(f.plane.requests_to("GET", "/api/user/stats").size(),
                     size_t(connected ? 1 : 0));
        QTRY_VERIFY(session_of(*f.client).idle());
        // Emptied only after the first heartbeat and the usage request have come in. If one of
        // them arrived later, it would be taken for a request by the ignored call.
        f.plane.clear_requests();
        QTRY_COMPARE(session_of(*f.client).background_threads(), connected ? 1 : 0);
        // There may be no main screen when signed out, hence the check for null. The text "before"
        // shows whether the call touched the status line.
        if (f.client->main_screen()) f.client->main_screen()->main_st->setText("before");
        f.client->_tray_smart_connect();
        if (f.client->main_screen()) QCOMPARE(f.status(), QString("before"));
        // Catches a worker that has been started but has not sent its request yet, which the empty
        // request list alone would miss.
        QCOMPARE(session_of(*f.client).background_threads(), connected ? 1 : 0);
        QVERIFY(f.plane.requests().empty());
    }

    // A grant that arrives after the user moved on is handed back with the token it was
    // granted to, and changes nothing on the screen.
    void late_reply_is_not_applied_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("signed out") << "logout";
        QTest::newRow("token changed") << "token";
        QTest::newRow("connected by hand") << "connect";
        // This value begins with "connect" and ends with "disconnect", so both steps below run for
        // it, one after the other.
        QTest::newRow("connected and disconnected by hand") << "connect, disconnect";
    }
    // Holds the grant back, lets the user act in the meantime, then releases it and checks that
    // only the hand-back follows.
    void late_reply_is_not_applied() {
        QFETCH(QString, meanwhile);
        ConnectionFixture f(env_);
        HeldReply held;
        // An ID and node of its own, so that traces of the late grant can be told from those of
        // s-1 and node-7.
        json late = quick_session({{"provider_id", "late-node"}, {"session_id", "s-late"}});
        f.route("POST", "/api/session/smart-connect", held.handler({200, late.dump()}));
        f.route("POST", "/api/sessions/s-late/disconnect", {200, "{}"});
        f.route("POST", "/api/sessions/disconnect-all", {200, "{}"});

        f.client->_tray_smart_connect();
        // The request must be on its way with tok-1 before the user acts; otherwise it could go
        // out with the new token or not at all.
        QTRY_COMPARE(f.plane.requests_to("POST", "/api/session/smart-connect").size(), size_t(1));
        if (meanwhile == "logout") {
            f.client->logout();
            f.settle();
            QTRY_VERIFY(!f.client->main_screen());
        }
        if (meanwhile == "token") {
            // The link replaces the account only after the question is answered with Yes. The
            // provider list then loads anew, and the wait below keeps that from mixing with the
            // status text saved later.
            f.client->_handle_protocol_uri("kolra://connect?token=tok-2");
            QCOMPARE(answer_link_question(LinkAnswer::Yes),
                     QString("Replace the signed-in account with the one from the link?"));
            QTRY_VERIFY(!session_of(*f.client).list().loading());
        }
        if (meanwhile.startsWith("connect")) f.connect_manually("node-7");
        if (meanwhile.endsWith("disconnect")) f.client->disconnect();
        f.settle();
        // Saved after the user's action has settled and before the release, so a later difference
        // can come only from the late reply.
        const QString shown = f.status();
        held.release();

        // tok-1 is expected in each row, even after a sign-out or with tok-2 signed in, because
        // the session belongs to the account that asked for it.
        QTRY_COMPARE(bearers(f.plane, "POST", "/api/sessions/s-late/disconnect"),
                     QStringList{"Bearer tok-1"});
        // One thread is left where the manual connection still stands, its heartbeat; otherwise
        // none.
        QTRY_COMPARE(session_of(*f.client).background_threads(), meanwhile == "connect" ? 1 : 0);
        QCOMPARE(f.status(), shown);
        // No tunnel command may name the late node's config file.
        QVERIFY(!f.commands().join('\n').contains("late-node"));
        // Only the connect by hand was told.
        QCOMPARE(f.timeline.events().filter("VPN Connected").size(),
                 meanwhile.startsWith("connect") ? 1 : 0);
        if (meanwhile == "connect") {
            // The connection made by hand keeps its own session and its own line on the screen.
            QVERIFY(f.client->connected());
            QCOMPARE(f.client->current_session()->session_id, std::optional<std::string>("s-1"));
            QCOMPARE(f.client->main_screen()->st_info->text(),
                     QString("NODE-7 \u2022 Berlin \u2022 10.66.0.2"));
        } else {
            QVERIFY(!f.client->connected());
            QVERIFY(!f.client->current_session());
        }
    }

    // Here the late answer is a refusal, so there is no session to give back; the risk is its
    // error text replacing the status of a working tunnel.
    void late_failure_does_not_overwrite_a_live_connection() {
        ConnectionFixture f(env_);
        HeldReply held;
        f.route("POST", "/api/session/smart-connect", held.handler({500, "{}"}));
        f.client->_tray_smart_connect();
        QTRY_COMPARE(f.plane.requests_to("POST", "/api/session/smart-connect").size(), size_t(1));
        f.connect_manually("node-7");
        held.release();
        QTRY_COMPARE(session_of(*f.client).background_threads(), 1);  // the heartbeat alone
        // The worker may have ended with its result still queued for this thread. Handling the
        // events first makes sure that a wrong status change would be seen by the check below.
        QCoreApplication::processEvents();
        QCOMPARE(f.status(), QString("VPN active"));
    }
};

QTEST_MAIN(QuickConnectTest)
#include "test_quick_connect.moc"
