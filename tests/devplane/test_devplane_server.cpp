// Talks to a real kolra-devplane over HTTPS: endpoints, refusals, configurations, expiry,
// node sources, locally run exit nodes, certificates and the request log.
#include "devplane_process.h"
#include "tools/devplane/wg_keys.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

namespace {

using nlohmann::json;

// key = value lines of a configuration, grouped by section.
using WgSections = std::map<std::string, std::multimap<std::string, std::string>>;

// Reads line by line and remembers the last section header, so each setting lands under the header
// above it. Sections that share a name are merged, and a repeated key keeps all its values because
// the inner map is a multimap.
WgSections parse_wg_config(const std::string& text) {
    WgSections sections;
    std::string section;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line.front() == '[') {
            section = line;
            // The bare lookup creates the entry, so a section without any settings still counts in
            // config.size().
            sections[section];
            continue;
        }
        // Splits at the first " = " with its blanks, so the "=" that pads a base64 key stays in
        // the value: "PublicKey = abc=" gives "PublicKey" and "abc=". Lines without the separator
        // are dropped.
        auto eq = line.find(" = ");
        if (eq != std::string::npos)
            sections[section].emplace(line.substr(0, eq), line.substr(eq + 3));
    }
    return sections;
}

// Gives the value only when the key occurs exactly once in the section. A missing section, a
// missing key and a repeated key all give an empty string, so comparing the result with a
// non-empty value also proves that there is no second such line.
std::string one(const WgSections& config, const std::string& section, const std::string& key) {
    auto s = config.find(section);
    if (s == config.end() || s->second.count(key) != 1) return "";
    return s->second.find(key)->second;
}

// Asks for the list anew on every call, so two calls around a request show how current_users
// changed. An id that is not listed gives a null value, on which a later get<int>() throws instead
// of returning a number.
json provider(DevplaneProcess& server, const std::string& id) {
    // The loop's range binds to a member of the temporary Reply, which keeps the whole reply alive
    // until the loop ends; the matching record is copied out on return.
    for (const auto& record : server.call("GET", "/api/providers").body) {
        if (record["provider_id"] == id) return record;
    }
    return {};
}

// A file that cannot be opened gives null, and text that does not parse gives a discarded value
// instead of an exception. Neither equals json::array(), so a caller that waits for an empty list
// does not mistake a missing or half-written file for one.
json read_json_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return json();
    return json::parse(file.readAll().toStdString(), nullptr, false);
}

// An unreadable file gives the same empty array as an empty one, so a caller that needs content
// has to check for it.
QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type:
// 0100600 for a regular file becomes 0600. A failed stat gives 0, which matches neither mode the
// tests expect.
unsigned file_mode(const QString& path) {
    struct stat info {};
    return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Polls until check() holds or ten seconds have passed.
template <typename F>
bool eventually(F check) {
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (check()) return true;
        QThread::msleep(50);
    }
    // One last try after the deadline, since the condition may have come true during the final
    // sleep.
    return check();
}

// The name is fixed, so a second call with the same directory replaces the first file. The file is
// removed together with the caller's temporary directory.
QString write_nodes_file(const QTemporaryDir& dir, const json& records) {
    QString path = dir.filePath("nodes.json");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray::fromStdString(records.dump()));
    return path;
}

// Public key passed to --exit-node. The tests compare it as text and bring up no tunnel with it,
// so its private half is not needed here.
const std::string kPeerKey = "hLIIbkxAc/RMXoYxLnXNYXQ0r/+epYmTeF+VRTIYtmM=";

// One client that keeps its connection to the server, as the Kolra client does.
std::unique_ptr<httplib::SSLClient> kept_client(DevplaneProcess& server) {
    // The address has to be one the server's certificate covers, because verification is switched
    // on below.
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", server.port());
    client->set_ca_cert_path(server.ca_file().toStdString().c_str());
    client->enable_server_certificate_verification(true);
    client->set_keep_alive(true);
    // Leaves a compressed body as it came over the wire, so that a test can look at its size and
    // its first bytes.
    client->set_decompress(false);
    return client;
}

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa".
int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Resident memory of a process in KiB, from /proc.
long resident_kib(qint64 pid) {
    // Needs a Linux /proc. A process that has ended has no status file there, which gives -1.
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // Cuts the label off a line such as "VmRSS:   12345 kB", trims the blanks and takes the
        // first word, here 12345.
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ')[0].toLong();
    }
    return -1;
}

}  // namespace

// Most tests talk to one shared server, whose users and sessions pile up from test to test. They
// therefore register users under names of their own and compare counts before and after instead of
// expecting fixed totals. Tests that need special options, their own node list, a full log or a
// restart run a DevplaneProcess in a temporary directory.
class TestDevplaneServer : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusals_data();
    void refusals();
    void login_issues_new_tokens_and_keeps_old_ones();
    void demo_node_list();
    void session_record_and_config();
    void wg_quick_accepts_config();
    void parallel_clients_get_distinct_sessions();
    void disconnect_ends_sessions_and_heartbeat();
    void stats_count_sessions();
    void smart_connect_picks_least_loaded();
    void smart_connect_without_room_is_503();
    void idle_session_expires();
    void generated_nodes();
    void nodes_file_replaces_demo_nodes();
    void exit_node_sessions_reach_peers_file();
    void dns_line_only_when_asked();
    void oversized_body_is_413();
    void certificates_are_private_and_reused();
    void log_names_requests_but_no_secrets();
    void provider_list_is_kept_compressed_and_revalidated();
    void provider_list_requests_do_not_grow_memory();

  private:
    // Declared before shared_, so it is destroyed after it: the directory outlives the server that
    // uses it.
    QTemporaryDir shared_dir_;
    std::unique_ptr<DevplaneProcess> shared_;
    // Holds the token from the registration, not the name. The tests open sessions with it.
    std::string alice_;
    // Also a token. Its user must not open a session, because the "heartbeat no session" row
    // expects 401 for it.
    std::string bob_;
};

