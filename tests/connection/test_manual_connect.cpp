/*
 * Runs a connect to a provider picked by hand and checks each place it leaves a trace: requests at
 * the test control plane, commands given to the tunnel runner, the config file, the log and the
 * main screen. Each test builds a ConnectionFixture, sets its replies with route(), starts
 * connect_selected() and calls settle() before it reads results. On success the order is session
 * request, tunnel command, tray update, notification. A connect that fails after a session was
 * granted has to hand that session back and leave no config file behind. HeldReply keeps an answer
 * back so that the waiting state can be examined.
 */
#include <QtTest>

#include <filesystem>

#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "base/debug_log.h"
#include "base/paths.h"
#include "connection_fixture.h"
#include "support/json_compare.h"
#include "support/skip_on_windows.h"
#include "support/temp_env.h"
#include "tunnel/wg_tools.h"
#include "ui/main_screen.h"

namespace {

// A QString copy, because the expected Windows command line is put together by QString
// concatenation.
const QString EXE = QString::fromStdString(WIREGUARD_EXE);
// Compared byte for byte with the file on disk, final newline included, so it has to stay equal to
// the config that the fixture's session reply carries.
const std::string WG_CONFIG =
    "[Interface]\nPrivateKey = c2MfqbQ7XNomuC4eEs0aSBSco0TrN4kfAP55RMHkTSL=\nAddress = "
    "10.66.0.2/32\n";

// The path is compared as text with the command line and with config_path(), so the separators
// must be native ones: on Windows a forward slash would fail the comparison although it names the
// same file.
QString config_file(const KLROClient& client, const QString& provider_id) {
    return QDir::toNativeSeparators(QString::fromStdString(client.config_dir()) + "/" +
                                    provider_id + ".conf");
}

// Returns the whole log so far. A test that wants only its own lines takes the size first and cuts
// with mid(); both count characters of the decoded text, not bytes, so the offset fits.
QString log_text() {
    return QString::fromUtf8(read_file(QString::fromStdString(debug_log_path())));
}

}  // namespace

// env_ lives as long as the test object, so the test functions share one environment and one log,
// while each builds a fixture of its own.
class ManualConnectTest : public QObject {
    Q_OBJECT

    ClientTestEnv env_;

  private slots:
    // When initTestCase() fails, Qt Test runs none of the test functions, so the log checks never
    // run against a log that did not open.
    void initTestCase() { QVERIFY(env_.log_open); }

    // The config directory is known only once a fixture exists, which is after this function has
    // run, so the commands carry the placeholder {conf} and the test fills it in.
    void connect_runs_the_tool_and_shows_connected_data() {
        QTest::addColumn<bool>("is_windows");
        QTest::addColumn<QString>("wg_path");
        QTest::addColumn<QStringList>("up_commands");
        QTest::newRow("wg-quick") << false << "/usr/bin/wg-quick"
                                  << QStringList{"wg-quick up {conf}"};
        // The platform is a fixture option and not the host's, so this row checks the Windows
        // command line on other systems too.
        QTest::newRow("service manager")
            << true << EXE << QStringList{EXE + " /installtunnelservice {conf}"};
    }
    void connect_runs_the_tool_and_shows_connected() {
        QFETCH(bool, is_windows);
        QFETCH(QString, wg_path);
        QFETCH(QStringList, up_commands);
        ConnectionFixture f(env_, {is_windows, wg_path.toStdString()});
        f.connect_manually("node-7");
        const QString conf = config_file(*f.client, "node-7");
        // Edits the list in place: for node-7, "wg-quick up {conf}" becomes "wg-quick up "
        // followed by the full path of node-7.conf.
        up_commands.replaceInStrings("{conf}", conf);

        QCOMPARE(f.commands(), up_commands);
        // Compares the complete list, so an extra, missing or reordered event fails. The tunnel
        // command must come after the grant, and the notification after the tunnel is up. At the
        // tray update the label still reads Connecting here, unlike in a quick connect.
        QCOMPARE(f.timeline.events(),
                 (QStringList{"POST /api/sessions/request", "run " + up_commands.first(),
                              "tray update [Connecting\u2026]", "notify VPN Connected / Kolra"}));
        const auto requests = f.plane.requests_to("POST", "/api/sessions/request");
        QCOMPARE(requests.size(), size_t(1));
        // Both sides are compared as parsed JSON, so key order and spacing in the body do not
        // matter.
        QCOMPARE(json::parse(requests[0].body),
                 json({{"provider_id", "node-7"}, {"duration_hours", 1}}));
        QCOMPARE(requests[0].header("Authorization"), std::string("Bearer tok-1"));

        QVERIFY(f.client->connected());
        QVERIFY(f.client->heartbeat_running());
        QCOMPARE(f.client->current_session()->session_id, std::optional<std::string>("s-1"));
        QCOMPARE(f.client->config_path(), std::optional<std::string>(conf.toStdString()));
        QCOMPARE(f.client->main_screen()->st_icon->text(), QString(QChar(0x25CF)));
        QCOMPARE(f.colour_key(f.client->main_screen()->st_icon->styleSheet()), QString("green"));
        QCOMPARE(f.client->main_screen()->st_lbl->text(), QString("Connected"));
        QCOMPARE(f.colour_key(f.client->main_screen()->st_lbl->styleSheet()), QString("green"));
        // The provider ID appears in capitals and the address without the /32 it has in the
        // config.
        QCOMPARE(f.client->main_screen()->st_info->text(),
                 QString("NODE-7 \u2022 Berlin \u2022 10.66.0.2"));
        QCOMPARE(f.client->main_screen()->act_btn->text(), QString("DISCONNECT"));
        QCOMPARE(f.colour_key(f.client->main_screen()->act_btn->styleSheet()), QString("red"));
        QCOMPARE(f.status(), QString("VPN active"));
        QCOMPARE(f.status_colour(), QString("green"));
    }

