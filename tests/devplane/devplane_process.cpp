/*
 * Runs the kolra-devplane server as a child process and talks to it over HTTPS. A successful
 * start() has to come first, because it reads from the server's output the port that call()
 * connects to; register_user() builds on call(). stop() ends the server and keeps its error output
 * for stderr_text(), and the destructor stops one that is still running. run_devplane() is
 * separate: it runs the program once to its end.
 */
#include "devplane_process.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <sys/prctl.h>

#include <csignal>

namespace {

// Bounds the launch, the orderly stop and a whole run_devplane() run.
constexpr int kStartTimeoutMs = 20000;

}  // namespace

// Gives an empty string unless the body is an object with a text detail, so it can also be asked
// after a failed call or a body that was not JSON.
std::string Reply::detail() const {
    if (!body.is_object() || !body.contains("detail") || !body["detail"].is_string()) return "";
    return body["detail"].get<std::string>();
}

QString devplane_path() {
    return QStringLiteral(KOLRA_BUILD_DIR "/kolra-devplane");
}

// ca_file_ is built from the member, as the parameter has been moved from by then; data_dir_ must
// therefore be declared before ca_file_.
DevplaneProcess::DevplaneProcess(QString data_dir)
    : data_dir_(std::move(data_dir)), ca_file_(data_dir_ + "/ca.pem") {}

DevplaneProcess::~DevplaneProcess() {
    if (process_.state() != QProcess::NotRunning) stop();
}

bool DevplaneProcess::start(const QStringList& extra) {
    return start(extra, kStartTimeoutMs);
}

// Returns true once the server has announced its port. Linux sends the parent-death signal when
// the thread that started the child ends, so that thread has to live as long as the server is
// needed. After a timeout the process may still be running; stop() or the destructor ends it.
bool DevplaneProcess::start(const QStringList& extra, int timeout_ms) {
    // The server ends with the test program, even when that crashes.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Port 0 lets the system pick a free port, so servers running side by side do not collide.
    process_.start(devplane_path(), QStringList{"--port", "0", "--data-dir", data_dir_} + extra);
    if (!process_.waitForStarted(kStartTimeoutMs)) return false;
    // The closing newline is part of the pattern because output can arrive in pieces: without it,
    // a first piece ending in ":80" would match as port 80 when 8080 was meant.
    static const QRegularExpression line("^listening on https://127\\.0\\.0\\.1:(\\d+)\\n");
    QByteArray out;
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        out += process_.readAllStandardOutput();
        auto match = line.match(QString::fromUtf8(out));
        if (match.hasMatch()) {
            port_ = match.captured(1).toInt();
            return true;
        }
        // A server that has ended will print nothing more, so this does not wait for the deadline.
        if (process_.state() == QProcess::NotRunning) return false;
        process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    return false;
}

// Returns the exit code, or -1 when a running server crashes or has to be killed after ignoring
// the request to terminate.
int DevplaneProcess::stop() {
    if (process_.state() == QProcess::NotRunning) return process_.exitCode();
    process_.terminate();
    if (!process_.waitForFinished(kStartTimeoutMs)) {
        process_.kill();
        process_.waitForFinished();
        return -1;
    }
    stderr_ += process_.readAllStandardError();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QByteArray DevplaneProcess::stderr_text() {
    // Reading drains the process's buffer, so the text is gathered in stderr_ and later calls
    // still return all of it.
    stderr_ += process_.readAllStandardError();
    return stderr_;
}

// Any method other than GET, DELETE and PUT is sent as POST, and only PUT and POST carry the body.
// When no response arrives, the Reply keeps its initial values.
Reply DevplaneProcess::call(const std::string& method, const std::string& path,
                            const std::string& token, const std::string& body,
                            const std::string& host) {
    httplib::SSLClient client(host, port_);
    // The server's certificate is checked against the CA in its own data folder, not against the
    // system's.
    client.set_ca_cert_path(ca_file_.toStdString().c_str());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    httplib::Result result = method == "GET"      ? client.Get(path.c_str(), headers)
                             : method == "DELETE" ? client.Delete(path.c_str(), headers)
                             : method == "PUT"
                                 ? client.Put(path.c_str(), headers, body, "application/json")
                                 : client.Post(path.c_str(), headers, body, "application/json");
    Reply reply;
    if (!result) return reply;
    reply.status = result->status;
    // With exceptions turned off, a body that is not JSON yields a discarded value, and the status
    // is still returned.
    reply.body = nlohmann::json::parse(result->body, nullptr, false);
    return reply;
}

std::string DevplaneProcess::register_user(const std::string& name, const std::string& password) {
    nlohmann::json body{
        {"username", name}, {"email", name + "@example.org"}, {"password", password}};
    Reply reply = call("POST", "/api/auth/register", "", body.dump());
    if (reply.status != 200 || !reply.body.contains("token")) return "";
    return reply.body["token"].get<std::string>();
}

// Returns -1 when the program cannot be started, runs too long or crashes. Either output pointer
// may be null, and neither is written after a timeout.
int run_devplane(const QStringList& args, QByteArray* out, QByteArray* err) {
    QProcess process;
    process.start(devplane_path(), args);
    if (!process.waitForFinished(kStartTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (out) *out = process.readAllStandardOutput();
    if (err) *err = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