// Qt Test runs this before the other slots and skips the tests when it fails, so they can rely on
// a running server and two valid tokens.
void TestDevplaneServer::initTestCase() {
    QVERIFY(shared_dir_.isValid());
    shared_ = std::make_unique<DevplaneProcess>(shared_dir_.filePath("data"));
    QVERIFY(shared_->start());
    alice_ = shared_->register_user("alice");
    bob_ = shared_->register_user("bob");
    QVERIFY(!alice_.empty());
    QVERIFY(!bob_.empty());
}

// Checks the exit code as well: a server that crashed during the tests, or that does not end on
// SIGTERM (-1), fails here.
void TestDevplaneServer::cleanupTestCase() {
    QCOMPARE(shared_->stop(), 0);
}

// Each row is one request and the status it must get. The column "who" is empty for no token,
// "alice" or "bob" for the tokens from initTestCase, and otherwise sent as the token itself. Rows
// run in order against the same server, so what one leaves behind is there for the next. The rows
// with 200 show that the same endpoint accepts a proper request, so the refusals beside them are
// due to the part that differs.
void TestDevplaneServer::refusals_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("status");

    const QString reg = "/api/auth/register";
    const QString login = "/api/auth/login";
    const QString req = "/api/sessions/request";
    const QString smart = "/api/session/smart-connect";
    QTest::newRow("register") << "POST" << reg << ""
                              << R"({"username":"carol","email":"c@x.org","password":"p"})" << 200;
    // The name was taken by initTestCase; the different password and the new email address do not
    // help.
    QTest::newRow("register taken")
        << "POST" << reg << ""
        << R"({"username":"alice","email":"a@x.org","password":"p"})" << 409;
    QTest::newRow("register no email") << "POST" << reg << ""
                                       << R"({"username":"dave","password":"p"})" << 422;
    QTest::newRow("register empty name")
        << "POST" << reg << ""
        << R"({"username":"","email":"e@x.org","password":"p"})" << 422;
    QTest::newRow("register numeric password")
        << "POST" << reg << ""
        << R"({"username":"erin","email":"e@x.org","password":5})" << 422;
    QTest::newRow("register bad email")
        << "POST" << reg << ""
        << R"({"username":"fay","email":"nope","password":"p"})" << 422;
    // This and the next two rows mark the line between 400 and 422. A body that is not a JSON
    // object gets 400, even when it is valid JSON such as [1,2]; an object with a missing or
    // unsuitable field gets 422.
    QTest::newRow("register not json") << "POST" << reg << ""
                                       << "{username" << 400;
    QTest::newRow("register array") << "POST" << reg << ""
                                    << "[1,2]" << 400;
    QTest::newRow("register empty body") << "POST" << reg << ""
                                         << "" << 400;
    QTest::newRow("login") << "POST" << login << ""
                           << R"({"username":"alice","password":"secret"})" << 200;
    // A wrong password and an unknown user get the same 401, so the status does not tell which
    // names exist.
    QTest::newRow("login wrong password") << "POST" << login << ""
                                          << R"({"username":"alice","password":"guess"})" << 401;
    QTest::newRow("login unknown user") << "POST" << login << ""
                                        << R"({"username":"nobody","password":"secret"})" << 401;
    QTest::newRow("login no password") << "POST" << login << ""
                                       << R"({"username":"alice"})" << 422;
    // A known path with the wrong method gives 405, while a path the server does not know gives
    // 404, as in "unknown path" below.
    QTest::newRow("login by GET") << "GET" << login << ""
                                  << "" << 405;
    QTest::newRow("providers") << "GET"
                               << "/api/providers"
                               << ""
                               << "" << 200;
    QTest::newRow("providers by POST") << "POST"
                                       << "/api/providers"
                                       << ""
                                       << "{}" << 405;
    QTest::newRow("request") << "POST" << req << "alice"
                             << R"({"provider_id":"node-par-01","duration_hours":1})" << 200;
    QTest::newRow("request no token")
        << "POST" << req << ""
        << R"({"provider_id":"node-par-01","duration_hours":1})" << 401;
    QTest::newRow("request bad token")
        << "POST" << req << "bogus"
        << R"({"provider_id":"node-par-01","duration_hours":1})" << 401;
    // An id that is not in the list gives 404. The three rows after this one name nodes that are
    // listed but cannot take a session, which gives 409. They depend on the state those nodes have
    // in the built-in demo list.
    QTest::newRow("request unknown node")
        << "POST" << req << "alice"
        << R"({"provider_id":"node-xyz-99","duration_hours":1})" << 404;
    QTest::newRow("request offline node")
        << "POST" << req << "alice"
        << R"({"provider_id":"node-waw-01","duration_hours":1})" << 409;
    QTest::newRow("request inactive node")
        << "POST" << req << "alice"
        << R"({"provider_id":"node-zrh-01","duration_hours":1})" << 409;
    QTest::newRow("request full node")
        << "POST" << req << "alice"
        << R"({"provider_id":"node-sao-01","duration_hours":1})" << 409;
    QTest::newRow("request no provider") << "POST" << req << "alice"
                                         << R"({"duration_hours":1})" << 422;
    // The hours are a JSON string here; the number inside it is not converted.
    QTest::newRow("request text hours")
        << "POST" << req << "alice"
        << R"({"provider_id":"node-par-01","duration_hours":"1"})" << 422;
    QTest::newRow("request not json") << "POST" << req << "alice"
                                      << "provider=1" << 400;
    QTest::newRow("smart no token") << "POST" << smart << ""
                                    << "{}" << 401;
    QTest::newRow("smart not json") << "POST" << smart << "alice"
                                    << "{]" << 400;
    // A well-formed id without a session and an id that is not a number both end in 404.
    QTest::newRow("disconnect unknown id") << "POST"
                                           << "/api/sessions/987654/disconnect"
                                           << "alice"
                                           << "" << 404;
    QTest::newRow("disconnect bad id") << "POST"
                                       << "/api/sessions/abc/disconnect"
                                       << "alice"
                                       << "" << 404;
    // The answer is 401 and not 404, so a caller without a token learns nothing about the id.
    QTest::newRow("disconnect no token") << "POST"
                                         << "/api/sessions/1/disconnect"
                                         << ""
                                         << "" << 401;
    QTest::newRow("disconnect by GET") << "GET"
                                       << "/api/sessions/1/disconnect"
                                       << "alice"
                                       << "" << 405;
    QTest::newRow("disconnect-all no token") << "POST"
                                             << "/api/sessions/disconnect-all"
                                             << ""
                                             << "" << 401;
    // Ending all sessions succeeds even though this user has none.
    QTest::newRow("disconnect-all") << "POST"
                                    << "/api/sessions/disconnect-all"
                                    << "bob"
                                    << "" << 200;
    QTest::newRow("heartbeat no token") << "POST"
                                        << "/api/user/heartbeat"
                                        << ""
                                        << "" << 401;
    QTest::newRow("heartbeat bad token") << "POST"
                                         << "/api/user/heartbeat"
                                         << "bogus"
                                         << "" << 401;
    // The token is valid, but its user has no session. That gives the same 401 as a bad token.
    QTest::newRow("heartbeat no session") << "POST"
                                          << "/api/user/heartbeat"
                                          << "bob"
                                          << "" << 401;
    QTest::newRow("stats") << "GET"
                           << "/api/user/stats"
                           << "bob"
                           << "" << 200;
    QTest::newRow("stats no token") << "GET"
                                    << "/api/user/stats"
                                    << ""
                                    << "" << 401;
    QTest::newRow("unknown path") << "GET"
                                  << "/api/nothing"
                                  << ""
                                  << "" << 404;
    QTest::newRow("unknown method") << "PUT"
                                    << "/api/auth/login"
                                    << ""
                                    << "{}" << 405;
}