    // The content is checked before the platform skip, so that half of the test counts on Windows
    // too.
    void config_file_holds_the_session_config_for_the_owner_only() {
        ConnectionFixture f(env_);
        f.connect_manually("node-7");
        const QString conf = config_file(*f.client, "node-7");
        QCOMPARE(read_file(conf), QByteArray::fromStdString(WG_CONFIG));
        SKIP_OWNER_ONLY_CHECK_ON_WINDOWS();
        namespace fs = std::filesystem;
        // An exact match, not a test for missing bits: the mode has to be 0600, and one extra
        // group, other or execute bit fails it.
        QCOMPARE(fs::status(conf.toStdString()).permissions(),
                 fs::perms::owner_read | fs::perms::owner_write);
    }

    // The listed provider has no city key. The middle part is then an empty string while the
    // separators on both sides stay, which gives the two blanks.
    void empty_city_leaves_two_blanks_between_bullets() {
        ConnectionFixture f(env_);
        f.route("POST", "/api/sessions/request",
                {200, ConnectionFixture::session_reply("n1").dump()});
        f.show_providers({{{"provider_id", "n1"}, {"online", true}}}, 0);
        f.client->connect_selected();
        f.settle();
        QCOMPARE(f.client->main_screen()->st_info->text(), QString("N1 \u2022  \u2022 10.66.0.2"));
    }

