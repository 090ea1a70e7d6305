#include <QtTest>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <csignal>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "net_lab.h"
#include "support/temp_env.h"
#include "support/test_accounts.h"
#include "tunnel/tunnel_name_rule.h"

#include <QRegularExpression>

namespace {

constexpr int EXIT_PORT = 51820;
const QString EXIT_TUNNEL_IP = "10.66.0.1";
const QString DEVPLANE = QStringLiteral(KOLRA_BUILD_DIR "/kolra-devplane");
const QString TUNNELD = QStringLiteral(KOLRA_BUILD_DIR "/kolra-tunneld");

QString trimmed(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).trimmed();
}

// A fresh WireGuard key pair: {private, public}.
std::pair<QString, QString> key_pair() {
    const QString secret = trimmed(run_command({"wg", "genkey"}).output);
    const QString pub = trimmed(run_command({"wg", "pubkey"}, secret.toLatin1()).output);
    return {secret, pub};
}

bool write_private(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(bytes) == bytes.size();
}

// The first line of process's output that starts with one of prefixes, read within timeout_ms;
// empty when none came (the process ended or the time ran out). Other lines are kept in seen;
// meanwhile runs between reads.
QString await_line(QProcess* process, const QStringList& prefixes, int timeout_ms, QString* seen,
                   const std::function<void()>& meanwhile = {}) {
    QDeadlineTimer deadline(timeout_ms);
    while (true) {
        if (meanwhile) meanwhile();
        while (process->canReadLine()) {
            const QString line = trimmed(process->readLine());
            for (const QString& prefix : prefixes) {
                if (line.startsWith(prefix)) return line;
            }
            *seen += line + "\n";
        }
        if (deadline.hasExpired() || process->state() == QProcess::NotRunning) break;
        const qint64 wait =
            meanwhile ? qMin<qint64>(200, deadline.remainingTime()) : deadline.remainingTime();
        process->waitForReadyRead(static_cast<int>(qMax<qint64>(1, wait)));
    }
    *seen += QString::fromUtf8(process->readAll());
    return {};
}

// The sessions the control plane lists for the exit node: [{public_key, allowed_ip}].
nlohmann::json listed_peers(const QString& data_dir, const QString& node) {
    QFile file(data_dir + "/peers/" + node + ".json");
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    return nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
}

}  // namespace

class TunnelEndToEndTest : public QObject {
    Q_OBJECT

    // Why the test cannot run here, or empty.
    static QString missing_ground() {
        if (geteuid() != 0) return "needs root to create network namespaces";
        for (const char* tool : {"ip", "wg", "wg-quick", "wireguard-go", "ping"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty()) {
                return QString("%1 is not installed").arg(tool);
            }
        }
        if (!QFile::exists("/dev/net/tun")) return "no /dev/net/tun for wireguard-go";
        return {};
    }

    // The exit node, a userspace WireGuard peer inside its own namespace, and the development
    // control plane on the client namespace's loopback naming it as the node id. Sets the
    // control plane's base URL.
    void start_exit_and_plane(NetLab& lab, const QString& work, const QString& id, QString& base) {
        QVERIFY2(QFile::exists(DEVPLANE), "kolra-devplane is not built");
        const QString made = lab.create();
        QVERIFY2(made.isEmpty(), qPrintable(made));
        const auto [exit_secret, exit_public] = key_pair();
        QVERIFY(write_private(exit_key_file(work), exit_secret.toLatin1()));
        start_exit(lab, work);
        if (QTest::currentTestFailed()) return;
        const QString node =
            id + "=" + lab.exit_veth_ip + ":" + QString::number(EXIT_PORT) + "," + exit_public;
        QProcess* plane = lab.start_owned({"ip", "netns", "exec", lab.client_ns, DEVPLANE, "--port",
                                           "0", "--data-dir", data_dir(work), "--exit-node", node});
        QString plane_output;
        const QString listening = await_line(plane, {"listening on "}, 20000, &plane_output);
        QVERIFY2(!listening.isEmpty(), qPrintable("devplane: " + plane_output));
        base = listening.mid(QString("listening on ").size());
    }