// Sends one row of the table. A refusal must carry an explanation besides its status, and a
// success must carry a body that parsed.
void TestDevplaneServer::refusals() {
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, who);
    QFETCH(QString, body);
    QFETCH(int, status);
    // Any word other than the two user names goes out unchanged, so "bogus" becomes a token the
    // server did not issue and an empty string sends no Authorization header.
    std::string token = who == "alice" ? alice_ : who == "bob" ? bob_ : who.toStdString();
    Reply reply =
        shared_->call(method.toStdString(), path.toStdString(), token, body.toStdString());
    QCOMPARE(reply.status, status);
    if (status == 200) {
        // nlohmann marks text that failed to parse as discarded, so this checks that the body was
        // JSON.
        QVERIFY(!reply.body.is_discarded());
    } else {
        QVERIFY2(!reply.detail().empty(), reply.body.dump().c_str());
    }
}

// Logs in while the token from the registration is still in use, then calls an endpoint that needs
// a token with both of them. A login that replaced the earlier token would get 401 on the first of
// those calls.
void TestDevplaneServer::login_issues_new_tokens_and_keeps_old_ones() {
    std::string first = shared_->register_user("gina", "pw1");
    json credentials{{"username", "gina"}, {"password", "pw1"}};
    Reply login = shared_->call("POST", "/api/auth/login", "", credentials.dump());
    QCOMPARE(login.status, 200);
    std::string second = login.body["token"].get<std::string>();
    QCOMPARE(second.size(), std::size_t(64));
    QVERIFY(second != first);
    QCOMPARE(shared_->call("GET", "/api/user/stats", first).status, 200);
    QCOMPARE(shared_->call("GET", "/api/user/stats", second).status, 200);
    Reply wrong = shared_->call("POST", "/api/auth/login", "",
                                json{{"username", "gina"}, {"password", "pw2"}}.dump());
    // The text is compared exactly, so a change of wording in the server has to be made here too.
    QCOMPARE(wrong.detail(), std::string("Invalid credentials"));
}

