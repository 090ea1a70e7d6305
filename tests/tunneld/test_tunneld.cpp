/*
 * Runs the tunnel service as a real process, as root, and judges it from outside: by its replies,
 * the recorded wg-quick runs and the files on disk. One service, started in initTestCase through
 * TunneldLab, is shared by the cases, apart from the socket activation case, which starts its own.
 * Requests come from probe processes under test accounts or over sockets the test opens itself.
 * The record of runs grows from case to case, so checks look for a known path or the latest up. Qt
 * Test runs slots in declared order and the last one stops the shared service, so new cases belong
 * before it.
 */
#include <QtTest>

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "support/temp_env.h"
#include "tunnel/service_protocol.h"
#include "tunnel/socket_stream.h"
#include "tunneld_lab.h"

namespace {

using Who = TunneldLab::Who;

const QByteArray CONFIG =
    "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
    "Address = 10.66.0.2/32\n\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
    "AllowedIPs = 10.66.0.0/16\nEndpoint = 192.0.2.1:51820\n";

// An empty name or config leaves its field out, so json_line("list", {}) gives {"op":"list"}; the
// service refuses fields that a request does not take. Compact JSON escapes the newlines of a
// configuration, which keeps the request on one line.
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
        // Waits in slices of at most a second. A slice without data is no failure as long as time
        // is left and the process runs; a process that has ended gives up at once instead of using
        // the whole timeout.
        if (deadline.hasExpired() || !process->waitForReadyRead(1000)) {
            if (deadline.hasExpired() || process->state() == QProcess::NotRunning) return {};
        }
    }
    return QString::fromUtf8(process->readLine()).trimmed();
}