    static QString data_dir(const QString& work) { return work + "/devplane"; }
    static QString exit_key_file(const QString& work) { return work + "/exit.key"; }

    // The exit node's WireGuard: a userspace peer in the exit's namespace with the key in
    // exit_key_file, which admits no session yet.
    static void start_exit(NetLab& lab, const QString& work) {
        QProcess* exit_peer = lab.start_owned(
            {"ip", "netns", "exec", lab.exit_ns, "wireguard-go", "-f", lab.exit_wg});
        QTRY_VERIFY_WITH_TIMEOUT(lab.in_exit({"ip", "link", "show", lab.exit_wg}).exit_code == 0,
                                 10000);
        QVERIFY(exit_peer->state() == QProcess::Running);
        for (const QStringList& step : std::vector<QStringList>{
                 {"wg", "set", lab.exit_wg, "listen-port", QString::number(EXIT_PORT),
                  "private-key", exit_key_file(work)},
                 {"ip", "addr", "add", EXIT_TUNNEL_IP + "/16", "dev", lab.exit_wg},
                 {"ip", "link", "set", lab.exit_wg, "up"}}) {
            const CommandResult result = lab.in_exit(step);
            QVERIFY2(result.exit_code == 0, qPrintable(step.join(' ') + ": " + result.errors));
        }
    }

    // Admits the one session the control plane lists for node id at the exit, unless its key is
    // admitted already; admitted holds the key.
    static void admit_listed(NetLab& lab, const QString& work, const QString& id,
                             QString& admitted) {
        const nlohmann::json peers = listed_peers(data_dir(work), id);
        if (!peers.is_array() || peers.size() != 1) return;
        const QString key = QString::fromStdString(peers[0].value("public_key", ""));
        if (key.isEmpty() || key == admitted) return;
        const QString allowed = QString::fromStdString(peers[0].value("allowed_ip", ""));
        if (lab.in_exit({"wg", "set", lab.exit_wg, "peer", key, "allowed-ips", allowed})
                .exit_code == 0)
            admitted = key;
    }

    // A ping from the client's namespace within seconds.
    static bool ping_from_client(NetLab& lab, const QString& address, int seconds) {
        return lab.in_client({"ping", "-c", "1", "-w", QString::number(seconds), address},
                             (seconds + 5) * 1000)
                   .exit_code == 0;
    }

    static bool block_table_present(NetLab& lab) {
        return QString::fromUtf8(lab.in_client({"nft", "list", "tables"}).output)
            .contains("_block");
    }

    // The nftables tables of Kolra's own in the client's namespace.
    static QStringList kolra_tables(NetLab& lab) {
        const QString listed = QString::fromUtf8(lab.in_client({"nft", "list", "tables"}).output);
        return listed.split('\n').filter("kolra_");
    }

    // The WireGuard interfaces in the client's namespace. wg lists the userspace ones of every
    // namespace (their sockets share one directory), so only those the namespace has count.
    static QString client_interfaces(NetLab& lab) {
        QStringList here;
        const QString listed = trimmed(lab.in_client({"wg", "show", "interfaces"}).output);
        for (const QString& name : listed.split(' ', Qt::SkipEmptyParts)) {
            if (lab.in_client({"ip", "link", "show", name}).exit_code == 0) here << name;
        }
        return here.join(' ');
    }