// Checks the built-in list by its shape and proportions and not by its entries, so nodes may be
// changed as long as the list keeps its size range, field types and mix of states.
void TestDevplaneServer::demo_node_list() {
    json list = shared_->call("GET", "/api/providers").body;
    QVERIFY(list.is_array());
    QVERIFY(list.size() >= 20 && list.size() <= 30);
    int usable = 0, fast = 0;
    std::set<std::string> ids;
    for (const auto& r : list) {
        ids.insert(r["provider_id"].get<std::string>());
        for (const char* key : {"city", "country", "status"}) QVERIFY(r[key].is_string());
        for (const char* key : {"speed_mbps", "upload_mbps", "latency_ms", "reputation_score"})
            QVERIFY(r[key].is_number());
        // Stricter than is_number above: a count sent as 5.0 would fail.
        QVERIFY(r["current_users"].is_number_integer());
        QVERIFY(r["max_concurrent_users"].is_number_integer());
        QVERIFY(r["accepts_dedicated"].is_boolean());
        // A node takes sessions when it is both online and active; the refusal rows cover nodes
        // that lack one of the two.
        if (r["online"] == true && r["status"] == "active") ++usable;
        if (r["speed_mbps"].get<double>() >= 1000) ++fast;
    }
    // The set drops duplicates, so equal sizes mean that no id occurs twice.
    QCOMPARE(ids.size(), list.size());
    // Some nodes must be unusable, yet more than half usable. With 25 nodes the halved size is 12,
    // so 13 to 24 usable ones pass.
    QVERIFY(usable < static_cast<int>(list.size()));
    QVERIFY(usable > static_cast<int>(list.size()) / 2);
    QVERIFY(fast >= 2);
}

// Opens two sessions for one user on one node, then checks that they share nothing that has to be
// unique: session id, tunnel address and key pair.
void TestDevplaneServer::session_record_and_config() {
    std::string token = shared_->register_user("hana");
    // Taken before the requests because other tests may have left sessions on this node of the
    // shared server.
    int users_before = provider(*shared_, "node-lon-01")["current_users"].get<int>();
    json body{{"provider_id", "node-lon-01"}, {"duration_hours", 1}};
    Reply a = shared_->call("POST", "/api/sessions/request", token, body.dump());
    Reply b = shared_->call("POST", "/api/sessions/request", token, body.dump());
    QCOMPARE(a.status, 200);
    QCOMPARE(b.status, 200);
    // Both sessions count, although they belong to the same user.
    QCOMPARE(provider(*shared_, "node-lon-01")["current_users"].get<int>(), users_before + 2);
    QCOMPARE(a.body["provider_id"].get<std::string>(), std::string("node-lon-01"));
    QVERIFY(a.body["session_id"].is_number_integer() || a.body["session_id"].is_string());
    QVERIFY(a.body["session_id"] != b.body["session_id"]);

    std::set<std::string> keys;
    for (const Reply* r : {&a, &b}) {
        std::string ip = r->body["client_tunnel_ip"].get<std::string>();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        QVERIFY(ip.rfind("10.66.", 0) == 0);
        WgSections config = parse_wg_config(r->body["wg_config"].get<std::string>());
        // One [Interface] and one [Peer]; any further kind of section would raise the count.
        QCOMPARE(config.size(), std::size_t(2));
        std::string private_key = one(config, "[Interface]", "PrivateKey");
        QVERIFY(is_wg_key(private_key));
        QVERIFY(is_wg_key(one(config, "[Peer]", "PublicKey")));
        QCOMPARE(one(config, "[Interface]", "Address"), ip + "/32");
        // The shared server was started without --dns, so the line must be missing altogether.
        QCOMPARE(config["[Interface]"].count("DNS"), std::size_t(0));
        QVERIFY(one(config, "[Peer]", "Endpoint").rfind("203.0.113.", 0) == 0);
        QVERIFY(!one(config, "[Peer]", "AllowedIPs").empty());
        keys.insert(private_key);
        // The result is dereferenced without a test, which relies on the is_wg_key check of the
        // private key above.
        keys.insert(*wg_public_key_for(private_key));
    }
    // Two sessions with a private and a public key each make four. A key pair handed out twice
    // would leave two.
    QCOMPARE(keys.size(), std::size_t(4));
    QVERIFY(a.body["client_tunnel_ip"] != b.body["client_tunnel_ip"]);
}

