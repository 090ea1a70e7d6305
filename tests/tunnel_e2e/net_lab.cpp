/*
 * Builds a throwaway two-host network from Linux network namespaces by running the ip tool, and
 * starts and ends the processes that live in it. The constructor only derives names and addresses
 * from the process id; create() makes the namespaces and the link, and must succeed before
 * in_client() or in_exit() is of use. The destructor ends the processes first, then removes the
 * namespaces and the leftover control sockets.
 */
#include "net_lab.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>

#include <unistd.h>

CommandResult run_command(const QStringList& argv, const QByteArray& input, int timeout_ms) {
    QProcess process;
    process.start(argv.first(), argv.mid(1));
    // A program that cannot start gives the default result: exit code -1 with both outputs empty.
    if (!process.waitForStarted()) return {};
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeout_ms)) {
        // The second wait lets the killed process be reaped, and what it printed before the limit
        // is still returned.
        process.kill();
        process.waitForFinished();
        return {-1, process.readAllStandardOutput(), process.readAllStandardError()};
    }
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {code, process.readAllStandardOutput(), process.readAllStandardError()};
}

std::pair<QString, QString> wg_key_pair() {
    const QByteArray secret = run_command({"wg", "genkey"}).output.trimmed();
    const QByteArray pub = run_command({"wg", "pubkey"}, secret).output.trimmed();
    return {QString::fromLatin1(secret), QString::fromLatin1(pub)};
}

NetLab::NetLab() {
    const QString pid = QString::number(getpid());
    client_ns = "klro-c-" + pid;
    exit_ns = "klro-x-" + pid;
    client_veth = "vc" + pid;
    exit_veth = "vx" + pid;
    const QString subnet = "10.203." + QString::number(getpid() % 250) + ".";
    client_veth_ip = subnet + "1";
    exit_veth_ip = subnet + "2";
    exit_wg = "kx" + pid;
    client_id = "kc" + pid;
}

QString NetLab::create() {
    // Set before the first step, so that after a create() that failed halfway the destructor still
    // removes what was made.
    created_ = true;
    const std::vector<QStringList> steps = {
        {"ip", "netns", "add", client_ns},
        {"ip", "netns", "add", exit_ns},
        {"ip", "netns", "exec", client_ns, "ip", "link", "add", client_veth, "type", "veth", "peer",
         "name", exit_veth, "netns", exit_ns},
        {"ip", "netns", "exec", client_ns, "ip", "link", "set", "lo", "up"},
        {"ip", "netns", "exec", exit_ns, "ip", "link", "set", "lo", "up"},
        {"ip", "netns", "exec", client_ns, "ip", "addr", "add", client_veth_ip + "/30", "dev",
         client_veth},
        {"ip", "netns", "exec", exit_ns, "ip", "addr", "add", exit_veth_ip + "/30", "dev",
         exit_veth},
        {"ip", "netns", "exec", client_ns, "ip", "link", "set", client_veth, "up"},
        {"ip", "netns", "exec", exit_ns, "ip", "link", "set", exit_veth, "up"},
    };
    for (const QStringList& step : steps) {
        const CommandResult result = run_command(step);
        if (result.exit_code != 0)
            return step.join(' ') + ": " + QString::fromUtf8(result.errors).trimmed();
    }
    return {};
}

CommandResult NetLab::in_client(const QStringList& argv, int timeout_ms) const {
    return run_command(QStringList{"ip", "netns", "exec", client_ns} + argv, {}, timeout_ms);
}

CommandResult NetLab::in_exit(const QStringList& argv, int timeout_ms) const {
    return run_command(QStringList{"ip", "netns", "exec", exit_ns} + argv, {}, timeout_ms);
}

QProcess* NetLab::start_owned(const QStringList& argv) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(argv.first(), argv.mid(1));
    process->waitForStarted();
    owned_.push_back(std::move(process));
    return owned_.back().get();
}

void NetLab::remove_namespace(const QString& ns) {
    // Processes inside (wireguard-go daemons) keep a namespace alive; end them by their ids.
    const CommandResult pids = run_command({"ip", "netns", "pids", ns});
    for (const QByteArray& pid : pids.output.split('\n')) {
        bool ok = false;
        const pid_t id = pid.trimmed().toInt(&ok);
        // The empty field after the last newline fails toInt(); ids of 0 and below would make
        // kill() signal whole groups, and 1 is init.
        if (ok && id > 1) ::kill(id, SIGKILL);
    }
    run_command({"ip", "netns", "del", ns});
}

NetLab::~NetLab() {
    for (auto& process : owned_) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    if (!created_) return;
    remove_namespace(client_ns);
    remove_namespace(exit_ns);
    // A daemon ended by SIGKILL cannot remove its control socket, and the namespaces share this
    // directory, so deleting them does not clear it.
    for (const QString& name : {exit_wg, client_id}) {
        QFile::remove("/var/run/wireguard/" + name + ".sock");
    }
}