    // Each way a manual connect can stop short of a tunnel.
    void failed_connect_data() {
        // An index into a list that holds one provider, so 0 is the only value that selects
        // something.
        QTest::addColumn<int>("selected");    // -1: no selection
        QTest::addColumn<QString>("online");  // "true", "false" or "absent"
        QTest::addColumn<QString>("provider_id");
        QTest::addColumn<int>("reply_status");  // 0: control plane unreachable
        QTest::addColumn<QString>("reply_body");
        QTest::addColumn<QString>("wg_path");       // empty: no tunnel tool known
        QTest::addColumn<QString>("tool_outcome");  // "", "exit 1" or "timeout"
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        // Whether the session request reaches the test control plane.
        QTest::addColumn<bool>("requested");
        // Whether a granted session is handed back through its disconnect endpoint.
        QTest::addColumn<bool>("ended");
        // False in every row: no failed connect may leave a current session in the client.
        QTest::addColumn<bool>("session_kept");

        // A reply that would succeed. Rows that stop before the request carry it too, so a connect
        // that wrongly went ahead would show up as a different status.
        const QString granted =
            QString::fromStdString(ConnectionFixture::session_reply("n").dump());
        const QString wgq = "/usr/bin/wg-quick";
        QTest::newRow("no selection") << -1 << "true"
                                      << "n" << 200 << granted << wgq << ""
                                      << "Click a provider to select"
                                      << "yellow" << false << false << false;
        // Index 3 in a list of one must be treated like no selection, with no request sent.
        QTest::newRow("selection past the end") << 3 << "true"
                                                << "n" << 200 << granted << wgq << ""
                                                << "Click a provider to select"
                                                << "yellow" << false << false << false;
        QTest::newRow("refused with detail")
            << 0 << "true"
            << "n" << 409 << R"({"detail":"Node is full"})" << wgq << ""
            << "Node is full"
            << "red" << true << false << false;
        QTest::newRow("refused without detail") << 0 << "true"
                                                << "n" << 500 << R"({})" << wgq << ""
                                                << "Failed"
                                                << "red" << true << false << false;
        // A detail that is not a string is shown as its compact JSON text instead of being
        // dropped.
        QTest::newRow("refused, detail not text")
            << 0 << "true"
            << "n" << 422 << R"({"detail":[{"msg":"bad"}]})" << wgq << ""
            << R"([{"msg":"bad"}])"
            << "red" << true << false << false;
        QTest::newRow("unreachable") << 0 << "true"
                                     << "n" << 0 << "" << wgq << ""
                                     << "Connection failed"
                                     << "red" << false << false << false;
        // A success status with an unreadable body yields no session ID, so there is nothing to
        // hand back and ended is false.
        QTest::newRow("body not JSON") << 0 << "true"
                                       << "n" << 200 << "<html>" << wgq << ""
                                       << "Connection failed"
                                       << "red" << true << false << false;
        QTest::newRow("refusal not JSON") << 0 << "true"
                                          << "n" << 502 << "Bad gateway" << wgq << ""
                                          << "Connection failed"
                                          << "red" << true << false << false;
        // The reply names session s-1 before the missing config is noticed, so the session exists
        // and has to be ended.
        QTest::newRow("no wg_config") << 0 << "true"
                                      << "n" << 200 << R"({"session_id":"s-1"})" << wgq << ""
                                      << "Connection failed"
                                      << "red" << true << true << false;
        // The slash would turn the file name into a path below the config directory. The refusal
        // comes after the grant, so the session is handed back.
        QTest::newRow("config file refused") << 0 << "true"
                                             << "a/b" << 200 << granted << wgq << ""
                                             << "Connection failed"
                                             << "red" << true << true << false;
        // wg-quick runs the value of PostUp as a shell command, so a config holding one must be
        // refused. It also holds a key, which lets the log checks prove that the refusal does not
        // print it.
        json hooked = ConnectionFixture::session_reply("n");
        hooked["wg_config"] =
            "[Interface]\nPrivateKey = c2MfqbQ7XNomuC4eEs0aSBSco0TrN4kfAP55RMHkTSL=\nPostUp = id\n";
        QTest::newRow("config with a hook refused")
            << 0 << "true"
            << "n" << 200 << QString::fromStdString(hooked.dump()) << wgq << ""
            << "Connection failed"
            << "red" << true << true << false;
        // The detail has 302 characters: 299 x, one accented letter, then y and z. The first 300
        // are kept and an ellipsis is added. The accented letter takes two bytes in UTF-8, so a
        // cut counted in bytes would fall in its middle; the expected text has it whole.
        QTest::newRow("detail cut to 300 characters")
            << 0 << "true"
            << "n" << 409
            << QString(R"({"detail":")") + QString(299, 'x') + QString::fromUtf8("\xc3\xa9") +
                   "yz\"}"
            << wgq << "" << QString(299, 'x') + QString::fromUtf8("\xc3\xa9\xe2\x80\xa6") << "red"
            << true << false << false;
        // The readable detail ahead of the 100000 nested arrays must not be shown: the reply is
        // rejected as a whole, and the general text appears.
        QTest::newRow("reply nested too deep")
            << 0 << "true"
            << "n" << 409
            << QString(R"({"detail":"x","deep":)") + QString(100000, '[') + QString(100000, ']') +
                   "}"
            << wgq << ""
            << "Connection failed"
            << "red" << true << false << false;
        // The missing tool shows only after the grant, so the request is sent and the session then
        // ended. With the Windows option a missing tool is dealt with before any request.
        QTest::newRow("no tunnel tool") << 0 << "true"
                                        << "n" << 200 << granted << ""
                                        << ""
                                        << "WireGuard not found"
                                        << "red" << true << true << false;
        QTest::newRow("tunnel tool fails") << 0 << "true"
                                           << "n" << 200 << granted << wgq << "exit 1"
                                           << "Tunnel failed to start"
                                           << "red" << true << true << false;
        QTest::newRow("tunnel tool hangs") << 0 << "true"
                                           << "n" << 200 << granted << wgq << "timeout"
                                           << "Tunnel failed to start"
                                           << "red" << true << true << false;
    }
    // Plays one row: sets up tool, replies and provider list, connects once, then checks that the
    // client is back in its disconnected state with no session, no config file and no secret in
    // the log.
    void failed_connect() {
        QFETCH(int, selected);
        QFETCH(QString, online);
        QFETCH(QString, provider_id);
        QFETCH(int, reply_status);
        QFETCH(QString, reply_body);
        QFETCH(QString, wg_path);
        QFETCH(QString, tool_outcome);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        QFETCH(bool, requested);
        QFETCH(bool, ended);
        QFETCH(bool, session_kept);

        std::optional<std::string> tool;
        // An empty column becomes nullopt, which means no tool is known, and not a tool with an
        // empty path.
        if (!wg_path.isEmpty()) tool = wg_path.toStdString();
        ConnectionFixture f(env_, {false, tool});
        // wg echoes a configuration line it cannot parse, key and all.
        if (tool_outcome == "exit 1")
            f.runner->respond("wg-quick up",
                              {1, "Line unrecognized: `PrivateKey:c2EagyO6ZUrhjF=='"});
        if (tool_outcome == "timeout") f.runner->time_out("wg-quick up");
        // With status 0 this reply is never used, because the client is pointed at an unreachable
        // address below.
        f.route("POST", "/api/sessions/request", {reply_status, reply_body.toStdString()});
        f.route("POST", "/api/sessions/s-1/disconnect", {200, "{}"});
        json provider = {{"provider_id", provider_id.toStdString()}, {"city", "Oslo"}};
        if (online != "absent") provider["online"] = online == "true";
        f.show_providers({provider}, selected < 0 ? std::nullopt : std::optional(selected));
        if (reply_status == 0) f.point_at(UNREACHABLE);
        // Taken after the setup and just before the connect, so the log checks see only what this
        // row wrote to the shared log.
        const qint64 log_start = log_text().size();

        f.client->connect_selected();

        f.settle();

        QCOMPARE(f.status(), text);
        QCOMPARE(f.status_colour(), colour);
        QVERIFY(!f.client->connected());
        QVERIFY(!f.client->heartbeat_running());
        QCOMPARE(f.client->current_session().has_value(), session_kept);
        // The bool turns into the expected count, 1 or 0, so a repeated request fails as well.
        QCOMPARE(f.plane.requests_to("POST", "/api/sessions/request").size(),
                 size_t(requested && reply_status != 0));
        // The lists must be equal: exactly one hand-back with the token that requested the
        // session, or none at all.
        QCOMPARE(bearers(f.plane, "POST", "/api/sessions/s-1/disconnect"),
                 ended ? QStringList{"Bearer tok-1"} : QStringList{});
        QVERIFY(!f.timeline.events().join('\n').contains("tray"));
        QCOMPARE(f.client->main_screen()->st_lbl->text(), QString("Disconnected"));
        QCOMPARE(f.client->main_screen()->act_btn->text(), QString("CONNECT"));
        const QString logged = log_text().mid(log_start);
        QVERIFY(!logged.contains("PrivateKey"));
        // This is the key text that the failing tool prints in the "exit 1" row; the check above
        // covers lines that name the field.
        QVERIFY(!logged.contains("c2VjcmV0LWtleQ"));
        QVERIFY(!logged.contains("tok-1"));
        // Only the quoted part of the tool's message is replaced, so the log still tells what kind
        // of error it was.
        if (tool_outcome == "exit 1")
            QVERIFY(logged.contains("Tunnel up failed: Line unrecognized: `[removed]'"));
        if (tool_outcome == "timeout")
            QVERIFY(logged.contains("Tunnel up failed: wg-quick timed out"));
        // currentDataTag() returns a C string; with a QString on the other side the text is
        // compared and not the pointers.
        if (QTest::currentDataTag() == QString("config with a hook refused"))
            QVERIFY(logged.contains("Tunnel config refused: PostUp"));
        // If the tool was started at all, the row must expect the session to be ended.
        QVERIFY(!f.timeline.events().join('\n').contains("wg-quick up") || ended);
        // Holds also for the rows in which the tool was started with a config path: the file must
        // be gone after the failure.
        QCOMPARE(QDir(QString::fromStdString(f.client->config_dir())).entryList(QDir::Files),
                 QStringList{});
    }