// Lets the real tool parse a configuration, which catches mistakes in the format that
// parse_wg_config would let through.
void TestDevplaneServer::wg_quick_accepts_config() {
    QString wg_quick = QStandardPaths::findExecutable("wg-quick");
    if (wg_quick.isEmpty()) QSKIP("wg-quick is not installed");
    Reply reply = shared_->call("POST", "/api/session/smart-connect", alice_, "{}");
    QTemporaryDir dir;
    // wg-quick takes the interface name from the file name, so this has to be a valid interface
    // name followed by .conf.
    QString path = dir.filePath("kolra0.conf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Set while the file is still empty, so the private key is not written to a file that others
    // can read.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(QByteArray::fromStdString(reply.body["wg_config"].get<std::string>()));
    file.close();
    QProcess strip;
    // "strip" prints the configuration without the settings that only wg-quick knows, such as
    // Address, and brings up no interface.
    strip.start(wg_quick, {"strip", path});
    QVERIFY(strip.waitForFinished(20000));
    QCOMPARE(strip.exitCode(), 0);
    QVERIFY(strip.readAllStandardOutput().contains("PrivateKey"));
}

// Registers and connects eight users at once. Addresses picked without proper locking in the
// server could be given out twice, which the set at the end would show. The threads share one
// DevplaneProcess, so its call() and register_user() have to work from several threads at a time.
void TestDevplaneServer::parallel_clients_get_distinct_sessions() {
    constexpr int kClients = 8;
    // Sized before the threads start: each thread writes its own element, so the vectors need no
    // lock and must not be resized meanwhile.
    std::vector<std::string> ips(kClients);
    std::vector<int> statuses(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        // The index is captured by value, because the loop changes i while the threads run.
        threads.emplace_back([&, i] {
            std::string token = shared_->register_user("par" + std::to_string(i));
            Reply reply = shared_->call("POST", "/api/session/smart-connect", token, "{}");
            statuses[i] = reply.status;
            if (reply.status == 200) ips[i] = reply.body["client_tunnel_ip"].get<std::string>();
        });
    }
    // The checks wait until all threads are joined. A failing QCOMPARE returns from the test, and
    // destroying a thread that is still joinable would end the whole program.
    for (auto& t : threads) t.join();
    for (int status : statuses) QCOMPARE(status, 200);
    QCOMPARE(std::set<std::string>(ips.begin(), ips.end()).size(), std::size_t(kClients));
}

// Follows one user from two sessions to none. The heartbeat has to succeed as long as one session
// is left and give 401 after the last one has ended.
void TestDevplaneServer::disconnect_ends_sessions_and_heartbeat() {
    std::string token = shared_->register_user("ivan");
    std::string other = shared_->register_user("jill");
    json body{{"provider_id", "node-ams-01"}, {"duration_hours", 1}};
    json first = shared_->call("POST", "/api/sessions/request", token, body.dump()).body;
    // This second session is what keeps the heartbeat at 200 after the first one is disconnected.
    shared_->call("POST", "/api/sessions/request", token, body.dump());
    QCOMPARE(shared_->call("POST", "/api/user/heartbeat", token).status, 200);

    // dump() writes a numeric id as bare digits, which is what the path needs; a string id would
    // bring its quotes along.
    std::string path = "/api/sessions/" + first["session_id"].dump() + "/disconnect";
    // Tried while the session still exists, so the 404 comes from the wrong owner. It is the same
    // answer as for an unknown id.
    QCOMPARE(shared_->call("POST", path, other).status, 404);
    QCOMPARE(shared_->call("POST", path, token).status, 200);
    QCOMPARE(shared_->call("POST", "/api/user/heartbeat", token).status, 200);

    Reply all = shared_->call("POST", "/api/sessions/disconnect-all", token);
    QCOMPARE(all.status, 200);
    QCOMPARE(shared_->call("POST", "/api/user/heartbeat", token).status, 401);
}

// Compares the whole reply for a new user first, then opens one session through each of the two
// endpoints and expects both in the total.
void TestDevplaneServer::stats_count_sessions() {
    std::string token = shared_->register_user("kim");
    json zero = shared_->call("GET", "/api/user/stats", token).body;
    // The daily part contains dates, so it is taken out and checked on its own; the rest can then
    // be compared as a whole, which also fails on an unexpected field.
    json week = zero["daily"];
    zero.erase("daily");
    QCOMPARE_JSON(zero, (json{{"total_download", 0}, {"total_upload", 0}, {"total_sessions", 0}}));
    // The last seven days, today's last, each with nothing on it yet.
    QVERIFY(week.is_array());
    QCOMPARE(week.size(), size_t(7));
    // Taken in UTC, so the time zone of the machine running the test does not matter.
    const std::string today =
        QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate).toStdString();
    QCOMPARE(week.back()["date"].get<std::string>(), today);
    // The date is copied from the entry into the expected value, so the comparison covers the zero
    // counts and the exact set of fields.
    for (const json& day : week) {
        QCOMPARE_JSON(
            day, (json{{"date", day["date"]}, {"download", 0}, {"upload", 0}, {"sessions", 0}}));
    }
    json body{{"provider_id", "node-fra-01"}, {"duration_hours", 1}};
    QCOMPARE(shared_->call("POST", "/api/sessions/request", token, body.dump()).status, 200);
    QCOMPARE(shared_->call("POST", "/api/session/smart-connect", token, "{}").status, 200);
    json stats = shared_->call("GET", "/api/user/stats", token).body;
    QCOMPARE(stats["total_sessions"].get<int>(), 2);
    QVERIFY(stats["total_download"].is_number());
    QVERIFY(stats["total_upload"].is_number());
}

// Gives the server a small list in which each wrong way of choosing leads to a different node than
// the right one.
void TestDevplaneServer::smart_connect_picks_least_loaded() {
    QTemporaryDir dir;
    // "busy" has a load of 5/10, "slow" and "quick" of 1/10. Load decides first, then latency
    // breaks the tie: 20 ms for "quick" beats 90 ms for "slow". Choosing by latency alone would
    // give "busy" with 5 ms, or "offline" with 1 ms if the online state were overlooked.
    json nodes = json::array({
        {{"provider_id", "busy"},
         {"online", true},
         {"status", "active"},
         {"latency_ms", 5},
         {"current_users", 5},
         {"max_concurrent_users", 10},
         {"city", "Oslo"}},
        {{"provider_id", "offline"}, {"online", false}, {"status", "active"}, {"latency_ms", 1}},
        {{"provider_id", "slow"},
         {"online", true},
         {"status", "active"},
         {"latency_ms", 90},
         {"current_users", 1},
         {"max_concurrent_users", 10},
         {"city", "Lima"}},
        {{"provider_id", "quick"},
         {"online", true},
         {"status", "active"},
         {"latency_ms", 20},
         {"current_users", 1},
         {"max_concurrent_users", 10},
         {"city", "Rome"},
         {"country", "Italy"}},
    });
    DevplaneProcess server(dir.filePath("data"));
    QVERIFY(server.start({"--nodes-file", write_nodes_file(dir, nodes)}));
    std::string token = server.register_user("lee");
    Reply reply = server.call("POST", "/api/session/smart-connect", token, "{}");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body["provider_id"].get<std::string>(), std::string("quick"));
    QCOMPARE(reply.body["city"].get<std::string>(), std::string("Rome"));
    QCOMPARE(reply.body["country"].get<std::string>(), std::string("Italy"));
    QVERIFY(reply.body["wg_config"].is_string());
    // "quick" is now at 2/10, above "slow" at 1/10.
    Reply next = server.call("POST", "/api/session/smart-connect", token, "");
    // This request had an empty body where the first one sent {}; smart-connect accepts both.
    QCOMPARE(next.body["provider_id"].get<std::string>(), std::string("slow"));
}

