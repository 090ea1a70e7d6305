#include <QtTest>

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "support/temp_env.h"
#include "tunnel/service_protocol.h"
#include "tunneld_lab.h"

namespace {

using Who = TunneldLab::Who;

const QByteArray CONFIG =
    "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
    "Address = 10.66.0.2/32\n\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
    "AllowedIPs = 10.66.0.0/16\nEndpoint = 192.0.2.1:51820\n";

QString json_line(const QString& op, const QString& name, const QByteArray& config = {}) {
    QJsonObject request{{"op", op}};
    if (!name.isEmpty()) request["name"] = name;
    if (!config.isEmpty()) request["config"] = QString::fromUtf8(config);
    return QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
}

// The next line the process prints, within timeout_ms; empty when none came.
QString next_line(QProcess* process, int timeout_ms = 40000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!process->canReadLine()) {
        if (deadline.hasExpired() || !process->waitForReadyRead(1000)) {
            if (deadline.hasExpired() || process->state() == QProcess::NotRunning) return {};
        }
    }
    return QString::fromUtf8(process->readLine()).trimmed();
}

int connect_to(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(path).constData(),
                 sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

// One request and its reply line over fd; empty when none came.
QString exchange(int fd, const QString& line) {
    send_all(fd, (line + "\n").toStdString());
    std::string reply;
    if (LineReader(fd).read_line(reply, 10000, 10000) != ReadStatus::Line) return {};
    return QString::fromStdString(reply);
}

QString exchange_once(const QString& path, const QString& line) {
    const int fd = connect_to(path);
    const QString reply = exchange(fd, line);
    ::close(fd);
    return reply;
}

bool recorded_line(const QStringList& lines, const QString& start) {
    for (const QString& line : lines) {
        if (line.startsWith(start)) return true;
    }
    return false;
}

}  // namespace

class TunneldTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TunneldLab> lab_;

    QString conf(const QString& name) const { return lab_->config_dir() + "/" + name + ".conf"; }

    // A tunnel brought up by who through the client's own code; the probe holds it.
    QProcess* tunnel_up(Who who, const QString& name) {
        QProcess* holder = lab_->probe(who, {"tunnel", lab_->write_config(who, name, CONFIG)});
        const QString line = next_line(holder);
        if (line != "up ok") qWarning("%s", qPrintable(line + "\n" + lab_->service_output()));
        return line == "up ok" ? holder : nullptr;
    }

  private slots:
    void initTestCase() {
        if (geteuid() != 0) QSKIP("needs root to run the service and make test accounts");
        for (const char* tool : {"setpriv", "useradd", "groupadd", "userdel", "groupdel"}) {
            if (QStandardPaths::findExecutable(tool, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
                    .isEmpty()) {
                QSKIP(qPrintable(QString("%1 is not installed").arg(tool)));
            }
        }
        lab_ = std::make_unique<TunneldLab>();
        const QString error = lab_->start({"--max-clients", "6"});
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { lab_.reset(); }

    void init() { QFile::remove(lab_->fail_flag()); }

    void socket_is_the_groups_and_configs_are_roots_only() {
        struct stat socket {};
        QCOMPARE(::stat(QFile::encodeName(lab_->socket()).constData(), &socket), 0);
        QVERIFY(S_ISSOCK(socket.st_mode));
        QCOMPARE(socket.st_mode & 07777, 0660u);
        QCOMPARE(QFileInfo(lab_->socket()).group(), lab_->group());
        struct stat dir {};
        QCOMPARE(::stat(QFile::encodeName(lab_->config_dir()).constData(), &dir), 0);
        QCOMPARE(dir.st_mode & 07777, 0700u);
        QCOMPARE(dir.st_uid, 0u);
    }

    void takes_down_what_an_earlier_run_left_behind() {
        QCOMPARE(lab_->recorded().value(0), "wg-quick [down] [" + conf("left") + "] 600 root");
        QVERIFY(!QFile::exists(conf("left")));
        QVERIFY(lab_->service_output().contains("Stale tunnel left removed"));
    }

    void brings_a_tunnel_up_and_down_for_a_member() {
        QProcess* client = tunnel_up(Who::Member, "node-7");
        QVERIFY(client);
        QVERIFY2(lab_->recorded().contains("wg-quick [up] [" + conf("node-7") + "] 600 root"),
                 qPrintable(lab_->recorded().join('\n')));
        const QString listed = lab_->send_as(Who::Member, json_line("list", {}));
        QVERIFY2(listed.contains("{\"name\":\"node-7\",\"uid\":"), qPrintable(listed));
        QCOMPARE(lab_->send_as(Who::OtherMember, json_line("list", {})),
                 QString("reply {\"ok\":true,\"tunnels\":[]}"));

        client->write("down\n");
        QCOMPARE(next_line(client), QString("down done"));
        QVERIFY(lab_->recorded().contains("wg-quick [down] [" + conf("node-7") + "] 600 root"));
        QVERIFY(!QFile::exists(conf("node-7")));
    }

    void refuses_requests_data() {
        QTest::addColumn<int>("who");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error");
        const auto up = [](const QString& name, const QByteArray& config) {
            return json_line("up", name, config);
        };
        QTest::newRow("bad name") << int(Who::Member) << up("../etc/x", CONFIG)
                                  << "bad tunnel name";
        QTest::newRow("name too long")
            << int(Who::Member) << up("a-very-long-name-1", CONFIG) << "bad tunnel name";
        QTest::newRow("hook line")
            << int(Who::Member) << up("node-h", CONFIG + "PostUp = touch /tmp/owned\n")
            << "configuration refused: PostUp";
        QTest::newRow("unknown key") << int(Who::Member) << up("node-u", CONFIG + "Colour = blue\n")
                                     << "configuration refused: Colour";
        QTest::newRow("oversized")
            << int(Who::Member) << up("node-o", CONFIG + "# " + QByteArray(70000, 'x') + "\n")
            << "request too large";
        QTest::newRow("outside the group")
            << int(Who::Outsider) << json_line("list", {}) << "not allowed: uid ";
        QTest::newRow("another user's tunnel") << int(Who::OtherMember) << json_line("down", "held")
                                               << "tunnel held belongs to another user";
        QTest::newRow("not json") << int(Who::Member) << "up node-7"
                                  << "not a JSON object";
        QTest::newRow("nested") << int(Who::Member) << "{\"op\":\"list\",\"x\":[[[[[[1]]]]]]}"
                                << "not a JSON object";
        QTest::newRow("extra field")
            << int(Who::Member) << "{\"op\":\"down\",\"name\":\"held\",\"uid\":0}"
            << "wrong fields for this request";
        QTest::newRow("unknown op") << int(Who::Member) << "{\"op\":\"shell\",\"name\":\"x\"}"
                                    << "unknown op";
        QTest::newRow("unfinished line") << int(Who::Member) << "partial {\"op\":\"li"
                                         << "request timed out";
    }

    void refuses_requests() {
        QFETCH(int, who);
        QFETCH(QString, line);
        QFETCH(QString, error);
        QProcess* holder = tunnel_up(Who::Member, "held");
        QVERIFY(holder);
        const int runs = lab_->recorded().size();

        const QString reply = lab_->send_as(static_cast<Who>(who), line);
        QVERIFY2(reply.startsWith("reply {\"error\":\"" + error), qPrintable(reply));
        QVERIFY(reply.endsWith("\",\"ok\":false}"));
        QCOMPARE(lab_->recorded().size(), runs);
        QVERIFY(QFile::exists(conf("held")));

        holder->write("down\n");
        QCOMPARE(next_line(holder), QString("down done"));
    }

    void a_failed_up_is_taken_down_and_reported() {
        QVERIFY(write_file(lab_->fail_flag(), ""));
        QProcess* client =
            lab_->probe(Who::Member, {"tunnel", lab_->write_config(Who::Member, "node-f", CONFIG)});
        QCOMPARE(
            next_line(client),
            QString("up failed: wg-quick up failed: RTNETLINK answers: File exists\n").trimmed());
        const QStringList runs = lab_->recorded();
        QVERIFY(recorded_line(runs, "wg-quick [up] [" + conf("node-f") + "]"));
        QVERIFY(recorded_line(runs, "wg-quick [down] [" + conf("node-f") + "]"));
        QVERIFY(!QFile::exists(conf("node-f")));
    }

    void a_killed_client_loses_its_tunnel() {
        QProcess* client = tunnel_up(Who::Member, "node-k");
        QVERIFY(client);
        QVERIFY(::kill(static_cast<pid_t>(client->processId()), SIGKILL) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            lab_->recorded().contains("wg-quick [down] [" + conf("node-k") + "] 600 root"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(conf("node-k")), 5000);
        QCOMPARE(lab_->send_as(Who::Member, json_line("list", {})),
                 QString("reply {\"ok\":true,\"tunnels\":[]}"));
    }

    void without_the_service_up_fails_with_the_reason() {
        QProcess* client =
            lab_->probe(Who::Member, {"tunnel", lab_->write_config(Who::Member, "node-n", CONFIG)},
                        lab_->socket() + ".none");
        QCOMPARE(next_line(client), QString("up failed: the Kolra tunnel service is not running"));
    }

    void refuses_clients_beyond_the_bound() {
        std::vector<int> idle;
        for (int i = 0; i < 6; ++i) idle.push_back(connect_to(lab_->socket()));
        const int extra = connect_to(lab_->socket());
        QCOMPARE(exchange(extra, "{\"op\":\"list\"}"),
                 QString("{\"error\":\"too many clients\",\"ok\":false}"));
        for (const int fd : idle) ::close(fd);
        ::close(extra);
        QTRY_COMPARE_WITH_TIMEOUT(exchange_once(lab_->socket(), "{\"op\":\"list\"}"),
                                  QString("{\"ok\":true,\"tunnels\":[]}"), 5000);
    }

    void stopping_the_service_takes_every_tunnel_down() {
        QVERIFY(tunnel_up(Who::Member, "node-s1"));
        QVERIFY(tunnel_up(Who::OtherMember, "node-s2"));
        QVERIFY(lab_->stop());
        const QStringList runs = lab_->recorded();
        QVERIFY(runs.contains("wg-quick [down] [" + conf("node-s1") + "] 600 root"));
        QVERIFY(runs.contains("wg-quick [down] [" + conf("node-s2") + "] 600 root"));
        QVERIFY(!QFile::exists(lab_->socket()));
    }
};

QTEST_GUILESS_MAIN(TunneldTest)
#include "test_tunneld.moc"