    // The request waits on a worker thread: the window shows "Connecting..." meanwhile and
    // keeps its event loop turning, with the button disabled.
    void connecting_shows_while_the_request_waits() {
        ConnectionFixture f(env_);
        HeldReply held;
        f.route("POST", "/api/sessions/request", held.handler({403, R"({"detail":"no"})"}));
        f.show_providers({{{"provider_id", "n"}, {"online", true}}}, 0);
        f.client->connect_selected();
        // Waits until the request has arrived, so the checks below look at a connect that is
        // really waiting for its answer.
        QTRY_COMPARE(f.plane.requests_to("POST", "/api/sessions/request").size(), size_t(1));
        bool timer_fired = false;
        // The timer can fire only if this thread's event loop turns while the reply is held.
        QTimer::singleShot(20, [&] { timer_fired = true; });
        QTRY_VERIFY(timer_fired);
        // The status line uses three dots, the label above the button a single ellipsis character,
        // so the two texts are not interchangeable.
        QCOMPARE(f.status() + " " + f.status_colour(), QString("Connecting... dim"));
        QVERIFY(!f.client->main_screen()->act_btn->isEnabled());
        QCOMPARE(f.client->main_screen()->st_lbl->text(), QString("Connecting\u2026"));
        // A second connect during the wait must do nothing; the count at the end of the test is
        // still one request.
        f.client->connect_selected();
        held.release();
        f.settle();
        QCOMPARE(f.status(), QString("no"));
        QVERIFY(f.client->main_screen()->act_btn->isEnabled());
        QCOMPARE(f.plane.requests_to("POST", "/api/sessions/request").size(), size_t(1));
    }

