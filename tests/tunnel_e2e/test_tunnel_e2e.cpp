#include <QtTest>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include "app/paths.h"
#include "controlplane/api_request.h"
#include "controlplane/records.h"
#include "net_lab.h"
#include "support/temp_env.h"

namespace {

constexpr int EXIT_PORT = 51820;
const QString EXIT_TUNNEL_IP = "10.66.0.1";
const QString DEVPLANE = QStringLiteral(KOLRA_BUILD_DIR "/kolra-devplane");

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

// The tunnel configuration and the client key that the exit node must admit.
struct Grant {
    QString wg_config;
    QString client_public_key;
    QString client_allowed_ip;
    QString error;
};

// The configuration the test makes itself when no development control plane is built.
Grant own_grant(const NetLab& lab, const QString& exit_public_key) {
    const auto [secret, pub] = key_pair();
    Grant grant;
    grant.wg_config = "[Interface]\nPrivateKey = " + secret +
                      "\nAddress = 10.66.0.2/32\n\n[Peer]\nPublicKey = " + exit_public_key +
                      "\nEndpoint = " + lab.exit_veth_ip + ":" + QString::number(EXIT_PORT) +
                      "\nAllowedIPs = 10.66.0.0/16\nPersistentKeepalive = 25\n";
    grant.client_public_key = pub;
    grant.client_allowed_ip = "10.66.0.2/32";
    return grant;
}

// A session from the development control plane, whose exit node is the lab's.
Grant devplane_grant(NetLab& lab, const QString& exit_public_key, const QString& data_dir) {
    Grant grant;
    const QString node = lab.client_id + "=" + lab.exit_veth_ip + ":" + QString::number(EXIT_PORT) +
                         "," + exit_public_key;
    QProcess* plane =
        lab.start_owned({DEVPLANE, "--port", "0", "--data-dir", data_dir, "--exit-node", node});
    QString base;
    while (base.isEmpty() && plane->waitForReadyRead(15000)) {
        while (plane->canReadLine()) {
            const QString line = trimmed(plane->readLine());
            if (line.startsWith("listening on ")) base = line.mid(13);
        }
    }
    if (base.isEmpty()) {
        grant.error = "the development control plane did not start";
        return grant;
    }
    set_control_planes({base.toStdString()});
    set_ca_bundle((data_dir + "/ca.pem").toStdString());
    const std::string user = "e2e" + std::to_string(getpid());
    const ApiReply account = api_request(
        "POST", "/api/auth/register",
        {{},
         json{{"username", user}, {"email", user + "@example.org"}, {"password", "pw-e2e-1"}},
         15});
    const std::string token =
        json_string(parse_body(account.body).value_or(json()), "token").value_or("");
    const ApiReply reply = api_request(
        "POST", "/api/sessions/request",
        bearer_options(token, 15,
                       json{{"provider_id", lab.client_id.toStdString()}, {"duration_hours", 1}}));
    const SessionRecord session = read_session(parse_body(reply.body).value_or(json()));
    if (reply.status != 200 || !session.wg_config) {
        grant.error = "session refused: " + QString::fromStdString(reply.body);
        return grant;
    }
    grant.wg_config = QString::fromStdString(*session.wg_config);
    QFile peers(data_dir + "/peers/" + lab.client_id + ".json");
    if (!peers.open(QIODevice::ReadOnly)) {
        grant.error = "no peer list";
        return grant;
    }
    const std::optional<json> listed = parse_body(peers.readAll().toStdString());
    if (!listed || !listed->is_array() || listed->empty()) {
        grant.error = "empty peer list";
        return grant;
    }
    grant.client_public_key =
        QString::fromStdString(json_string(listed->back(), "public_key").value_or(""));
    grant.client_allowed_ip =
        QString::fromStdString(json_string(listed->back(), "allowed_ip").value_or(""));
    return grant;
}

}  // namespace

class TunnelEndToEndTest : public QObject {
    Q_OBJECT

