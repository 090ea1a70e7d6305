/*
 * Runs a program to its end or its time-out and collects its output through an anonymous pipe.
 * start() fills a Child with the process, job and read end, whose destructor closes them on each
 * way out, exceptions included. run() then alternates between a short wait for the process and
 * drain(), so that the program never stays blocked on a full pipe while run() waits for it to end.
 */
#include "tunnel/process_runner.h"

#include <windows.h>

#include "base/win_text.h"
#include "base/windows_command_line.h"

namespace {

constexpr DWORD POLL_MS = 10;

// Moves what waits in the pipe into output; false once every writer has closed it.
bool drain(HANDLE pipe, std::string& output) {
    while (true) {
        DWORD waiting = 0;
        // Peeking first keeps the read from blocking: ReadFile is asked for no more than is
        // already there, so run() gets back to its deadline check.
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return false;
        if (waiting == 0) return true;
        std::string chunk(waiting, '\0');
        DWORD got = 0;
        if (!ReadFile(pipe, chunk.data(), waiting, &got, nullptr)) return false;
        output.append(chunk, 0, got);
    }
}

struct Child {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    HANDLE output = nullptr;
    // Closing the job handle does not kill what is in the job, since no kill-on-close limit is
    // set; processes left running after a normal end live on.
    ~Child() {
        for (HANDLE handle : {process, job, output}) {
            if (handle) CloseHandle(handle);
        }
    }
};

// Starts program with the command line, its output into one pipe, inside a job of its own.
void start(const std::string& program, const std::string& command_line, Child& child) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (!CreatePipe(&child.output, &write_end, &inherited, 0))
        throw ToolError(program + " could not start: " + win_error_text(GetLastError()));
    // Both ends were created inheritable. The child needs the write end only, so the read end is
    // taken out of inheritance.
    SetHandleInformation(child.output, HANDLE_FLAG_INHERIT, 0);
    HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    // CreateProcessW may write into its command line, so it needs a buffer of its own that can be
    // changed.
    std::wstring line = win_from_utf8(command_line);
    PROCESS_INFORMATION started{};
    const BOOL ok =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &started);
    // Saved at once, because the CloseHandle calls below may change the last error.
    const DWORD error = GetLastError();
    // While this copy of the write end stayed open, drain() could never see that every writer had
    // closed.
    CloseHandle(write_end);
    if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
    if (!ok) throw ToolError(program + " could not start: " + win_error_text(error));
    child.process = started.hProcess;
    child.job = CreateJobObjectW(nullptr, nullptr);
    // The program is still suspended here, so it cannot start a child before it is in the job; its
    // later children then join the job too.
    if (child.job) AssignProcessToJobObject(child.job, started.hProcess);
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
}

}  // namespace

ToolResult ProcessRunner::run(const std::string& program, const std::vector<std::string>& args,
                              int timeout_s) {
    Child child;
    start(program, windows_command_line(program, args), child);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_s) * 1000;
    ToolResult result;
    bool open = true;
    while (WaitForSingleObject(child.process, POLL_MS) == WAIT_TIMEOUT) {
        if (open) open = drain(child.output, result.output);
        if (GetTickCount64() < deadline) continue;
        if (child.job) TerminateJobObject(child.job, 1);
        // Ends the program itself when there is no job or it could not be put into one.
        TerminateProcess(child.process, 1);
        WaitForSingleObject(child.process, INFINITE);
        throw ToolError(program + " timed out");
    }
    // What the program wrote before it ended; a process it left running may hold the pipe open.
    if (open) drain(child.output, result.output);
    DWORD code = 0;
    GetExitCodeProcess(child.process, &code);
    result.exit_code = static_cast<int>(code);
    return result;
}