    // The same call works as a toggle: while connected it takes the tunnel down. The request count
    // covers the whole test, so 1 is the first connect and proves that the second call asked for
    // no new session.
    void connect_while_connected_disconnects() {
        ConnectionFixture f(env_);
        f.connect_manually("node-7");
        f.timeline.clear();
        f.client->connect_selected();
        f.settle();
        QVERIFY(!f.client->connected());
        QCOMPARE(f.status(), QString("Disconnected"));
        QCOMPARE(f.plane.requests_to("POST", "/api/sessions/request").size(), size_t(1));
    }

    // No ends the connect; the status line says why.
    void declined_installation_ends_the_connect_saying_why() {
        ConnectionFixture f(env_, {true, std::nullopt, false});
        // A known text, so that the final status can only come from this connect.
        f.client->main_screen()->main_st->setText("before");
        QString question;
        QTimer answer;
        // The question is a modal box, so the answer has to come from a timer started before the
        // connect. It looks every 5 ms and returns until a box is up, then stops itself so that it
        // answers once.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            answer.stop();
            // Copied before the click, because the click closes the box and its text may be gone
            // afterwards.
            question = box->windowTitle() + "|" + box->text() + "|" +
                       (box->parentWidget() == f.client->root() ? "parented" : "loose");
            box->button(QMessageBox::No)->click();
        });
        answer.start(5);
        f.client->connect_selected();
        f.settle();
        QCOMPARE(question, QString("WireGuard Required|WireGuard is needed to connect.\nInstall "
                                   "it now?\n\nThis will take about 30 seconds.|parented"));
        QCOMPARE(f.status(), QString("WireGuard is needed to connect."));
        QCOMPARE(f.client->wg_path(), std::optional<std::string>());
        // The question comes before any contact with the control plane, so a No costs no session.
        QVERIFY(f.plane.requests().empty());
    }

    // Nothing is selected, so the connect ends at the selection check. Reaching that text shows
    // that the step before it raised no question; a modal box would have nobody here to answer it.
    void installed_service_manager_asks_nothing() {
        ConnectionFixture f(env_, {true, WIREGUARD_EXE, true});
        f.client->connect_selected();
        f.settle();
        QCOMPARE(f.status(), QString("Click a provider to select"));
    }
};

// QTEST_MAIN creates the application object that the widgets need. The .moc file is included after
// it because a Q_OBJECT class declared in a .cpp file needs its generated code in the same unit.
QTEST_MAIN(ManualConnectTest)
#include "test_manual_connect.moc"
