/*
 * Starts real child processes through the tunnel code's runner, with fake tools standing in for
 * wg-quick, wireguard.exe and net. The fakes sit in a temporary folder at the front of PATH and
 * append each call to record.txt, which recorded() reads back, while FAKE_TOOL_MODE selects how
 * they end. On top of the plain runner checks, the tests compare the exact commands and their
 * order for bringing a tunnel up, taking it down and cleaning up at exit. The folder and PATH are
 * set once for the class; the record and the mode are put back before every test.
 */
#include <QtTest>

#include <memory>
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

#include "connection/failure_reason.h"
#include "support/fake_tool.h"
#include "support/temp_env.h"
#include "tunnel/sweeps.h"
#include "tunnel/wg_tools.h"
#include "tunnel_test_util.h"

namespace {

bool process_is_gone(int pid) {
#ifdef _WIN32
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return true;
    // A process that has ended can still be opened while someone holds a handle to it, so a
    // successful open proves nothing. The zero time-out asks whether it has ended without waiting.
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
#else
    // Signal 0 delivers nothing and only tests the pid. A killed child that nobody has waited for
    // still answers 0, so this also needs the runner to have reaped it.
    return ::kill(pid, 0) == -1;
#endif
}

#ifndef _WIN32
// Every fake tool appends one line to $FAKE_TOOL_RECORD: its name and each argument in
// brackets. FAKE_TOOL_MODE chooses what it does next: "fail" prints to both streams and exits 3,
// "hang" writes its pid to $FAKE_TOOL_RECORD.pid and sleeps in place of the shell. On Windows the
// compiled fake (fake_tool_win.cpp) does the same.
const char* FAKE_TOOL = R"sh(#!/bin/sh
{ printf '%s' "$(basename "$0")"; for a in "$@"; do printf ' [%s]' "$a"; done; echo; } >> "$FAKE_TOOL_RECORD"
case "$FAKE_TOOL_MODE" in
  fail) echo "Warning: config is world accessible"; echo "RTNETLINK answers: Operation not permitted" >&2; exit 3 ;;
  hang) echo $$ > "$FAKE_TOOL_RECORD.pid"; exec sleep 60 ;;
  root) echo "wg-quick must be run as root"; exit 1 ;;
  echo) echo "Warning: config is world accessible"; printf 'Line unrecognized: \140PrivateKey=yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\047\n'; exit 1 ;;
esac
echo "tool ran"
)sh";
#endif

// The real machine with the tools run directly, as by a client that runs as root, whoever runs
// the test.
TunnelEnv direct_env() {
    TunnelEnv env = system_tunnel_env();
    env.tunnel_service = nullptr;
    return env;
}

}  // namespace

class ToolProcessesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnv> temp_env_;
    QString bin() const { return temp_env_->root() + "/bin"; }
    QString record() const { return temp_env_->root() + "/record.txt"; }
    QStringList recorded() const {
        // Dropping empty parts removes the piece after the last newline. An empty argument is not
        // lost, as it is recorded as [] within its line.
        return QString::fromUtf8(read_file(record())).split('\n', Qt::SkipEmptyParts);
    }
    void install_fake(const QString& name) {
#ifdef _WIN32
        QVERIFY(QDir().mkpath(bin()));
        // Gives wg-quick the name wg-quick.exe and leaves wireguard.exe as it is.
        QVERIFY(install_fake_tool(bin() + "/" + (name.endsWith(".exe") ? name : name + ".exe")));
#else
        const QString path = bin() + "/" + name;
        QVERIFY(write_file(path, FAKE_TOOL));
        // Without the execute permission the fake could not be started from PATH.
        QVERIFY(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
#endif
    }

  private slots:
    void initTestCase() {
        temp_env_ = std::make_unique<TempEnv>();
        QVERIFY(open_debug_log());
        for (const char* name : {"wg-quick", "wireguard.exe", "net"}) install_fake(name);
        // The fakes come first so that they win over installed tools. The old PATH stays behind
        // them because the script itself needs basename and sleep.
        temp_env_->set("PATH", (QDir::toNativeSeparators(bin()) + QDir::listSeparator() +
                                qEnvironmentVariable("PATH"))
                                   .toLocal8Bit());
        temp_env_->set("FAKE_TOOL_RECORD", record().toLocal8Bit());
#ifdef _WIN32
        // Windows looks in the current folder before the system folder, where its own net.exe is.
        QVERIFY(QDir::setCurrent(bin()));
#endif
    }

    void init() {
        // The fakes append, so a record left over would add earlier calls to this test's list.
        QFile::remove(record());
        // No case in the fake matches "ok", so it falls through, prints "tool ran" and exits 0.
        temp_env_->set("FAKE_TOOL_MODE", "ok");
    }

    void runs_program_from_path_without_shell() {
        // A shell would split this argument at the spaces and semicolon, run the $(...) and expand
        // the star, and an unquoted empty argument would vanish. The record must show three
        // arguments, unchanged.
        const std::vector<std::string> args{"up", "/tmp/a b/it's \"q\"; $(touch x) *.conf", ""};
        const ToolResult result = direct_env().runner->run("wg-quick", args, 10);
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(QString::fromStdString(result.output), "tool ran\n");
        QCOMPARE(recorded(),
                 QStringList{"wg-quick [up] [/tmp/a b/it's \"q\"; $(touch x) *.conf] []"});
    }

    void captures_both_streams_and_exit_status() {
        temp_env_->set("FAKE_TOOL_MODE", "fail");
        const ToolResult result = direct_env().runner->run("wg-quick", {"up", "x"}, 10);
        // A tool that ran and failed comes back as a result with its exit code. ToolError is kept
        // for a tool that could not start or ran out of time.
        QCOMPARE(result.exit_code, 3);
        const QString output = QString::fromStdString(result.output);
        QVERIFY2(output.contains("Warning: config is world accessible"), qPrintable(output));
        QVERIFY2(output.contains("RTNETLINK answers: Operation not permitted"), qPrintable(output));
    }

    // What a failed wg-quick up prints comes to a plain reason without its secrets. (Its 10 s
    // time-out is fixed; the recording runner's time-out stands in for a hanging tool in the
    // connection tests.)
    void failed_up_gives_a_plain_reason_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("must be run as root") << "root"
                                             << "Starting the tunnel needs administrator rights.";
        QTest::newRow("operation not permitted")
            << "fail"
            << "Starting the tunnel needs administrator rights.";
        // The fake's \140 and \047 are a backtick and an apostrophe, so it prints the key setting
        // between those quotes. The reason must pass over the warning line and keep the quotes,
        // with [removed] in place of what they enclose.
        QTest::newRow("first line past the warning, key removed")
            << "echo"
            << "The tunnel tool failed: Line unrecognized: `[removed]'";
    }
    void failed_up_gives_a_plain_reason() {
        QFETCH(QString, mode);
        QFETCH(QString, reason);
        temp_env_->set("FAKE_TOOL_MODE", mode.toLocal8Bit());
        const QString conf = temp_env_->root() + "/klro.conf";
        // The file has to exist beforehand, or the last check, that a failed start deletes it,
        // would pass for nothing.
        QVERIFY(write_file(conf, "[Interface]\n"));
        const TunnelUpResult up = bring_tunnel_up(direct_env(), WG_QUICK_PATH, conf.toStdString());
        QCOMPARE(int(up.status), int(TunnelUp::Failed));
        const QString shown = QString::fromStdString(tunnel_failure_reason(up));
        // What the runner said tells a tool that did not start from one that failed.
        if (shown != reason) qInfo("The runner said: %s", up.reason.c_str());
        QCOMPARE(shown, reason);
        QVERIFY(!shown.contains("yAnz5TF"));
        QVERIFY(!QFile::exists(conf));
    }

    void kills_a_tool_past_its_time_out() {
        temp_env_->set("FAKE_TOOL_MODE", "hang");
        try {
            // The fake sleeps for 60 s against a limit of 1 s. Its exec keeps the recorded pid, so
            // that pid is the sleeping process itself and not a shell that has left a child
            // behind.
            direct_env().runner->run("wg-quick", {"down", "x"}, 1);
            QFAIL("no time-out");
        } catch (const ToolError& e) {
            QVERIFY2(QString(e.what()).contains("timed out"), e.what());
        }
        const int pid = QString::fromUtf8(read_file(record() + ".pid")).trimmed().toInt();
        // A missing or unreadable pid file gives 0, and kill(0, 0) would ask about the test's own
        // process group instead of the tool.
        QVERIFY(pid > 0);
        QVERIFY(process_is_gone(pid));
    }

    void missing_program_cannot_start() {
        QVERIFY_THROWS_EXCEPTION(ToolError, direct_env().runner->run("kolra-no-such-tool", {}, 10));
    }

    void bring_up_with_wg_quick_reports_outcome() {
        const TunnelEnv env = direct_env();
        // The path only selects the kind of tool: the command is run by name, so the fake on PATH
        // answers and not /usr/bin/wg-quick.
        const auto ok = bring_tunnel_up(env, std::string("/usr/bin/wg-quick"), "/t/node-7.conf");
        QCOMPARE(ok.status, TunnelUp::Ok);
        temp_env_->set("FAKE_TOOL_MODE", "fail");
        const auto failed =
            bring_tunnel_up(env, std::string("/usr/bin/wg-quick"), "/t/node-7.conf");
        QCOMPARE(failed.status, TunnelUp::Failed);
        QCOMPARE(QString::fromStdString(failed.reason),
                 QString("RTNETLINK answers: Operation not permitted"));
        // The first line is the successful start. The failed one leaves two, since an up that
        // fails is followed by a down for the same file.
        QCOMPARE(recorded(),
                 (QStringList{"wg-quick [up] [/t/node-7.conf]", "wg-quick [up] [/t/node-7.conf]",
                              "wg-quick [down] [/t/node-7.conf]"}));
    }

    // A path to wireguard.exe is started as given, not looked up on PATH. That it cannot start
    // must come back as a Failed result with a reason, not as a ToolError.
    void bring_up_with_missing_service_manager_fails() {
        const auto result =
            bring_tunnel_up(direct_env(), std::string("/nonexistent/wireguard.exe"), "/t/n.conf");
        QCOMPARE(result.status, TunnelUp::Failed);
        QVERIFY2(QString::fromStdString(result.reason).contains("could not start"),
                 result.reason.c_str());
    }

    void service_manager_up_and_down() {
        const TunnelEnv env = direct_env();
        const std::string tool = (bin() + "/wireguard.exe").toStdString();
        QCOMPARE(bring_tunnel_up(env, tool, "/t/qovn/node-7.conf").status, TunnelUp::Ok);
        // Made after the start, so only messages from taking the tunnel down are compared.
        const LogTail tail;
        take_tunnel_down(env, tool, std::string("/t/qovn/node-7.conf"));
        // The tunnel's name is the file name without folder and extension: /t/qovn/node-7.conf
        // gives node-7, and the service to stop is WireGuardTunnel$node-7. Uninstalling comes
        // before the stop.
        QCOMPARE(recorded(),
                 (QStringList{"wireguard.exe [/installtunnelservice] [/t/qovn/node-7.conf]",
                              "wireguard.exe [/uninstalltunnelservice] [node-7]",
                              "net [stop] [WireGuardTunnel$node-7]"}));
        QCOMPARE(tail.messages(), QStringList{"WireGuard tunnel node-7 removed"});
    }

    void exit_hook_takes_legacy_tunnels_down() {
#ifdef _WIN32
        QSKIP(
            "on Windows the exit hook removes the services of the installed wireguard.exe; "
            "test_tunnel_sweeps checks its commands");
#endif
        QTemporaryDir tmp;
        // b is written before a, yet the record must list a first, so the clean-up has to sort the
        // files. notes.txt must not appear at all, as only .conf files are tunnels.
        QVERIFY(write_file(tmp.filePath("klro_wg/b.conf"), "x"));
        QVERIFY(write_file(tmp.filePath("klro_wg/a.conf"), "x"));
        QVERIFY(write_file(tmp.filePath("klro_wg/notes.txt"), "x"));
        QProcess probe;
        // Starts from this process's environment so that the probe finds the fakes and the record
        // file; only TMPDIR differs, which leads its clean-up to the folder made here.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", tmp.path());
        probe.setProcessEnvironment(environment);
        probe.start(KOLRA_BUILD_DIR "/tunnel_exit_probe", {});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 0);
        const QString legacy = tmp.filePath("klro_wg");
        QCOMPARE(recorded(), (QStringList{"wg-quick [down] [" + legacy + "/a.conf]",
                                          "wg-quick [down] [" + legacy + "/b.conf]"}));
    }
};

// The tests open no windows, so a core application object is enough and no display is needed.
QTEST_GUILESS_MAIN(ToolProcessesTest)
#include "test_tool_processes.moc"