void TestDevplaneServer::smart_connect_without_room_is_503() {
    QTemporaryDir dir;
    // Each node fails for a different reason: "full" has 3 of 3 places taken, and "paused" is
    // online but not active.
    json nodes = json::array({
        {{"provider_id", "full"},
         {"online", true},
         {"status", "active"},
         {"current_users", 3},
         {"max_concurrent_users", 3}},
        {{"provider_id", "paused"}, {"online", true}, {"status", "paused"}},
    });
    DevplaneProcess server(dir.filePath("data"));
    QVERIFY(server.start({"--nodes-file", write_nodes_file(dir, nodes)}));
    Reply reply =
        server.call("POST", "/api/session/smart-connect", server.register_user("max"), "{}");
    QCOMPARE(reply.status, 503);
    QVERIFY(!reply.detail().empty());
}

// The session was requested for an hour, so its early end comes from --session-ttl. The test
// watches the peers file and sends nothing while it waits, since a request might itself trigger
// the cleanup or count as activity.
void TestDevplaneServer::idle_session_expires() {
    QTemporaryDir dir;
    DevplaneProcess server(dir.filePath("data"));
    // The node is declared as an exit node because the server then keeps a peers file for it,
    // which shows the end of the session from outside.
    QVERIFY(server.start({"--session-ttl", "1", "--exit-node",
                          "local-01=127.0.0.1:51820," + QString::fromStdString(kPeerKey)}));
    std::string token = server.register_user("nia");
    json body{{"provider_id", "local-01"}, {"duration_hours", 1}};
    QCOMPARE(server.call("POST", "/api/sessions/request", token, body.dump()).status, 200);
    QString peers = dir.filePath("data/peers/local-01.json");
    // The reaper empties the peer list without any request once the session is overdue.
    QVERIFY(eventually([&] { return read_json_file(peers) == json::array(); }));
    // The place on the node is given back as well, not just the entry in the file.
    QCOMPARE(provider(server, "local-01")["current_users"].get<int>(), 0);
    // The token still belongs to a registered user; the 401 comes from having no session left.
    Reply beat = server.call("POST", "/api/user/heartbeat", token);
    QCOMPARE(beat.status, 401);
    QVERIFY(!beat.detail().empty());
}

// Unlike the demo list, generated nodes must all be online and active, and their ids must stay
// distinct.
void TestDevplaneServer::generated_nodes() {
    QTemporaryDir dir;
    DevplaneProcess server(dir.filePath("data"));
    QVERIFY(server.start({"--nodes", "500"}));
    json list = server.call("GET", "/api/providers").body;
    QCOMPARE(list.size(), std::size_t(500));
    std::set<std::string> ids;
    for (const auto& r : list) {
        ids.insert(r["provider_id"].get<std::string>());
        QCOMPARE_JSON(r["online"], json(true));
        QCOMPARE_JSON(r["status"], json("active"));
    }
    QCOMPARE(ids.size(), std::size_t(500));
}

void TestDevplaneServer::nodes_file_replaces_demo_nodes() {
    QTemporaryDir dir;
    // The braces nest as array, object, then pairs; json::array makes sure that the single object
    // stays wrapped in a list.
    json nodes = json::array({{{"provider_id", "only-one"},
                               {"online", true},
                               {"status", "active"},
                               {"speed_mbps", 1234.5},
                               {"city", "Quito"}}});
    DevplaneProcess server(dir.filePath("data"));
    QVERIFY(server.start({"--nodes-file", write_nodes_file(dir, nodes)}));
    json list = server.call("GET", "/api/providers").body;
    QCOMPARE(list.size(), std::size_t(1));
    QCOMPARE(list[0]["speed_mbps"].get<double>(), 1234.5);
    // The file gives neither this field nor the reputation score, so 5 and 100.0 are the defaults
    // the server fills in.
    QCOMPARE(list[0]["max_concurrent_users"].get<int>(), 5);
    QCOMPARE(list[0]["reputation_score"].get<double>(), 100.0);
    QCOMPARE(list[0]["city"].get<std::string>(), std::string("Quito"));
}

