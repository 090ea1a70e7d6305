// The exit-node list, manual and quick connect, disconnect and the heartbeat, driven through
// the real client against kolra-devplane; wg-quick is recorded, not run.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

#include "app/klro_client_testing.h"
#include "connection/session_controller.h"
#include "e2e_client.h"
#include "support/temp_env.h"
#include "ui/main_screen.h"
#include "ui/provider_list_view.h"

namespace {

// Paris is run as a local exit node, so the control plane publishes its sessions' client keys.
const std::string PARIS = "node-par-01";
// Handed to the plane in initTestCase and expected back as PublicKey in the configuration the
// client writes.
const QString PARIS_KEY = "hEm/bJ4vvEeMNyQvj3WEWUUFYJrnYVt4WRoEuSMRdkA=";

QString bullet() {
    return QString(" %1 ").arg(QChar(0x2022));
}

// The value of "key = value" in a WireGuard configuration.
QString config_value(const QString& config, const QString& key) {
    // Multiline mode makes ^ and $ match at each line. The first "=" separates key and value and
    // \S+ takes the rest, so the "=" that ends a base64 key stays in the value. The key goes into
    // the pattern unescaped and has to be a plain word.
    const QRegularExpression line("^" + key + "\\s*=\\s*(\\S+)\\s*$",
                                  QRegularExpression::MultilineOption);
    // The first matching line wins; without a match the result is empty.
    return line.match(config).captured(1);
}

// Has the wg tool derive the public key. Gives an empty string when wg cannot be started.
QString public_key_of(const QString& private_key) {
    QProcess wg;
    wg.start("wg", {"pubkey"});
    if (!wg.waitForStarted()) return {};
    wg.write(private_key.toLatin1() + "\n");
    // Ends the tool's input, so that it sees the end of the key and does not wait for more.
    wg.closeWriteChannel();
    wg.waitForFinished();
    return QString::fromLatin1(wg.readAllStandardOutput()).trimmed();
}

}  // namespace