    // The client connects to node id through the real tunnel, pings the exit node through it,
    // disconnects and ends; its configuration file is expected in config_dir while the tunnel
    // is up, and gone afterwards. The tunnel's interface is named after the id, or through the
    // tunnel service by the service ("kt" and hex digits).
    void drive_client(NetLab& lab, const QString& work, QProcess* client, const QString& id,
                      const QString& config_dir, bool through_service = false) {
        const QString tunnel = QString::fromStdString(tunnel_name_for(id.toStdString()));
        const QString config_path = config_dir + "/" + tunnel + ".conf";
        // The exit node admits the session's client key as soon as the control plane lists it:
        // the client counts as connected only once the first handshake has completed.
        QString client_key;
        QString allowed_ip;
        QString admit_errors;
        const auto admit = [&] {
            if (!client_key.isEmpty()) return;
            const nlohmann::json peers = listed_peers(data_dir(work), id);
            if (!peers.is_array() || peers.size() != 1) return;
            client_key = QString::fromStdString(peers[0].value("public_key", ""));
            allowed_ip = QString::fromStdString(peers[0].value("allowed_ip", ""));
            const CommandResult admitted = lab.in_exit(
                {"wg", "set", lab.exit_wg, "peer", client_key, "allowed-ips", allowed_ip});
            if (admitted.exit_code != 0) admit_errors = QString::fromUtf8(admitted.errors);
        };
        QString client_output;
        const QString up = await_line(client, {"up ", "error "}, 60000, &client_output, admit);
        QVERIFY2(up.startsWith("up "), qPrintable(up + "\n" + client_output));
        QVERIFY2(admit_errors.isEmpty(), qPrintable(admit_errors));
        QCOMPARE(up.mid(3), config_path);
        QCOMPARE(
            QFile::permissions(config_path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            QFileDevice::Permissions());
        const QString interface = client_interfaces(lab);
        if (through_service) {
            QVERIFY2(QRegularExpression("^kt[0-9a-f]{13}$").match(interface).hasMatch(),
                     qPrintable(interface));
        } else {
            QCOMPARE(interface, tunnel);
        }
        QCOMPARE(listed_peers(data_dir(work), id).size(), size_t(1));
        QVERIFY(QString::fromUtf8(read_file(config_path))
                    .contains("Address = " + allowed_ip.section('/', 0, 0)));

        const CommandResult ping =
            lab.in_client({"ping", "-c", "1", "-w", "15", EXIT_TUNNEL_IP}, 30000);
        QVERIFY2(ping.exit_code == 0, ping.output.constData());
        const CommandResult handshake =
            lab.in_exit({"wg", "show", lab.exit_wg, "latest-handshakes"});
        QVERIFY(handshake.output.contains(client_key.toLatin1()));

        // Go ahead: the client disconnects and ends.
        client->write("go\n");
        const QString down = await_line(client, {"down ", "error "}, 30000, &client_output);
        QCOMPARE(down, QString("down Disconnected"));
        QVERIFY(client->waitForFinished(15000));
        QCOMPARE(client->exitCode(), 0);
        QCOMPARE(client_interfaces(lab), QString());
        QVERIFY(!QFile::exists(config_path));
        QVERIFY(lab.in_client({"ping", "-c", "1", "-w", "2", EXIT_TUNNEL_IP}).exit_code != 0);
        QCOMPARE(listed_peers(data_dir(work), id), nlohmann::json::array());
    }

  private slots:
    // A provider id that is a valid interface name is the tunnel's own name; any other id gets
    // a derived name that wg-quick takes.
    void client_connects_through_a_real_tunnel_and_takes_it_down_data() {
        QTest::addColumn<QString>("provider_id");
        // The ids carry the process id: wireguard-go keeps each interface's control socket in
        // one directory shared by every namespace, so runs at the same time need other names.
        const QString pid = QString("%1").arg(getpid(), 12, 16, QChar('0'));
        QTest::newRow("id as interface name") << QString();
        QTest::newRow("uuid") << QString("123e4567-e89b-12d3-a456-") + pid;
        QTest::newRow("longer than 15 characters") << QString("exit-node.oslo-7.example-") + pid;
    }
    void client_connects_through_a_real_tunnel_and_takes_it_down() {
        QFETCH(QString, provider_id);
        if (const QString missing = missing_ground(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        TempEnv temp_env;  // the helper's temporary folder, settings and debug log stay here
        QTemporaryDir work;
        QVERIFY(work.isValid());
        NetLab lab;
        const QString id = provider_id.isEmpty() ? lab.client_id : provider_id;
        const QString tunnel = QString::fromStdString(tunnel_name_for(id.toStdString()));
        QCOMPARE(tunnel == id, provider_id.isEmpty());
        QString base;
        start_exit_and_plane(lab, work.path(), id, base);
        if (QTest::currentTestFailed()) return;

        // The client: the real client object, signing in and connecting by its own paths.
        QProcess* client = lab.start_owned({"ip", "netns", "exec", lab.client_ns, "env",
                                            "WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go",
                                            "QT_QPA_PLATFORM=offscreen", TUNNEL_CLIENT, base,
                                            data_dir(work.path()) + "/ca.pem", id});
        drive_client(lab, work.path(), client, id, temp_env.work() + "/qovn");
    }

    // With the kill switch on, only the tunnel carries traffic: a ping to the exit's own address
    // outside the tunnel fails while one through it passes. The interface deleted from outside
    // is noticed as lost, the block holds meanwhile, and the tunnel is made again on the same
    // node; Disconnect lifts the block.
    void the_kill_switch_holds_through_a_lost_tunnel() {
        if (const QString missing = missing_ground(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        if (QStandardPaths::findExecutable("nft").isEmpty()) QSKIP("nft is not installed");
        TempEnv temp_env;
        QTemporaryDir work;
        QVERIFY(work.isValid());
        NetLab lab;
        const QString id = lab.client_id;
        QString base;
        start_exit_and_plane(lab, work.path(), id, base);
        if (QTest::currentTestFailed()) return;
        QVERIFY(ping_from_client(lab, lab.exit_veth_ip, 3));

        QProcess* client =
            lab.start_owned({"ip", "netns", "exec", lab.client_ns, "env",
                             "WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go",
                             "QT_QPA_PLATFORM=offscreen", "KOLRA_E2E_KILL_SWITCH=1", TUNNEL_CLIENT,
                             base, data_dir(work.path()) + "/ca.pem", id});
        QString admitted;
        const auto admit = [&] { admit_listed(lab, work.path(), id, admitted); };
        QString output;
        QString up = await_line(client, {"up ", "error "}, 60000, &output, admit);
        QVERIFY2(up.startsWith("up "), qPrintable(up + "\n" + output));
        QVERIFY(block_table_present(lab));
        QVERIFY(ping_from_client(lab, EXIT_TUNNEL_IP, 15));
        QVERIFY(!ping_from_client(lab, lab.exit_veth_ip, 2));

        const QString first_key = admitted;
        QElapsedTimer since_deleted;
        QVERIFY(lab.in_client({"ip", "link", "del", lab.client_id}).exit_code == 0);
        since_deleted.start();
        const QString lost = await_line(client, {"lost ", "error "}, 20000, &output);
        const qint64 lost_ms = since_deleted.elapsed();
        QVERIFY2(lost.startsWith("lost "), qPrintable(lost + "\n" + output));
        QVERIFY2(lost_ms < 10000, qPrintable(QString::number(lost_ms)));
        QVERIFY(!ping_from_client(lab, lab.exit_veth_ip, 2));
        QVERIFY(block_table_present(lab));

        up = await_line(client, {"up ", "error "}, 60000, &output, admit);
        const qint64 back_ms = since_deleted.elapsed();
        QVERIFY2(up.startsWith("up "), qPrintable(up + "\n" + output));
        QVERIFY(admitted != first_key);
        QVERIFY(ping_from_client(lab, EXIT_TUNNEL_IP, 15));
        QVERIFY(!ping_from_client(lab, lab.exit_veth_ip, 2));
        qInfo("lost %lld ms after the interface went; connected again after %lld ms", lost_ms,
              back_ms);

        client->write("go\n");
        const QString down = await_line(client, {"down ", "error "}, 30000, &output);
        QCOMPARE(down, QString("down Disconnected"));
        QVERIFY(client->waitForFinished(15000));
        QCOMPARE(client->exitCode(), 0);
        QVERIFY(!block_table_present(lab));
        QVERIFY(ping_from_client(lab, lab.exit_veth_ip, 3));
        QCOMPARE(client_interfaces(lab), QString());
    }

    // The block goes with the client that made it. SIGTERM runs the program's Quit: the tunnel
    // goes down, the block is lifted and no table of Kolra's stays, so traffic outside flows
    // again. A client killed outright runs nothing more: its tunnel and block stand (traffic
    // stays blocked, as the kill switch promised) until the next start sweeps them.
    void the_block_goes_with_the_client_that_made_it() {
        if (const QString missing = missing_ground(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        if (QStandardPaths::findExecutable("nft").isEmpty()) QSKIP("nft is not installed");
        TempEnv temp_env;
        QTemporaryDir work;
        QVERIFY(work.isValid());
        NetLab lab;
        const QString id = lab.client_id;
        QString base;
        start_exit_and_plane(lab, work.path(), id, base);
        if (QTest::currentTestFailed()) return;
        const QStringList client_argv{"ip",
                                      "netns",
                                      "exec",
                                      lab.client_ns,
                                      "env",
                                      "WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go",
                                      "QT_QPA_PLATFORM=offscreen",
                                      "KOLRA_E2E_KILL_SWITCH=1",
                                      "KOLRA_E2E_SIGNALS=1",
                                      TUNNEL_CLIENT,
                                      base,
                                      data_dir(work.path()) + "/ca.pem",
                                      id};
        // Every session the plane lists is admitted: a killed client's stays listed.
        const auto admit = [&] {
            const nlohmann::json peers = listed_peers(data_dir(work.path()), id);
            if (!peers.is_array()) return;
            for (const nlohmann::json& peer : peers) {
                lab.in_exit({"wg", "set", lab.exit_wg, "peer",
                             QString::fromStdString(peer.value("public_key", "")), "allowed-ips",
                             QString::fromStdString(peer.value("allowed_ip", ""))});
            }
        };
        const auto connect_blocked = [&]() -> QProcess* {
            QProcess* client = lab.start_owned(client_argv);
            QString output;
            const QString up = await_line(client, {"up ", "error "}, 60000, &output, admit);
            if (!up.startsWith("up ")) qWarning("%s\n%s", qPrintable(up), qPrintable(output));
            return up.startsWith("up ") ? client : nullptr;
        };

        QProcess* client = connect_blocked();
        QVERIFY(client);
        QVERIFY(block_table_present(lab));
        QVERIFY(ping_from_client(lab, EXIT_TUNNEL_IP, 15));
        QVERIFY(!ping_from_client(lab, lab.exit_veth_ip, 2));
        QCOMPARE(::kill(static_cast<pid_t>(client->processId()), SIGTERM), 0);
        QVERIFY(client->waitForFinished(30000));
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), 0);
        QCOMPARE(kolra_tables(lab), QStringList());
        QCOMPARE(client_interfaces(lab), QString());
        QVERIFY(ping_from_client(lab, lab.exit_veth_ip, 3));

        client = connect_blocked();
        QVERIFY(client);
        QVERIFY(block_table_present(lab));
        client->kill();
        QVERIFY(client->waitForFinished(10000));
        QVERIFY(block_table_present(lab));
        QVERIFY(!ping_from_client(lab, lab.exit_veth_ip, 2));

        QStringList next_argv = client_argv;
        next_argv.replace(next_argv.indexOf("KOLRA_E2E_SIGNALS=1"), "KOLRA_E2E_START_ONLY=1");
        QProcess* next = lab.start_owned(next_argv);
        QString output;
        QCOMPARE(await_line(next, {"started", "error "}, 30000, &output), QString("started"));
        QVERIFY(next->waitForFinished(15000));
        QCOMPARE(next->exitCode(), 0);
        QCOMPARE(kolra_tables(lab), QStringList());
        QCOMPARE(client_interfaces(lab), QString());
        QVERIFY(ping_from_client(lab, lab.exit_veth_ip, 3));
    }

    // The exit's WireGuard stopped while traffic flows: the tunnel is found lost once no
    // handshake is newer than the handshake limit and nothing came back for the silence limit
    // (limits made small here; the program's are 180 s and 60 s), and it is made again on the
    // same node once the exit is back.
    void a_stopped_exit_is_lost_and_the_tunnel_made_again_when_it_returns() {
        if (const QString missing = missing_ground(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        constexpr int HANDSHAKE_LIMIT_S = 8;
        constexpr int SILENCE_LIMIT_S = 4;
        TempEnv temp_env;
        QTemporaryDir work;
        QVERIFY(work.isValid());
        NetLab lab;
        const QString id = lab.client_id;
        QString base;
        start_exit_and_plane(lab, work.path(), id, base);
        if (QTest::currentTestFailed()) return;
        QProcess* client = lab.start_owned(
            {"ip", "netns", "exec", lab.client_ns, "env",
             "WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go", "QT_QPA_PLATFORM=offscreen",
             QString("KOLRA_E2E_HEALTH=%1,%2").arg(HANDSHAKE_LIMIT_S).arg(SILENCE_LIMIT_S),
             TUNNEL_CLIENT, base, data_dir(work.path()) + "/ca.pem", id});
        QString admitted;
        const auto admit = [&] { admit_listed(lab, work.path(), id, admitted); };
        QString output;
        QString up = await_line(client, {"up ", "error "}, 60000, &output, admit);
        QVERIFY2(up.startsWith("up "), qPrintable(up + "\n" + output));
        // Traffic through the tunnel keeps it heard while the exit answers.
        lab.start_owned(
            {"ip", "netns", "exec", lab.client_ns, "ping", "-q", "-i", "0.5", EXIT_TUNNEL_IP});
        QTest::qWait((HANDSHAKE_LIMIT_S + 2) * 1000);
        QVERIFY2(!client->canReadLine(), "lost while the exit answered");

        const QString first_key = admitted;
        QVERIFY(lab.in_exit({"ip", "link", "del", lab.exit_wg}).exit_code == 0);
        QElapsedTimer since_stopped;
        since_stopped.start();
        const QString lost = await_line(client, {"lost ", "error "}, 60000, &output);
        const qint64 lost_ms = since_stopped.elapsed();
        QVERIFY2(lost.startsWith("lost "), qPrintable(lost + "\n" + output));
        // The last handshake came before the stop; then the next reading of the watch.
        QVERIFY2(lost_ms < (HANDSHAKE_LIMIT_S + SILENCE_LIMIT_S + 4) * 1000,
                 qPrintable(QString::number(lost_ms)));
        const QString log = QString::fromUtf8(read_file(temp_env.work() + "/klro_debug.log"));
        QVERIFY2(log.contains("Tunnel lost: " + id + " (no handshake for "), qPrintable(log));

        start_exit(lab, work.path());
        if (QTest::currentTestFailed()) return;
        up = await_line(client, {"up ", "error "}, 90000, &output, admit);
        const qint64 back_ms = since_stopped.elapsed();
        QVERIFY2(up.startsWith("up "), qPrintable(up + "\n" + output));
        QVERIFY(admitted != first_key);
        QVERIFY(ping_from_client(lab, EXIT_TUNNEL_IP, 15));
        qInfo("lost %lld ms after the exit stopped; connected again after %lld ms", lost_ms,
              back_ms);

        client->write("go\n");
        QCOMPARE(await_line(client, {"down ", "error "}, 30000, &output),
                 QString("down Disconnected"));
        QVERIFY(client->waitForFinished(15000));
        QCOMPARE(client_interfaces(lab), QString());
    }

    // Two users without root connect one after the other through the tunnel service, sharing
    // one temporary directory as the users of a machine do; neither meets the other's files.
    void clients_without_root_connect_through_the_tunnel_service() {
        if (const QString missing = missing_ground(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        QVERIFY2(QFile::exists(TUNNELD), "kolra-tunneld is not built");
        QString no_place;
        const QString place = TestAccounts::enterable_temp_dir(no_place);
        QVERIFY2(!place.isEmpty(), qPrintable(no_place));
        QTemporaryDir work(place + "/kolra-e2e-XXXXXX");
        QVERIFY(work.isValid() && TestAccounts::open_to_all(work.path()));
        NetLab lab;
        // An id that wg-quick cannot take, so the service gets the client's derived name; it
        // carries the process id like the ids above.
        const QString id = "exit-node-" + QString::number(getpid()) + ".example";
        QString base;
        start_exit_and_plane(lab, work.path(), id, base);
        if (QTest::currentTestFailed()) return;
        QVERIFY(TestAccounts::open_to_all(data_dir(work.path())));

        const QString pid = QString::number(getpid());
        const QString group = "kolrae" + pid;
        const QStringList users{"kolraf" + pid, "kolrag" + pid};
        TestAccounts accounts(work.path());
        QString made = accounts.make_group(group);
        for (const QString& user : users) {
            if (made.isEmpty()) made = accounts.make_user(user, true);
        }
        QVERIFY2(made.isEmpty(), qPrintable(made));
        const QString shared_tmp = work.filePath("shared-tmp");
        QVERIFY(QDir().mkpath(shared_tmp));
        QVERIFY(QFile::setPermissions(
            shared_tmp, QFile::permissions(shared_tmp) | QFile::WriteOther | QFile::ExeOther));
        QCOMPARE(::chmod(QFile::encodeName(shared_tmp).constData(), 01777), 0);

        // The service runs wg-quick in the client's namespace; the clients reach its socket by
        // path from the same namespace.
        const QString socket = work.filePath("run/tunnel.sock");
        const QString service_dir = work.filePath("run/tunnels");
        QProcess* service =
            lab.start_owned({"ip", "netns", "exec", lab.client_ns, "env",
                             "WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go", TUNNELD, "--socket",
                             socket, "--group", group, "--config-dir", service_dir});
        QString service_output;
        QVERIFY2(!await_line(service, {"listening on "}, 10000, &service_output).isEmpty(),
                 qPrintable(service_output));

        const QString client_copy = work.filePath("tunnel_e2e_client");
        QVERIFY(QFile::copy(TUNNEL_CLIENT, client_copy) && TestAccounts::open_to_all(client_copy));
        for (const QString& user : users) {
            const QStringList as_user =
                accounts.as_user(user, true,
                                 {"KOLRA_TUNNEL_SOCKET=" + socket, "QT_QPA_PLATFORM=offscreen",
                                  "TMPDIR=" + shared_tmp},
                                 {client_copy, base, data_dir(work.path()) + "/ca.pem", id});
            QProcess* client =
                lab.start_owned(QStringList{"ip", "netns", "exec", lab.client_ns} + as_user);
            const QString own = shared_tmp + "/kolra-" + QString::number(accounts.uid(user));
            drive_client(lab, work.path(), client, id, own + "/qovn", true);
            if (QTest::currentTestFailed()) {
                qWarning("service:\n%s\nclient log:\n%s", service->readAll().constData(),
                         read_file(own + "/klro_debug.log").constData());
                return;
            }
            QCOMPARE(QFileInfo(own).ownerId(), accounts.uid(user));
            QCOMPARE(QFile::permissions(own) &
                         (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup),
                     QFile::Permissions());
        }
        QCOMPARE(QDir(service_dir).entryList(QDir::Files), QStringList());
    }
};

QTEST_GUILESS_MAIN(TunnelEndToEndTest)
#include "test_tunnel_e2e.moc"