// The caller owns the descriptor and closes it. SOCK_CLOEXEC keeps probes started later from
// inheriting it, as a copy in a child would hold the connection open after the test's own close.
int connect_to(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies one byte less than the field holds; as the address was zeroed, the path stays
    // terminated whatever its length.
    std::strncpy(address.sun_path, QFile::encodeName(path).constData(),
                 sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

// One request and its reply line over fd; empty when none came.
QString exchange(int fd, const QString& line) {
    // The newline ends the request: the service answers a line that never ends with a time-out.
    send_all(fd, (line + "\n").toStdString());
    std::string reply;
    SocketStream stream(fd);
    if (LineReader(stream).read_line(reply, 10000, 10000) != ReadStatus::Line) return {};
    return QString::fromStdString(reply);
}

// Connects from the test process itself, so the service sees root as the user, not one of the test
// accounts.
QString exchange_once(const QString& path, const QString& line) {
    const int fd = connect_to(path);
    const QString reply = exchange(fd, line);
    ::close(fd);
    return reply;
}

// Lists over a connection of its own, again until the reply is expected or 5 s pass; the last
// reply. A closed connection's place comes back only once the service has seen it close, so for a
// moment a new connection of the same user can be refused ("too many connections of this user"),
// also because of the tries before it: this stops at the first expected reply rather than asking
// once more over yet another connection.
QString list_once_places_are_back(const QString& path, const QString& expected) {
    const QDeadlineTimer deadline(5000);
    QString reply = exchange_once(path, "{\"op\":\"list\"}");
    // The reply is compared before the deadline, so an expected one that comes late still ends the
    // loop as a success.
    while (reply != expected && !deadline.hasExpired()) {
        QTest::qWait(50);
        reply = exchange_once(path, "{\"op\":\"list\"}");
    }
    return reply;
}

// The configuration path of the first record of action that the service gave its own name.
QString recorded_path(const QStringList& lines, const QString& action, const QString& dir) {
    // A record looks like "wg-quick [up] [DIR/kt0123456789abc.conf] 600 root", and group 1 is the
    // path. The directory is escaped because its dots would match anything. "kt" and 13 hex digits
    // make 15 characters, the longest name Linux gives an interface; a file such as left.conf does
    // not match.
    const QRegularExpression run("^wg-quick \\[" + action + "\\] \\[(" +
                                 QRegularExpression::escape(dir) + "/kt[0-9a-f]{13}\\.conf)\\]");
    for (const QString& line : lines) {
        const auto match = run.match(line);
        if (match.hasMatch()) return match.captured(1);
    }
    return {};
}

}  // namespace

class TunneldTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TunneldLab> lab_;

    QString conf(const QString& name) const { return lab_->config_dir() + "/" + name + ".conf"; }
    // The configuration file of the latest tunnel that the service brought up.
    QString last_up() const {
        // Reversing the copy makes the first match the newest up. A failed up is recorded too and
        // counts here, which a_failed_up_is_taken_down_and_reported uses. With two tunnels up, the
        // first path has to be read before the second up.
        QStringList runs = lab_->recorded();
        std::reverse(runs.begin(), runs.end());
        return recorded_path(runs, "up", lab_->config_dir());
    }
    QStringList tunnel_files() const {
        return QDir(lab_->config_dir()).entryList({"kt*.conf"}, QDir::Files);
    }

    // A tunnel brought up by who through the client's own code; the probe holds it. Why not,
    // when it did not come up.
    QString tunnel_up(Who who, const QString& name, QProcess** holder,
                      const QByteArray& config = CONFIG) {
        *holder = lab_->probe(who, {"tunnel", lab_->write_config(who, name, config)});
        // An empty result means success. The holder is set before this wait, so the caller has the
        // process in either case, and the tunnel lasts until "down" is written to it or it dies.
        const QString line = next_line(*holder);
        if (line == "up ok") return {};
        return "the probe said \"" + line + "\"; the service:\n" + lab_->service_output();
    }

  private slots:
    void initTestCase() {
        // A skip in initTestCase skips the whole class, so no case runs with lab_ still null.
        if (geteuid() != 0) QSKIP("needs root to run the service and make test accounts");
        for (const char* tool : {"setpriv", "useradd", "groupadd", "userdel", "groupdel"}) {
            // With these paths given, the search covers just the four directories and not PATH,
            // which may lack the sbin ones.
            if (QStandardPaths::findExecutable(tool, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
                    .isEmpty()) {
                QSKIP(qPrintable(QString("%1 is not installed").arg(tool)));
            }
        }
        lab_ = std::make_unique<TunneldLab>();
        // one_member_cannot_take_every_place fills exactly these six places; its counts change
        // with this number.
        const QString error = lab_->start({"--max-clients", "6"});
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { lab_.reset(); }

    // Runs before each case and each data row, so a failure arranged by one case does not reach
    // the next. A flag that is not there is no error.
    void init() { QFile::remove(lab_->fail_flag()); }

    void socket_is_the_groups_and_configs_are_roots_only() {
        struct stat socket {};
        QCOMPARE(::stat(QFile::encodeName(lab_->socket()).constData(), &socket), 0);
        QVERIFY(S_ISSOCK(socket.st_mode));
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the
        // comparison fails on those as well. Connecting to a Unix socket needs write permission,
        // which 0660 gives to the owner and the group.
        QCOMPARE(socket.st_mode & 07777, 0660u);
        QCOMPARE(QFileInfo(lab_->socket()).group(), lab_->group());
        struct stat dir {};
        QCOMPARE(::stat(QFile::encodeName(lab_->config_dir()).constData(), &dir), 0);
        QCOMPARE(dir.st_mode & 07777, 0700u);
        QCOMPARE(dir.st_uid, 0u);
    }

    void takes_down_what_an_earlier_run_left_behind() {
        // The clean-up has to be the first run of all, ahead of any tunnel of this service.
        // value(0) gives an empty string when nothing was recorded, so the case then fails instead
        // of asserting.
        QCOMPARE(lab_->recorded().value(0), "wg-quick [down] [" + conf("left") + "] 600 root");
        QVERIFY(!QFile::exists(conf("left")));
        QVERIFY(lab_->service_output().contains("Stale tunnel left removed"));
    }

    // The member's tunnel is its own: another member neither lists it nor takes it down, and
    // learns nothing of it.
    void brings_a_tunnel_up_and_down_for_a_member() {
        QProcess* client = nullptr;
        const QString failed = tunnel_up(Who::Member, "node-7", &client);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QString path = last_up();
        QVERIFY2(lab_->recorded().contains("wg-quick [up] [" + path + "] 600 root"),
                 qPrintable(lab_->recorded().join('\n')));
        const QString listed = lab_->send_as(Who::Member, json_line("list", {}));
        // The match stops before the uid's value, which depends on the account made for the run.
        QVERIFY2(listed.contains("{\"name\":\"node-7\",\"uid\":"), qPrintable(listed));
        QCOMPARE(lab_->send_as(Who::OtherMember, json_line("list", {})),
                 QString("reply {\"ok\":true,\"tunnels\":[]}"));
        // These are the words for a name that does not exist, so the reply does not tell that
        // someone else uses it.
        QCOMPARE(lab_->send_as(Who::OtherMember, json_line("down", "node-7")),
                 QString("reply {\"error\":\"no tunnel node-7\",\"ok\":false}"));
        // The refused down must have left the owner's file in place.
        QVERIFY(QFile::exists(path));

        client->write("down\n");
        // The probe's line is the signal that the down is over; the record and the file are looked
        // at only after it.
        QCOMPARE(next_line(client), QString("down done"));
        QVERIFY(lab_->recorded().contains("wg-quick [down] [" + path + "] 600 root"));
        QVERIFY(!QFile::exists(path));
    }

    // Each row is sent while Member holds the tunnel "held", see refuses_requests. The error
    // column is only the start of the message, so a row may leave out a line number or a uid.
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
        // wg-quick hands PostUp to a shell, as root. Such a line has the whole configuration
        // refused; it is not dropped in silence.
        QTest::newRow("hook line")
            << int(Who::Member) << up("node-h", CONFIG + "PostUp = touch /tmp/owned\n")
            << "configuration refused: PostUp";
        QTest::newRow("unknown key") << int(Who::Member) << up("node-u", CONFIG + "Colour = blue\n")
                                     << "configuration refused: Colour";
        // The 70000 extra bytes are a comment in the configuration, so size is the only thing this
        // row changes.
        QTest::newRow("oversized")
            << int(Who::Member) << up("node-o", CONFIG + "# " + QByteArray(70000, 'x') + "\n")
            << "request too large";
        QTest::newRow("outside the group")
            << int(Who::Outsider) << json_line("list", {}) << "not allowed: uid ";
        QTest::newRow("another user's tunnel")
            << int(Who::OtherMember) << json_line("down", "held") << "no tunnel held";
        QTest::newRow("glob") << int(Who::Member)
                              << up("node-g", CONFIG + "[Interface]\nAddress = /home/*\n")
                              << "configuration refused: Address on line 10";
        // This row and the three after it have no PrivateKey either, yet the expected answer names
        // the line: a bad line is reported ahead of a missing key.
        QTest::newRow("extglob") << int(Who::Member)
                                 << up("node-e",
                                       "[Interface]\nAddress = /run/kolra/tunnels/!(x*)\n")
                                 << "configuration refused: Address on line 2";
        QTest::newRow("FwMark") << int(Who::Member) << up("node-m", "[Interface]\nFwMark = 51820\n")
                                << "configuration refused: FwMark on line 2";
        QTest::newRow("Table") << int(Who::Member) << up("node-t", "[Interface]\nTable = 51820\n")
                               << "configuration refused: Table on line 2";
        QTest::newRow("ListenPort")
            << int(Who::Member) << up("node-l", "[Interface]\nListenPort = 53\n")
            << "configuration refused: ListenPort on line 2";
        QTest::newRow("halves that capture")
            << int(Who::OtherMember)
            << up("node-c", QByteArray(CONFIG).replace("10.66.0.0/16", "0.0.0.0/1, 128.0.0.0/1"))
            << "Another user's VPN is active on this machine.";
        QTest::newRow("a second tunnel of one member")
            << int(Who::Member) << up("node-2", CONFIG) << "tunnel held is up already";
        QTest::newRow("not json") << int(Who::Member) << "up node-7"
                                  << "not a JSON object";
        // Valid JSON, but nested deeper than the service takes; it gets the same answer as text
        // that is no JSON.
        QTest::newRow("nested") << int(Who::Member) << "{\"op\":\"list\",\"x\":[[[[[[1]]]]]]}"
                                << "not a JSON object";
        // A field that down does not take is refused rather than ignored, so a client cannot
        // believe that its uid counted.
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
        QProcess* holder = nullptr;
        const QString failed = tunnel_up(Who::Member, "held", &holder);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        // Counted once "held" is up, so a single wg-quick run caused by the refused request
        // changes the number.
        const int runs = lab_->recorded().size();

        const QString reply = lab_->send_as(static_cast<Who>(who), line);
        QVERIFY2(reply.startsWith("reply {\"error\":\"" + error), qPrintable(reply));
        QVERIFY(reply.endsWith("\",\"ok\":false}"));
        QCOMPARE(lab_->recorded().size(), runs);
        QCOMPARE(tunnel_files().size(), 1);

        // The next row brings "held" up again for the same member, who may have only one tunnel.
        holder->write("down\n");
        QCOMPARE(next_line(holder), QString("down done"));
    }

    void a_failed_up_is_taken_down_and_reported() {
        // Makes the up fail; init() takes the flag away before the next case.
        QVERIFY(write_file(lab_->fail_flag(), ""));
        QProcess* client =
            lab_->probe(Who::Member, {"tunnel", lab_->write_config(Who::Member, "node-f", CONFIG)});
        // Three layers add to this line: the probe "up failed: ", the service "wg-quick up failed:
        // ", and the rest is the tool's own message.
        QCOMPARE(next_line(client),
                 QString("up failed: wg-quick up failed: RTNETLINK answers: File exists"));
        const QString path = last_up();
        QVERIFY(!path.isEmpty());
        // A down follows even though the up failed, since wg-quick may have done part of its work
        // by then.
        QVERIFY(lab_->recorded().contains("wg-quick [down] [" + path + "] 600 root"));
        QVERIFY(!QFile::exists(path));
    }

    void a_killed_client_loses_its_tunnel() {
        QProcess* client = nullptr;
        const QString failed = tunnel_up(Who::Member, "node-k", &client);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QString path = last_up();
        // SIGKILL leaves the client no chance to ask for a down. The kernel closes its socket, and
        // that alone has to make the service act.
        QVERIFY(::kill(static_cast<pid_t>(client->processId()), SIGKILL) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            lab_->recorded().contains("wg-quick [down] [" + path + "] 600 root"), 20000);
        // Waited for apart from the run, because the file can still be there for a moment after
        // the down is recorded.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path), 5000);
        QCOMPARE(lab_->send_as(Who::Member, json_line("list", {})),
                 QString("reply {\"ok\":true,\"tunnels\":[]}"));
    }

    void without_the_service_up_fails_with_the_reason() {
        QProcess* client =
            lab_->probe(Who::Member, {"tunnel", lab_->write_config(Who::Member, "node-n", CONFIG)},
                        lab_->socket() + ".none");
        QCOMPARE(next_line(client), QString("up failed: the Kolra tunnel service is not running"));
    }

    // One member's idle connections take two places at the most; another member's request
    // still gets through, until the service's own bound is reached.
    void one_member_cannot_take_every_place() {
        QProcess* greedy = lab_->probe(Who::Member, {"hold", "16"});
        // Of 16 connections of one user the service keeps 2 and refuses 14.
        QCOMPARE(next_line(greedy), QString("held 2 refused 14"));
        QCOMPARE(lab_->send_as(Who::OtherMember, json_line("list", {})),
                 QString("reply {\"ok\":true,\"tunnels\":[]}"));
        QProcess* other = lab_->probe(Who::OtherMember, {"hold", "2"});
        QCOMPARE(next_line(other), QString("held 2 refused 0"));
        // Two of greedy, two of other and these two of root make six, the --max-clients of
        // initTestCase. The next one is the seventh and gets the message of the total bound, not
        // the one for a single user.
        std::vector<int> idle{connect_to(lab_->socket()), connect_to(lab_->socket())};
        const int extra = connect_to(lab_->socket());
        QCOMPARE(exchange(extra, "{\"op\":\"list\"}"),
                 QString("{\"error\":\"too many clients\",\"ok\":false}"));
        for (const int fd : idle) ::close(fd);
        ::close(extra);
        // End of input lets the probes finish. Waiting for both puts the closing of their
        // connections before the listing.
        greedy->closeWriteChannel();
        other->closeWriteChannel();
        QVERIFY(greedy->waitForFinished(10000) && other->waitForFinished(10000));
        const QString listed = "{\"ok\":true,\"tunnels\":[]}";
        QCOMPARE(list_once_places_are_back(lab_->socket(), listed), listed);
    }

    // Started by its socket unit, the service serves on the socket that it is handed, as it
    // stands: it changes no owner.
    void serves_the_socket_that_socket_activation_hands_it() {
        const QString activate = QStandardPaths::findExecutable("systemd-socket-activate");
        if (activate.isEmpty()) QSKIP("systemd-socket-activate is not installed");
        QTemporaryDir dir;
        const QString socket = dir.filePath("activated.sock");
        QProcess service;
        // The awaited log line goes to stderr; merging the channels brings it into readAll().
        service.setProcessChannelMode(QProcess::MergedChannels);
        service.start(activate, {"-l", socket, KOLRA_BUILD_DIR "/kolra-tunneld", "--group",
                                 lab_->group(), "--config-dir", dir.filePath("tunnels"), "--socket",
                                 dir.filePath("unused.sock")});
        // The activating tool makes the socket and starts the service at the first connection, so
        // the request below is also what sets the service going.
        QTRY_VERIFY(QFileInfo::exists(socket));
        QCOMPARE(exchange_once(socket, "{\"op\":\"list\"}"),
                 QString("{\"ok\":true,\"tunnels\":[]}"));
        // readAll() empties the buffer and QTRY_VERIFY evaluates its expression repeatedly, so the
        // pieces are collected here; a line split over two reads is still found.
        QByteArray said;
        QTRY_VERIFY(
            (said += service.readAll()).contains("listening on the socket of its socket unit"));
        // The --socket path was given only to show that it goes unused once a socket is handed
        // over.
        QVERIFY(!QFileInfo::exists(dir.filePath("unused.sock")));
        // The group is still root's although --group names another, so the service left the socket
        // as it got it.
        QCOMPARE(QFileInfo(socket).groupId(), 0u);
        service.terminate();
        QVERIFY(service.waitForFinished(10000));
    }

    void stopping_the_service_takes_every_tunnel_down() {
        QProcess* first = nullptr;
        QProcess* second = nullptr;
        QString failed = tunnel_up(Who::Member, "node-s1", &first);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QString first_path = last_up();
        failed = tunnel_up(Who::OtherMember, "node-s2", &second);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QString second_path = last_up();
        // Both probes are still connected and have asked for no down, so the two downs below come
        // from the stop itself.
        QVERIFY(lab_->stop());
        const QStringList runs = lab_->recorded();
        QVERIFY(runs.contains("wg-quick [down] [" + first_path + "] 600 root"));
        QVERIFY(runs.contains("wg-quick [down] [" + second_path + "] 600 root"));
        QVERIFY(!QFile::exists(lab_->socket()));
    }
};

QTEST_GUILESS_MAIN(TunneldTest)
#include "test_tunneld.moc"
