/*
 * Checks the functions that recognise a tunnel tool, build its command lines, read its output and
 * bring a tunnel up or down, without starting a real process. Each test that would run a command
 * gives a RecordingRunner to fake_tunnel_env, scripts outcomes for chosen commands, calls the
 * library, then compares the recorded programs, arguments, order and timeouts. Existing files are
 * likewise a set handed to the environment, so the Windows and wg-quick branches are both
 * exercised on whichever system runs the tests. Outcomes have to be scripted before the library
 * call, because the call consumes them as it runs.
 */
#include <QtTest>

#include <memory>

#include "support/recording_runner.h"
#include "support/temp_env.h"
#include "tunnel/tool_output.h"
#include "tunnel/wg_tools.h"
#include "tunnel_test_util.h"

namespace {

// Qt form of the library's constant, so that rows can join it with arguments and compare it with
// recorded command lines.
const QString EXE = QString::fromStdString(WIREGUARD_EXE);

}  // namespace

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name plus
// _data, whose rows it reads through QFETCH. Column names and types must therefore match the
// QFETCH lines exactly. A new case usually needs only a new row.
class WgToolsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnv> temp_env_;

  private slots:
    // Runs once before the other slots. The environment is put in place before the log is opened,
    // and the member keeps it alive until the test object goes. A failed QVERIFY here makes Qt
    // Test skip the remaining tests.
    void initTestCase() {
        temp_env_ = std::make_unique<TempEnv>();
        QVERIFY(open_debug_log());
    }

    // The match is for "wireguard.exe" anywhere in the path, ignoring case, so it also hits inside
    // a longer file name. A directory called WireGuard is not enough: without the ".exe" the
    // answer is false.
    void is_service_manager_by_substring_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        QTest::newRow("fixed path") << EXE << true;
        QTest::newRow("capitals") << "D:\\Tools\\WIREGUARD.EXE" << true;
        QTest::newRow("inside a longer name") << "/opt/my-wireguard.exe-wrapper" << true;
        QTest::newRow("wg-quick") << "/usr/bin/wg-quick" << false;
        QTest::newRow("wireguard without .exe") << "C:\\WireGuard\\wireguard" << false;
        QTest::newRow("empty") << "" << false;
    }
    void is_service_manager_by_substring() {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        QCOMPARE(is_service_manager(path.toStdString()), expected);
    }

    // The name is the last path component, split at both slash kinds, with each ".conf" in it
    // taken out. "/tmp/qovn/a.conf.b.conf" gives "a.conf.b.conf" and then "a.b", while "x.conf" in
    // a parent directory plays no part.
    void tunnel_name_removes_every_conf_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unix path") << "/tmp/qovn/node-7.conf"
                                   << "node-7";
        QTest::newRow("windows path") << "C:\\Users\\a\\Temp\\qovn\\node-7.conf"
                                      << "node-7";
        QTest::newRow("mixed separators") << "C:\\tmp/qovn\\x.conf"
                                          << "x";
        QTest::newRow("conf inside the name") << "/tmp/qovn/a.conf.b.conf"
                                              << "a.b";
        QTest::newRow("directory named .conf kept") << "/etc/x.conf/y.conf"
                                                    << "y";
        QTest::newRow("bare file name") << "office.conf"
                                        << "office";
        QTest::newRow("no extension") << "/tmp/plain"
                                      << "plain";
    }
    void tunnel_name_removes_every_conf() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(tunnel_name(path.toStdString())), expected);
    }

    // A line counts when it holds the marker "WireGuardTunnel$". Its name is the text after the
    // last colon, trimmed, with the marker removed wherever it occurs.
    void parse_tunnel_services_rules_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("names");
        // The DISPLAY_NAME line for office yields nothing, since "WireGuard Tunnel: office" is
        // written with a space and no dollar sign. Only the two SERVICE_NAME lines with the marker
        // count, so office is listed once.
        QTest::newRow("sc listing")
            << "SERVICE_NAME: Dhcp\r\nDISPLAY_NAME: DHCP Client\r\n"
               "SERVICE_NAME: WireGuardTunnel$office\r\n"
               "DISPLAY_NAME: WireGuard Tunnel: office\r\n        STATE : 4  RUNNING\r\n"
               "SERVICE_NAME: WireGuardTunnel$node-7\r\n"
            << QStringList{"office", "node-7"};
        QTest::newRow("no marker") << "SERVICE_NAME: WireGuardManager\nDISPLAY_NAME: WireGuard\n"
                                   << QStringList{};
        QTest::newRow("empty output") << "" << QStringList{};
        QTest::newRow("no colon: trimmed line")
            << "  \tWireGuardTunnel$home \r" << QStringList{"home"};
        QTest::newRow("after the last colon") << "A: B: WireGuardTunnel$x" << QStringList{"x"};
        // The marker qualifies the line even when it stands before the colon, yet the name still
        // comes from behind the colon, giving "other" and not "x".
        QTest::newRow("marker before the colon")
            << "WireGuardTunnel$x: other" << QStringList{"other"};
        // After the colon stands "WireGuardTunnel$aWireGuardTunnel$b"; dropping both markers joins
        // what is left into "ab".
        QTest::newRow("every marker removed")
            << "SERVICE_NAME: WireGuardTunnel$aWireGuardTunnel$b" << QStringList{"ab"};
        // Names are returned in output order and are not made unique, so a caller that needs
        // distinct names has to see to that itself.
        QTest::newRow("repeats kept")
            << "N: WireGuardTunnel$t\nN: WireGuardTunnel$t" << QStringList{"t", "t"};
    }
    void parse_tunnel_services_rules() {
        QFETCH(QString, output);
        QFETCH(QStringList, names);
        QCOMPARE(to_qt(parse_tunnel_services(output.toStdString())), names);
    }

    void list_tunnel_services_runs_sc() {
        auto runner = std::make_shared<RecordingRunner>();
        // The runner is scripted by program name alone here; other tests use a whole command line
        // as the key, to single out one call among several of the same program.
        runner->respond("sc", {0, "SERVICE_NAME: WireGuardTunnel$office\r\n"});
        const auto names = list_tunnel_services(fake_tunnel_env(runner, true));
        QCOMPARE(to_qt(names), QStringList{"office"});
        QCOMPARE(runner->calls().size(), size_t(1));
        QCOMPARE(QString::fromStdString(runner->calls()[0].program), "sc");
        // "state=" and "all" are separate arguments because sc expects the value apart from the
        // equals sign. Without "all", sc query would list only active services and stopped tunnels
        // would be missed.
        QCOMPARE(to_qt(runner->calls()[0].args), (QStringList{"query", "state=", "all"}));
        QCOMPARE(runner->calls()[0].timeout_s, 10);
    }

    // A timeout of sc surfaces as ToolError and not as an empty list, so callers can tell "no
    // tunnels" from "could not ask".
    void list_tunnel_services_raises_failure() {
        auto runner = std::make_shared<RecordingRunner>();
        runner->time_out("sc");
        QVERIFY_THROWS_EXCEPTION(ToolError, list_tunnel_services(fake_tunnel_env(runner, true)));
    }

    // Pins the exact program, argument list and timeout in seconds of each operation. Paths with
    // spaces are used on purpose: they must arrive as one unquoted argument.
    void command_lines_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("timeout");
        QTest::newRow("install") << "install" << EXE
                                 << QStringList{"/installtunnelservice", "C:\\A B\\qovn\\n.conf"}
                                 << 30;
        QTest::newRow("uninstall")
            << "uninstall" << EXE << QStringList{"/uninstalltunnelservice", "n"} << 15;
        QTest::newRow("stop") << "stop"
                              << "net" << QStringList{"stop", "WireGuardTunnel$n"} << 10;
        QTest::newRow("wg-quick") << "wg-quick"
                                  << "wg-quick" << QStringList{"up", "/tmp/q v/n.conf"} << 10;
        QTest::newRow("flush") << "flush"
                               << "ipconfig" << QStringList{"/flushdns"} << 10;
    }
    void command_lines() {
        QFETCH(QString, operation);
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(int, timeout);
        auto runner = std::make_shared<RecordingRunner>();
        const TunnelEnv env = fake_tunnel_env(runner, true);
        if (operation == "install")
            install_tunnel_service(env, WIREGUARD_EXE, "C:\\A B\\qovn\\n.conf");
        // The timeout is the caller's choice here. 15 differs from the 10 that the teardown tests
        // expect, so a fixed value inside the function would show up.
        if (operation == "uninstall") uninstall_tunnel_service(env, WIREGUARD_EXE, "n", 15);
        if (operation == "stop") stop_tunnel_service(env, "n");
        if (operation == "wg-quick") run_wg_quick(env, "up", "/tmp/q v/n.conf");
        if (operation == "flush") flush_dns_cache(env);
        // The count is checked first because a failing QCOMPARE returns from the slot, which keeps
        // calls()[0] below from reading an empty list.
        QCOMPARE(runner->calls().size(), size_t(1));
        QCOMPARE(QString::fromStdString(runner->calls()[0].program), program);
        QCOMPARE(to_qt(runner->calls()[0].args), args);
        QCOMPARE(runner->calls()[0].timeout_s, timeout);
    }

    // The service manager wins when both tools exist. wg-quick is accepted only at
    // /usr/bin/wg-quick; a copy in /usr/local/bin yields no tool.
    void select_tunnel_tool_order_data() {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("both") << QStringList{EXE, "/usr/bin/wg-quick"} << EXE;
        QTest::newRow("service manager") << QStringList{EXE} << EXE;
        QTest::newRow("wg-quick") << QStringList{"/usr/bin/wg-quick"} << "/usr/bin/wg-quick";
        QTest::newRow("wg-quick elsewhere") << QStringList{"/usr/local/bin/wg-quick"} << QString();
        // The null QString() becomes an empty optional through optional_text. Writing "" instead
        // would expect a tool with an empty path.
        QTest::newRow("none") << QStringList{} << QString();
    }
    void select_tunnel_tool_order() {
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        std::set<std::string> files;
        for (const QString& f : existing) files.insert(f.toStdString());
        auto runner = std::make_shared<RecordingRunner>();
        const auto tool = select_tunnel_tool(fake_tunnel_env(runner, true, files));
        QCOMPARE(tool, optional_text(expected));
        // Choosing a tool looks at files only and must not start anything.
        QVERIFY(runner->calls().empty());
    }

    // Both conditions are needed: the environment must be Windows and the executable must exist.
    // The file alone on another system gives false.
    void wireguard_installed_only_on_windows_data() {
        QTest::addColumn<bool>("is_windows");
        QTest::addColumn<bool>("exe_exists");
        QTest::addColumn<bool>("expected");
        QTest::newRow("windows with exe") << true << true << true;
        QTest::newRow("windows without exe") << true << false << false;
        QTest::newRow("other system with exe") << false << true << false;
    }
    void wireguard_installed_only_on_windows() {
        QFETCH(bool, is_windows);
        QFETCH(bool, exe_exists);
        QFETCH(bool, expected);
        auto runner = std::make_shared<RecordingRunner>();
        std::set<std::string> files;
        if (exe_exists) files.insert(WIREGUARD_EXE);
        QCOMPARE(wireguard_installed(fake_tunnel_env(runner, is_windows, files)), expected);
        QVERIFY(runner->calls().empty());
    }

    // Each row scripts the outcome of one up command and names the status and reason expected from
    // it. The follow-up commands are worked out in the test body from status and tool, so rows
    // don't list them.
    void bring_tunnel_up_data() {
        QTest::addColumn<QString>("wg_path");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        const QString path = "C:\\Temp\\qovn\\node-7.conf";
        // Recorded command lines are the program and its arguments joined by single spaces, which
        // is the form the script key has to take too.
        const QString install = EXE + " /installtunnelservice " + path;
        const QString up = "wg-quick up " + path;
        // Stored as int so that the column uses a type Qt Test already handles.
        const auto ok = int(TunnelUp::Ok);
        const auto failed = int(TunnelUp::Failed);
        QTest::newRow("service manager") << EXE << "exit 0" << install << ok << "";
        QTest::newRow("service manager refuses")
            << EXE << "exit 1" << install << failed << "tool said no";
        // The tool is named in the reason as it was started: the full path for the service
        // manager, the bare "wg-quick" for the other.
        QTest::newRow("service manager cannot start")
            << EXE << "fail" << install << failed << EXE + " could not start";
        QTest::newRow("service manager times out")
            << EXE << "timeout" << install << failed << EXE + " timed out";
        QTest::newRow("wg-quick by bare name") << "/usr/bin/wg-quick"
                                               << "exit 0" << up << ok << "";
        QTest::newRow("wg-quick fails") << "/usr/bin/wg-quick"
                                        << "exit 3" << up << failed << "tool said no";
        QTest::newRow("wg-quick times out") << "/usr/bin/wg-quick"
                                            << "timeout" << up << failed << "wg-quick timed out";
        // The null command makes script() do nothing and also tells the test body to expect no
        // commands and no waits.
        QTest::newRow("no tool") << QString() << "fail" << QString() << int(TunnelUp::NoTool) << "";
    }
    void bring_tunnel_up() {
        QFETCH(QString, wg_path);
        QFETCH(QString, outcome);
        QFETCH(QString, command);
        QFETCH(int, status);
        QFETCH(QString, reason);
        auto runner = std::make_shared<RecordingRunner>();
        script(*runner, command, outcome, "tool said no");
        // The leading :: is required, because the slot of the same name hides the library function
        // inside this class.
        const auto result = ::bring_tunnel_up(fake_tunnel_env(runner, true), optional_text(wg_path),
                                              "C:\\Temp\\qovn\\node-7.conf");
        QCOMPARE(int(result.status), status);
        QCOMPARE(QString::fromStdString(result.reason), reason);
        // A failed up is followed by its down on the same file.
        QStringList commands = command.isNull() ? QStringList{} : QStringList{command};
        QList<int> waits;
        // Installing the service gets 30 seconds, wg-quick up gets 10. For a refused install the
        // full list of waits is 30, 10, 10.
        if (!command.isNull()) waits << (is_service_manager(wg_path.toStdString()) ? 30 : 10);
        // With the service manager the cleanup takes two commands in this order, uninstall and
        // then net stop, both by tunnel name; wg-quick instead takes the configuration path.
        if (status == int(TunnelUp::Failed) && is_service_manager(wg_path.toStdString())) {
            commands << EXE + " /uninstalltunnelservice node-7"
                     << "net stop WireGuardTunnel$node-7";
            waits << 10 << 10;
        } else if (status == int(TunnelUp::Failed)) {
            commands << "wg-quick down C:\\Temp\\qovn\\node-7.conf";
            waits << 10;
        }
        // Compares the whole sequence, so an additional, missing or reordered command fails the
        // row.
        QCOMPARE(to_qt(runner->command_lines()), commands);
        QCOMPARE(timeouts(*runner), waits);
    }

    // Checks the argument list itself, since the joined command line would look the same if the
    // path had been split at its space.
    void bring_tunnel_up_keeps_path_one_argument() {
        auto runner = std::make_shared<RecordingRunner>();
        ::bring_tunnel_up(fake_tunnel_env(runner, true), WIREGUARD_EXE, "C:\\My Temp\\n.conf");
        QCOMPARE(to_qt(runner->calls()[0].args),
                 (QStringList{"/installtunnelservice", "C:\\My Temp\\n.conf"}));
    }

    // Key text must not reach the reason, whether whole or cut short. The output carries the first
    // 20 characters inside the error line and the full key on its own line; the reason is that
    // error line with the fragment replaced by "[removed]".
    void bring_tunnel_up_failure_output_loses_secrets() {
        auto runner = std::make_shared<RecordingRunner>();
        const std::string key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
        runner->respond("wg-quick", {1,
                                     "[#] ip link add n type wireguard\nKey is not the correct "
                                     "length or format: `" +
                                         key.substr(0, 20) + "'\n" + key + "\n"});
        const auto result =
            ::bring_tunnel_up(fake_tunnel_env(runner, false), "/usr/bin/wg-quick", "/t/n.conf");
        QCOMPARE(QString::fromStdString(result.reason),
                 QString("Key is not the correct length or format: `[removed]'"));
    }

    // The reason is the line of the tool's output that says what went wrong, never one of
    // wg-quick's echoes of the commands it ran.
    void failure_reason_is_the_tools_own_line_data() {
        // The order of preference is a line naming the tool or saying "error", then the first
        // plain line, then a warning. Echoes starting with "[#]" don't qualify at any stage, and
        // the chosen line is trimmed.
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("reason");
        QTest::newRow("resolvconf missing")
            << "[#] ip link add node-muc-01 type wireguard\n[#] wg setconf node-muc-01 /dev/fd/63\n"
               "[#] ip -4 address add 10.66.0.2/32 dev node-muc-01\n"
               "/usr/bin/wg-quick: line 32: resolvconf: command not found\n"
               "[#] ip link delete dev node-muc-01\n"
            << "/usr/bin/wg-quick: line 32: resolvconf: command not found";
        // The warning comes first in the output but is passed over for the line that starts with
        // the tool's name.
        QTest::newRow("wg-quick's own words")
            << "Warning: `/t/n.conf' is world accessible\nwg-quick: `n' already exists\n"
            << "wg-quick: `n' already exists";
        QTest::newRow("wg's words") << "[#] wg setconf n /dev/fd/63\nwg: Unable to modify\n"
                                    << "wg: Unable to modify";
        QTest::newRow("says error") << "[#] ip -6 route add ::/0 dev n\nRTNETLINK: Error: bad\n"
                                    << "RTNETLINK: Error: bad";
        QTest::newRow("no name, no error: the first plain line")
            << "[#] ip link add n type wireguard\n  RTNETLINK answers: File exists  \nmore\n"
            << "RTNETLINK answers: File exists";
        QTest::newRow("only a warning") << "Warning: `/t/n.conf' is world accessible\n"
                                        << "Warning: `/t/n.conf' is world accessible";
        // With nothing but echoes the result is empty, and it is up to the caller to supply some
        // other text.
        QTest::newRow("only echoes") << "[#] ip link add n type wireguard\n"
                                     << "";
    }
    void failure_reason_is_the_tools_own_line() {
        QFETCH(QString, output);
        QFETCH(QString, reason);
        QCOMPARE(QString::fromStdString(tool_failure_line(output.toStdString())), reason);
    }

    // An entry under /sys/class/net means the interface belongs to something else. The call must
    // fail before running any command, and unlike other failures it must not be followed by a
    // down, which would remove that interface.
    void an_interface_of_the_name_that_is_there_already_is_left_alone() {
        auto runner = std::make_shared<RecordingRunner>();
        const auto result =
            ::bring_tunnel_up(fake_tunnel_env(runner, false, {"/sys/class/net/node-7"}),
                              WG_QUICK_PATH, "/t/qovn/node-7.conf");
        QCOMPARE(result.status, TunnelUp::Failed);
        QCOMPARE(QString::fromStdString(result.reason), QString("interface node-7 exists"));
        QVERIFY(runner->calls().empty());
    }

    // With empty output there is no line to quote, so the exit code forms the reason: 2 becomes
    // "exit status 2".
    void bring_tunnel_up_failure_without_output_names_status() {
        auto runner = std::make_shared<RecordingRunner>();
        runner->respond("wg-quick", {2, ""});
        const auto result =
            ::bring_tunnel_up(fake_tunnel_env(runner, false), "/usr/bin/wg-quick", "/t/n.conf");
        QCOMPARE(result.status, TunnelUp::Failed);
        QCOMPARE(QString::fromStdString(result.reason), "exit status 2");
    }

    // Going down is best effort: the removal is logged even when a command fails or times out.
    // Only a missing tool or a missing configuration path leaves both the command list and the log
    // empty.
    void take_tunnel_down_data() {
        QTest::addColumn<QString>("wg_path");
        QTest::addColumn<QString>("config_path");
        QTest::addColumn<QString>("scripted");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QList<int>>("timeouts");
        QTest::addColumn<QStringList>("log");
        const QString win_conf = "C:\\Temp\\qovn\\node-7.conf";
        const QString uninstall = EXE + " /uninstalltunnelservice node-7";
        const QString stop = "net stop WireGuardTunnel$node-7";
        const QStringList removed{"WireGuard tunnel node-7 removed"};
        QTest::newRow("service manager")
            << EXE << win_conf << ""
            << "" << QStringList{uninstall, stop} << QList<int>{10, 10} << removed;
        // A non-zero exit still means the service manager ran, so net stop follows. When it cannot
        // start or times out, as in the next two rows, the stop is skipped.
        QTest::newRow("uninstall exits non-zero")
            << EXE << win_conf << uninstall << "exit 1" << QStringList{uninstall, stop}
            << QList<int>{10, 10} << removed;
        QTest::newRow("uninstall cannot start skips stop")
            << EXE << win_conf << uninstall << "fail" << QStringList{uninstall} << QList<int>{10}
            << removed;
        QTest::newRow("uninstall times out skips stop")
            << EXE << win_conf << uninstall << "timeout" << QStringList{uninstall} << QList<int>{10}
            << removed;
        QTest::newRow("stop fails")
            << EXE << win_conf << "net"
            << "fail" << QStringList{uninstall, stop} << QList<int>{10, 10} << removed;
        QTest::newRow("wg-quick") << "/usr/bin/wg-quick"
                                  << "/tmp/qovn/node-7.conf"
                                  << ""
                                  << "" << QStringList{"wg-quick down /tmp/qovn/node-7.conf"}
                                  << QList<int>{10} << removed;
        // The command keeps the path untouched, while the log uses the derived name "a.b".
        QTest::newRow("wg-quick times out")
            << "/usr/bin/wg-quick"
            << "/tmp/qovn/a.conf.b.conf"
            << "wg-quick"
            << "timeout" << QStringList{"wg-quick down /tmp/qovn/a.conf.b.conf"} << QList<int>{10}
            << QStringList{"WireGuard tunnel a.b removed"};
        QTest::newRow("no tool") << QString() << win_conf << ""
                                 << "" << QStringList{} << QList<int>{} << QStringList{};
        QTest::newRow("no configuration yet")
            << EXE << QString() << ""
            << "" << QStringList{} << QList<int>{} << QStringList{};
    }
    void take_tunnel_down() {
        QFETCH(QString, wg_path);
        QFETCH(QString, config_path);
        QFETCH(QString, scripted);
        QFETCH(QString, outcome);
        QFETCH(QStringList, commands);
        QFETCH(QList<int>, timeouts);
        QFETCH(QStringList, log);
        auto runner = std::make_shared<RecordingRunner>();
        script(*runner, scripted, outcome, "tool said no");
        // Created before the call so that the messages logged by the call fall within what it
        // collects.
        const LogTail tail;
        ::take_tunnel_down(fake_tunnel_env(runner, true), optional_text(wg_path),
                           optional_text(config_path));
        QCOMPARE(to_qt(runner->command_lines()), commands);
        // The :: reaches the helper function, as the fetched column of the same name hides it in
        // this scope.
        QCOMPARE(::timeouts(*runner), timeouts);
        QCOMPARE(tail.messages(), log);
    }

    // An exception outside the scripted tool failures must not leave take_tunnel_down, since
    // teardown has to finish; the log line is expected all the same.
    void take_tunnel_down_survives_unexpected_failure() {
        auto runner = std::make_shared<RecordingRunner>();
        runner->throw_unexpected("wg-quick", "boom");
        const LogTail tail;
        ::take_tunnel_down(fake_tunnel_env(runner, false), "/usr/bin/wg-quick", "/t/n.conf");
        QCOMPARE(tail.messages(), QStringList{"WireGuard tunnel n removed"});
    }
};

// Runs the class under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(WgToolsTest)
#include "test_wg_tools.moc"