  private slots:
    void tunnel_comes_up_carries_traffic_and_goes_down() {
        if (geteuid() != 0) QSKIP("needs root to create network namespaces");
        for (const char* tool : {"ip", "wg", "wg-quick", "wireguard-go", "ping"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP(qPrintable(QString("%1 is not installed").arg(tool)));
        }
        if (!QFile::exists("/dev/net/tun")) QSKIP("no /dev/net/tun for wireguard-go");

        TempEnv temp_env;  // the helper's debug log and the files stay in the test's own folder
        QTemporaryDir work;
        QVERIFY(work.isValid());
        NetLab lab;
        const QString made = lab.create();
        QVERIFY2(made.isEmpty(), qPrintable(made));

        // The exit node: a userspace WireGuard peer inside its own namespace.
        QProcess* exit_peer = lab.start_owned(
            {"ip", "netns", "exec", lab.exit_ns, "wireguard-go", "-f", lab.exit_wg});
        QTRY_VERIFY_WITH_TIMEOUT(lab.in_exit({"ip", "link", "show", lab.exit_wg}).exit_code == 0,
                                 10000);
        QVERIFY(exit_peer->state() == QProcess::Running);
        const auto [exit_secret, exit_public] = key_pair();
        const QString exit_key_file = work.filePath("exit.key");
        QVERIFY(write_private(exit_key_file, exit_secret.toLatin1()));

        const bool with_devplane = QFile::exists(DEVPLANE);
        const Grant grant = with_devplane
                                ? devplane_grant(lab, exit_public, work.filePath("devplane"))
                                : own_grant(lab, exit_public);
        QVERIFY2(grant.error.isEmpty(), qPrintable(grant.error));
        QVERIFY(!grant.client_public_key.isEmpty());

        for (const QStringList& step : std::vector<QStringList>{
                 {"wg", "set", lab.exit_wg, "listen-port", QString::number(EXIT_PORT),
                  "private-key", exit_key_file, "peer", grant.client_public_key, "allowed-ips",
                  grant.client_allowed_ip},
                 {"ip", "addr", "add", EXIT_TUNNEL_IP + "/16", "dev", lab.exit_wg},
                 {"ip", "link", "set", lab.exit_wg, "up"}}) {
            const CommandResult result = lab.in_exit(step);
            QVERIFY2(result.exit_code == 0, qPrintable(step.join(' ') + ": " + result.errors));
        }

        // The client: its own configuration writer and wg-quick, inside the client namespace.
        const QString config_dir = work.filePath("qovn");
        QVERIFY(QDir().mkpath(config_dir));
        const QString wg_config_file = work.filePath("granted.txt");
        QVERIFY(write_private(wg_config_file, grant.wg_config.toUtf8()));
        const CommandResult up =
            lab.in_client({"env", "WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go", TUNNEL_CLIENT,
                           "up", config_dir, lab.client_id, wg_config_file});
        QVERIFY2(up.exit_code == 0, up.errors.constData());
        const QString config_path = trimmed(up.output);
        QCOMPARE(config_path, config_dir + "/" + lab.client_id + ".conf");
        QCOMPARE(
            QFile::permissions(config_path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            QFileDevice::Permissions());
        QVERIFY(lab.in_client({"ip", "link", "show", lab.client_id}).exit_code == 0);

        const CommandResult ping =
            lab.in_client({"ping", "-c", "1", "-w", "15", EXIT_TUNNEL_IP}, 30000);
        QVERIFY2(ping.exit_code == 0, ping.output.constData());
        const CommandResult handshake =
            lab.in_exit({"wg", "show", lab.exit_wg, "latest-handshakes"});
        QVERIFY(handshake.output.contains(grant.client_public_key.toLatin1()));

        const CommandResult down = lab.in_client({TUNNEL_CLIENT, "down", config_path});
        QVERIFY2(down.exit_code == 0, down.errors.constData());
        QVERIFY(lab.in_client({"ip", "link", "show", lab.client_id}).exit_code != 0);
        QVERIFY(lab.in_client({"ping", "-c", "1", "-w", "2", EXIT_TUNNEL_IP}).exit_code != 0);
        if (!with_devplane) qInfo("configuration made by the test: no development control plane");
    }
};

QTEST_GUILESS_MAIN(TunnelEndToEndTest)
#include "test_tunnel_e2e.moc"