// Follows a session on a locally run exit node from the reply to the peers file and back out
// again. The file is what tells the exit node which clients to admit, so it has to agree with the
// configuration the client received.
void TestDevplaneServer::exit_node_sessions_reach_peers_file() {
    QTemporaryDir dir;
    DevplaneProcess server(dir.filePath("data"));
    // "test-exit" is a new id and adds a node, while "node-par-01" is already in the demo list and
    // gets the given endpoint instead of its own. The second one also covers an IPv6 address,
    // whose brackets separate it from the port.
    QString exit_node = "test-exit=127.0.0.1:51999," + QString::fromStdString(kPeerKey);
    QVERIFY(server.start({"--exit-node", exit_node, "--exit-node",
                          "node-par-01=[::1]:51998," + QString::fromStdString(kPeerKey)}));
    QString peers = dir.filePath("data/peers/test-exit.json");
    // The file is there with an empty list right after the start, before any session exists.
    QCOMPARE_JSON(read_json_file(peers), json::array());
    QCOMPARE_JSON(provider(server, "test-exit")["online"], json(true));

    std::string token = server.register_user("olga");
    json body{{"provider_id", "test-exit"}, {"duration_hours", 1}};
    Reply reply = server.call("POST", "/api/sessions/request", token, body.dump());
    QCOMPARE(reply.status, 200);
    WgSections config = parse_wg_config(reply.body["wg_config"].get<std::string>());
    QCOMPARE(one(config, "[Peer]", "Endpoint"), std::string("127.0.0.1:51999"));
    QCOMPARE(one(config, "[Peer]", "PublicKey"), kPeerKey);
    // Only the tunnel network is routed to the node, which covers the 10.66. addresses given to
    // clients.
    QCOMPARE(one(config, "[Peer]", "AllowedIPs"), std::string("10.66.0.0/16"));

    // The client receives the private key and the file lists the public one, so the public key is
    // derived here to compare the two.
    std::string client_key = *wg_public_key_for(one(config, "[Interface]", "PrivateKey"));
    std::string ip = reply.body["client_tunnel_ip"].get<std::string>() + "/32";
    QCOMPARE_JSON(read_json_file(peers),
                  json::array({{{"public_key", client_key}, {"allowed_ip", ip}}}));

    Reply par = server.call("POST", "/api/sessions/request", token,
                            json{{"provider_id", "node-par-01"}, {"duration_hours", 1}}.dump());
    QCOMPARE(one(parse_wg_config(par.body["wg_config"].get<std::string>()), "[Peer]", "Endpoint"),
             std::string("[::1]:51998"));

    std::string path = "/api/sessions/" + reply.body["session_id"].dump() + "/disconnect";
    QCOMPARE(server.call("POST", path, token).status, 200);
    // The list is empty although the session on node-par-01 is still open, because each exit node
    // has a file of its own.
    QCOMPARE_JSON(read_json_file(peers), json::array());
}

// Checks the case with --dns; session_record_and_config checks that the line is missing without
// it.
void TestDevplaneServer::dns_line_only_when_asked() {
    QTemporaryDir dir;
    DevplaneProcess server(dir.filePath("data"));
    QVERIFY(server.start({"--dns", "9.9.9.9,2620:fe::fe"}));
    Reply reply =
        server.call("POST", "/api/session/smart-connect", server.register_user("pia"), "{}");
    WgSections config = parse_wg_config(reply.body["wg_config"].get<std::string>());
    // The option takes addresses separated by a bare comma, and the configuration lists them with
    // a comma and a blank, on a single DNS line.
    QCOMPARE(one(config, "[Interface]", "DNS"), std::string("9.9.9.9, 2620:fe::fe"));
}

void TestDevplaneServer::oversized_body_is_413() {
    // 1100 * 1024 makes 1,126,400 letters, somewhat more than 1 MiB (1,048,576 bytes).
    std::string big = R"({"username":")" + std::string(1100 * 1024, 'a') + R"("})";
    Reply reply = shared_->call("POST", "/api/auth/login", "", big);
    QCOMPARE(reply.status, 413);
    // The server has to go on answering after it turned the large body down.
    QCOMPARE(shared_->call("GET", "/api/providers").status, 200);
}

// Starts a server twice on the same directory and compares the certificate files byte for byte.
// New ones at each start would break clients that had already been given the CA file.
void TestDevplaneServer::certificates_are_private_and_reused() {
    QTemporaryDir dir;
    QString data = dir.filePath("data");
    // Declared outside the block so that the bytes outlive the first server, which must have ended
    // before the second one opens the same directory.
    QByteArray ca, cert;
    {
        DevplaneProcess server(data);
        QVERIFY(server.start());
        // Every call verifies the certificate against the host it connects to, so this shows that
        // it is valid for localhost as well as for 127.0.0.1.
        QCOMPARE(server.call("GET", "/api/providers", "", "", "localhost").status, 200);
        QCOMPARE(server.stop(), 0);
        ca = file_bytes(data + "/ca.pem");
        cert = file_bytes(data + "/server.pem");
        QVERIFY(ca.startsWith("-----BEGIN CERTIFICATE-----"));
    }
    // The directory is open to its owner alone, and so are both key files inside it.
    QCOMPARE(file_mode(data), 0700u);
    QCOMPARE(file_mode(data + "/ca-key.pem"), 0600u);
    QCOMPARE(file_mode(data + "/server-key.pem"), 0600u);
    DevplaneProcess again(data);
    QVERIFY(again.start());
    QCOMPARE(again.call("GET", "/api/providers").status, 200);
    QCOMPARE(file_bytes(data + "/ca.pem"), ca);
    QCOMPARE(file_bytes(data + "/server.pem"), cert);
    // A client that trusts another CA refuses the server.
    QTemporaryDir other;
    // Started just to have a second, unrelated CA written; it is stopped before that file is used.
    DevplaneProcess stranger(other.filePath("data"));
    QVERIFY(stranger.start());
    QCOMPARE(stranger.stop(), 0);
    again.trust_ca(other.filePath("data/ca.pem"));
    // Status 0 means that no reply arrived. The same server answered 200 above with the right CA,
    // so the difference lies in the failed verification.
    QCOMPARE(again.call("GET", "/api/providers").status, 0);
}