// The tests share one control plane, and the connect test expects exactly one peer at the Paris
// node. A test that opens a session there therefore has to end it before it returns.
class ConnectionEndToEndTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnv> temp_env_;
    std::unique_ptr<DevplaneProcess> plane_;

    // A fresh account, created through the screens; ends on the main screen.
    void signed_up(E2eClient& e) {
        QString title, text;
        sign_up(*e.client, QString::fromStdString(unique_user("dora")), "pw-dora-1", &title, &text);
        if (QTest::currentTestFailed()) return;
        QTRY_VERIFY(e.client->main_screen() && e.client->main_screen()->act_btn);
        // The status line shows the count once the list has arrived, so waiting for it means the
        // providers are loaded too.
        QTRY_COMPARE(e.client->main_screen()->main_st->text(),
                     QString("%1 providers").arg(usable_nodes(*plane_)));
    }

    // Narrows the list to Paris, selects its row and presses CONNECT.
    void connect_to_paris(E2eClient& e) {
        KLROClient& c = *e.client;
        search_for(c, "paris");
        if (QTest::currentTestFailed()) return;
        // With exactly one match, row 0 of the narrowed list can only be Paris.
        QCOMPARE(c.filtered_providers().size(), size_t(1));
        QCOMPARE(c.filtered_providers()[0].provider_id, PARIS);
        click_row(c, 0);
        // The selection is a position in the filtered list, not in the full one.
        QCOMPARE(c.selected_idx(), std::optional<int>(0));
        QTest::mouseClick(c.main_screen()->act_btn, Qt::LeftButton);
        settle(session_of(c));
        QCOMPARE(c.main_screen()->main_st->text(), QString("VPN active"));
    }

    QString status_colour(KLROClient& c) { return text_colour(c.main_screen()->main_st); }

  private slots:
    void initTestCase() {
        temp_env_ = std::make_unique<TempEnv>();
        plane_ = std::make_unique<DevplaneProcess>(temp_env_->root() + "/devplane");
        // The option has the form id=host:port,key. These same three values are looked for later
        // in the configuration and the peers file.
        const QString failed = start_devplane_for_client(
            *plane_,
            {"--exit-node", QString::fromStdString(PARIS) + "=127.0.0.1:51999," + PARIS_KEY});
        if (!failed.isEmpty()) QFAIL(qPrintable(failed));
    }

    void cleanupTestCase() {
        plane_.reset();
        temp_env_.reset();
    }

    void list_matches_the_control_plane_and_search_narrows_it() {
        E2eClient e;
        KLROClient& c = *e.client;
        signed_up(e);
        if (QTest::currentTestFailed()) return;
        const int usable = usable_nodes(*plane_);
        // With a single node, narrowing the list could not be seen.
        QVERIFY(usable > 1);
        QCOMPARE(c.main_screen()->list_canvas->model()->rowCount(), usable);
        QCOMPARE(c.main_screen()->provider_count->text(), QString::number(usable));

        const int american = usable_nodes(*plane_, "united");
        // The search has to match some nodes but not all, or the row count would prove nothing.
        QVERIFY(american > 1 && american < usable);
        // Typed with a capital while the count above used lower case, which shows that case does
        // not matter.
        search_for(c, "United");
        if (QTest::currentTestFailed()) return;
        QCOMPARE(c.main_screen()->list_canvas->model()->rowCount(), american);
        QCOMPARE(c.main_screen()->provider_count->text(), QString::number(american));
        // The status line keeps the full number while the counter beside the list follows the
        // search.
        QCOMPARE(c.main_screen()->main_st->text(), QString("%1 providers").arg(usable));
    }

    void connect_writes_the_granted_configuration_and_disconnect_ends_the_session() {
        E2eClient e;
        KLROClient& c = *e.client;
        signed_up(e);
        if (QTest::currentTestFailed()) return;
        // Measured while the label is still CONNECT, to show that the change to DISCONNECT does
        // not alter the height.
        const QSize button_before = c.main_screen()->act_btn->sizeHint();
        const int height_before = c.main_screen()->act_btn->height();

        connect_to_paris(e);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(status_colour(c), c.C["green"]);
        QVERIFY(c.connected());
        QCOMPARE(c.main_screen()->st_lbl->text(), QString("Connected"));
        QCOMPARE(c.main_screen()->act_btn->text(), QString("DISCONNECT"));
        QCOMPARE(c.main_screen()->act_btn->sizeHint().height(), button_before.height());
        // Lets a pending layout run, so that the height compared next is the one really in use.
        QApplication::processEvents();
        QCOMPARE(c.main_screen()->act_btn->height(), height_before);

        // The file holds the granted configuration, owner-only, and wg-quick brought it up.
        const QString path = QString::fromStdString(c.config_dir()) + "/node-par-01.conf";
        QCOMPARE(QString::fromStdString(c.config_path().value_or("")), path);
        // Qt reports the owner's rights a second time as the current user's, so mode 0600 shows up
        // as these four flags.
        QCOMPARE(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadUser | QFileDevice::WriteUser);
        const QString config = QString::fromUtf8(read_file(path));
        // Checks both optionals before the next lines dereference them.
        QVERIFY(c.current_session() && c.current_session()->wg_config);
        QCOMPARE(config, QString::fromStdString(*c.current_session()->wg_config));
        QCOMPARE(config_value(config, "PublicKey"), PARIS_KEY);
        QCOMPARE(config_value(config, "Endpoint"), QString("127.0.0.1:51999"));
        // Exactly one command, so the tunnel was brought up once and nothing was taken down before
        // it.
        QCOMPARE(e.wg_quick_calls(), QStringList{"wg-quick up " + path});

        // The session the control plane holds is the one in the file.
        const QString tunnel_ip =
            QString::fromStdString(c.current_session()->client_tunnel_ip.value_or(""));
        QCOMPARE(config_value(config, "Address"), tunnel_ip + "/32");
        QCOMPARE(c.main_screen()->st_info->text(),
                 "NODE-PAR-01" + bullet() + "Paris" + bullet() + tunnel_ip);
        // With exceptions off, a malformed file gives a discarded value, which fails the
        // is_array() check and does not throw.
        const auto peers = nlohmann::json::parse(
            read_file(plane_->data_dir() + "/peers/node-par-01.json").toStdString(), nullptr,
            false);
        QVERIFY(peers.is_array() && peers.size() == 1);
        QCOMPARE(QString::fromStdString(peers[0].value("allowed_ip", "")), tunnel_ip + "/32");
        // Shows that the private key in the file belongs to the public key the plane published. It
        // needs the real wg tool and is left out where that is not installed.
        if (!QStandardPaths::findExecutable("wg").isEmpty()) {
            QCOMPARE(public_key_of(config_value(config, "PrivateKey")),
                     QString::fromStdString(peers[0].value("public_key", "")));
        }
        // The counterpart of the 401 below: the token has a live session now.
        QCOMPARE(plane_->call("POST", "/api/user/heartbeat", e.token().toStdString()).status, 200);

        // The button that connected now disconnects, as its label says.
        QTest::mouseClick(c.main_screen()->act_btn, Qt::LeftButton);

        settle(session_of(c));
        QVERIFY(!c.connected());
        QCOMPARE(c.main_screen()->main_st->text(), QString("Disconnected"));
        QCOMPARE(status_colour(c), c.C["dim"]);
        QCOMPARE(c.main_screen()->act_btn->text(), QString("CONNECT"));
        // Here the whole size has to match, since the label is CONNECT again; while it read
        // DISCONNECT only the height could.
        QCOMPARE(c.main_screen()->act_btn->sizeHint(), button_before);
        QCOMPARE(e.wg_quick_calls(), (QStringList{"wg-quick up " + path, "wg-quick down " + path}));
        // The session is over at the plane as well, not just in the client's display.
        QCOMPARE(plane_->call("POST", "/api/user/heartbeat", e.token().toStdString()).status, 401);
        // The peer is withdrawn too: the file holds an empty list again. trimmed() drops any line
        // end after it.
        QCOMPARE(
            QString::fromUtf8(read_file(plane_->data_dir() + "/peers/node-par-01.json")).trimmed(),
            QString("[]"));
    }

    void quick_connect_takes_the_node_the_control_plane_picks() {
        E2eClient e;
        KLROClient& c = *e.client;
        signed_up(e);
        if (QTest::currentTestFailed()) return;
        // Called directly because E2eClient builds its client without a tray.
        c._tray_smart_connect();
        // Checked without waiting, so the status has to change before the call returns.
        QCOMPARE(c.main_screen()->main_st->text(), QString("Connecting..."));
        // Allows 15 s, where QTRY_COMPARE would stop after its default of 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(c.main_screen()->main_st->text(), QString("VPN active"), 15000);
        QVERIFY(c.connected() && c.current_session() && c.current_session()->provider_id);

        // Which node is picked is not fixed here, so everything expected below is derived from
        // this id.
        const std::string picked = *c.current_session()->provider_id;
        const nlohmann::json node = node_record(*plane_, picked);
        QVERIFY2(node.is_object(), picked.c_str());
        // The client's own session is among those counted, so zero would mean that it was booked
        // elsewhere.
        QVERIFY(node.value("current_users", 0) > 0);
        const QString location =
            QString::fromStdString(node.value("city", "") + ", " + node.value("country", ""));
        const QString tunnel_ip =
            QString::fromStdString(c.current_session()->client_tunnel_ip.value_or(""));
        QVERIFY(tunnel_ip.startsWith("10.66."));
        // Quick connect shows city and country before the address, where a connection by hand
        // shows the node's id and city.
        QCOMPARE(c.main_screen()->st_info->text(), location + bullet() + tunnel_ip);
        const QString path = QString::fromStdString(c.config_dir() + "/" + picked + ".conf");
        QCOMPARE(e.wg_quick_calls(), QStringList{"wg-quick up " + path});
        QCOMPARE(config_value(QString::fromUtf8(read_file(path)), "Address"), tunnel_ip + "/32");

        // Ends the session by the client's own method this time, where the test above uses the
        // button.
        c.disconnect();

        settle(session_of(c));
        QCOMPARE(e.wg_quick_calls().last(), "wg-quick down " + path);
        QCOMPARE(plane_->call("POST", "/api/user/heartbeat", e.token().toStdString()).status, 401);
    }

    void a_session_ended_at_the_server_is_noticed_by_the_next_heartbeat() {
        E2eClient e;
        KLROClient& c = *e.client;
        signed_up(e);
        if (QTest::currentTestFailed()) return;
        // The first beat goes out as the connect ends: the plane's log is read from before it.
        const qsizetype log_start = plane_->stderr_text().size();
        // Reads the log afresh at each call and returns only what was added since log_start.
        const auto logged_since = [&] { return plane_->stderr_text().mid(log_start); };
        connect_to_paris(e);
        if (QTest::currentTestFailed()) return;
        const QString path = QString::fromStdString(c.config_path().value_or(""));
        // The first beat has to succeed before the session is ended. Otherwise that beat could be
        // the one refused, and the test would say nothing about the next one.
        QTRY_VERIFY2(logged_since().contains("POST /api/user/heartbeat 200"),
                     qPrintable(logged_since()));

        // Sent past the client with the user's token, so the client can learn of it only from its
        // next beat.
        const Reply ended =
            plane_->call("POST", "/api/sessions/disconnect-all", e.token().toStdString());
        QCOMPARE(ended.status, 200);
        QCOMPARE(ended.body.value("disconnected", 0), 1);
        // The next beat, 30 s on.
        QTRY_COMPARE(e.clock->sleepers(), 1);
        e.clock->advance(std::chrono::seconds(30));

        QTRY_COMPARE_WITH_TIMEOUT(c.main_screen()->main_st->text(),
                                  QString("Session ended by server"), 10000);
        // Yellow sets this end apart from one the user asked for, which is shown in the dim
        // colour.
        QCOMPARE(status_colour(c), c.C["yellow"]);
        QVERIFY(!c.connected());
        QVERIFY(!c.current_session());
        QCOMPARE(c.main_screen()->st_lbl->text(), QString("Disconnected"));
        QCOMPARE(c.main_screen()->act_btn->text(), QString("CONNECT"));
        // The client takes the tunnel down by itself, with the same file, though nobody pressed
        // DISCONNECT.
        QCOMPARE(e.wg_quick_calls(), (QStringList{"wg-quick up " + path, "wg-quick down " + path}));
        // Ties the change on screen to the refused beat and not to some other cause.
        QVERIFY(logged_since().contains("POST /api/user/heartbeat 401"));
    }
};

QTEST_MAIN(ConnectionEndToEndTest)
#include "test_e2e_connection.moc"
