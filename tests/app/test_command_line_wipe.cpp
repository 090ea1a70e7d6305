// Windows keeps a process's command line in its environment block, where process lists read
// it; a kolra:// link with a token must be blanked there, not only in argv.
#include <windows.h>
#include <winternl.h>

#include <QtTest>

#include <string>

#include "app/protocol_link.h"

namespace {

const char* CHILD_FLAG = "--wipe-child";

// Reads another process's command line as process lists do: from its environment block.
std::wstring command_line_of(HANDLE process) {
    PROCESS_BASIC_INFORMATION info{};
    ULONG size = 0;
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &info, sizeof info, &size))
        return L"<unreadable>";
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    SIZE_T read = 0;
    ReadProcessMemory(process, info.PebBaseAddress, &peb, sizeof peb, &read);
    ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, &read);
    std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(),
                      parameters.CommandLine.Length, &read);
    return text;
}

// The child wipes its links, says so on an event, and waits to be read.
int run_child(int argc, char** argv) {
    wipe_protocol_links(argc, argv);
    if (HANDLE wiped = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"kolra-test-wiped")) {
        SetEvent(wiped);
        CloseHandle(wiped);
    }
    Sleep(10000);
    return 0;
}

}  // namespace

class CommandLineWipeTest : public QObject {
    Q_OBJECT

  private slots:
    void links_are_blank_in_the_command_line_others_read() {
        HANDLE wiped = CreateEventW(nullptr, TRUE, FALSE, L"kolra-test-wiped");
        QVERIFY(wiped);
        wchar_t exe[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(exe) + L"\" " +
                            std::wstring(CHILD_FLAG, CHILD_FLAG + strlen(CHILD_FLAG)) +
                            L" \"kolra://connect?token=SECRET one\" --minimized"
                            L" kolra://connect&token=TWO";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        QVERIFY(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &child));
        QCOMPARE(WaitForSingleObject(wiped, 20000), WAIT_OBJECT_0);
        const QString seen = QString::fromStdWString(command_line_of(child.hProcess));
        TerminateProcess(child.hProcess, 0);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        CloseHandle(wiped);
        QVERIFY2(!seen.contains("SECRET") && !seen.contains("TWO") && !seen.contains("kolra://"),
                 qPrintable(seen));
        QVERIFY2(seen.contains(CHILD_FLAG) && seen.contains("--minimized"), qPrintable(seen));
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], CHILD_FLAG) == 0) return run_child(argc, argv);
    QCoreApplication app(argc, argv);
    CommandLineWipeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_command_line_wipe.moc"