// Collects every secret that passes through a normal run (the password, two tokens and a private
// key) and searches the finished log for each of them.
void TestDevplaneServer::log_names_requests_but_no_secrets() {
    QTemporaryDir dir;
    DevplaneProcess server(dir.filePath("data"));
    QVERIFY(server.start());
    const std::string password = "Tr0ub4dor-and-3";
    std::string token = server.register_user("quinn", password);
    Reply login = server.call("POST", "/api/auth/login", "",
                              json{{"username", "quinn"}, {"password", password}}.dump());
    std::string second = login.body["token"].get<std::string>();
    Reply session = server.call("POST", "/api/session/smart-connect", second, "{}");
    std::string private_key = one(parse_wg_config(session.body["wg_config"].get<std::string>()),
                                  "[Interface]", "PrivateKey");
    // Uses the token from the registration although the session was opened with the one from the
    // login: sessions belong to the user, not to a single token.
    server.call("POST", "/api/user/heartbeat", token);
    // Stopping first makes sure that the log is complete before it is searched.
    QCOMPARE(server.stop(), 0);
    std::string log = server.stderr_text().toStdString();
    QVERIFY(log.find("POST /api/auth/login 200") != std::string::npos);
    QVERIFY(log.find("POST /api/user/heartbeat 200") != std::string::npos);
    for (const std::string& secret : {password, token, second, private_key}) {
        // A request that failed to deliver a secret is reported here; otherwise the empty string
        // would be found in any log and look like a leak.
        QVERIFY(!secret.empty());
        QVERIFY(log.find(secret) == std::string::npos);
    }
}

// The list goes out compressed when asked, with an ETag that a later request can send back for
// a 304, until a session changes a node's user count; all of it over one kept connection.
void TestDevplaneServer::provider_list_is_kept_compressed_and_revalidated() {
    QTemporaryDir dir;
    DevplaneProcess server(dir.filePath("data"));
    QVERIFY(server.start({"--nodes", "2000"}));
    const std::string token = server.register_user("rhea");
    auto client = kept_client(server);
    // Asks explicitly for an uncompressed body, which serves as the yardstick for the packed one.
    auto plain = client->Get("/api/providers", {{"Accept-Encoding", "identity"}});
    // The result is empty when no reply arrived, so it is tested before it is used.
    QVERIFY(plain && plain->status == 200);
    QVERIFY(!plain->has_header("Content-Encoding"));
    const std::string etag = plain->get_header_value("ETag");
    // W/ marks a weak tag: it stands for the same content and not for the same bytes, so the plain
    // and the compressed body can share it.
    QVERIFY2(etag.rfind("W/\"", 0) == 0, etag.c_str());
    QCOMPARE(json::parse(plain->body).size(), std::size_t(2000));

    auto packed = client->Get("/api/providers", {{"Accept-Encoding", "br, gzip"}});
    QVERIFY(packed && packed->status == 200);
    QCOMPARE(packed->get_header_value("Content-Encoding"), std::string("gzip"));
    QCOMPARE(packed->get_header_value("ETag"), etag);
    // The packed body has to be smaller than a fifth of the plain one.
    QVERIFY(packed->body.size() * 5 < plain->body.size());
    // These two bytes open every gzip stream, so the body really is compressed and not merely
    // labelled so.
    QVERIFY(packed->body.substr(0, 2) == "\x1f\x8b");

    // Sending the current tag back must give a 304 without a body, which spares the client the
    // whole list.
    auto unchanged = client->Get("/api/providers", {{"If-None-Match", etag}});
    QVERIFY(unchanged && unchanged->status == 304);
    QVERIFY(unchanged->body.empty());

    httplib::Headers bearer{{"Authorization", "Bearer " + token}};
    // The new session raises current_users on one node. That changes the list, so the old tag must
    // no longer match.
    QCOMPARE(client->Post("/api/session/smart-connect", bearer, "{}", "application/json")->status,
             200);
    auto changed = client->Get("/api/providers", {{"If-None-Match", etag}});
    QVERIFY(changed && changed->status == 200);
    QVERIFY(changed->get_header_value("ETag") != etag);
    QVERIFY(changed->body != plain->body);
    // Closes the kept connection before the server is asked to stop.
    client.reset();
    QCOMPARE(server.stop(), 0);
    // register_user made a connection of its own; the kept client made one for all five.
    QCOMPARE(count_of(server.stderr_text().toStdString(), "TLS handshake: "), 2);
}

// Every request sends the one text made at the last change; none builds a list of its own.
void TestDevplaneServer::provider_list_requests_do_not_grow_memory() {
    QTemporaryDir dir;
    DevplaneProcess server(dir.filePath("data"));
    // Uses the longer wait because creating 100,000 nodes can exceed the usual one.
    QVERIFY(server.start({"--nodes", "100000"}, 120000));
    auto client = kept_client(server);
    // Two requests come before the first measurement, so that memory taken once for the list and
    // the connection is already in the baseline.
    for (int warm = 0; warm < 2; ++warm) QCOMPARE(client->Get("/api/providers")->status, 200);
    const long after_two = resident_kib(server.pid());
    for (int more = 0; more < 10; ++more) QCOMPARE(client->Get("/api/providers")->status, 200);
    const long after_twelve = resident_kib(server.pid());
    // Ten further requests may add less than 8 MiB in total, about 819 KiB each, while a list of
    // 100,000 nodes built and kept per request would go far beyond that. The first condition rules
    // out the -1 of a failed reading.
    QVERIFY2(after_two > 0 && after_twelve - after_two < 8 * 1024,
             qPrintable(QString("%1 KiB, then %2 KiB").arg(after_two).arg(after_twelve)));
}

QTEST_GUILESS_MAIN(TestDevplaneServer)
#include "test_devplane_server.moc"
