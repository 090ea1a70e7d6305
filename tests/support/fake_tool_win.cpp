// A recording fake tool for the Windows build, copied under the name of the tool it stands in for
// (wireguard.exe, net.exe, an installer, ...). Each call appends one line to the file named by
// FAKE_TOOL_RECORD: the name it was called by and each argument in brackets, the same line as the
// POSIX shell fakes write. The same line, after the time in milliseconds since the epoch, goes to
// FAKE_TOOL_RECORD.times. FAKE_TOOL_MODE chooses what it does next: "fail" prints to both streams
// and exits 3, "hang" writes its pid to FAKE_TOOL_RECORD.pid and sleeps a minute, "crash" ends as
// by an access violation, "root" and "echo" print what wg-quick prints without root or on a bad
// line and exit 1, "exit:N" exits N; anything else prints "tool ran" and exits 0, or instead the
// content of "{name}.out" (the called name without ".exe") when that file lies beside the record.
// A fake that a Windows service starts does not get the test's environment: without
// FAKE_TOOL_RECORD in its environment it reads NAME=VALUE lines from "fake_tool.env" beside
// itself. With FAKE_TOOL_SERVICES=1, wireguard.exe does what the real one does to the service
// manager: /installtunnelservice DIR\NAME.conf creates the service WireGuardTunnel$NAME (never
// started), /uninstalltunnelservice NAME deletes it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string called_name(const char* argv0) {
    const std::string path = argv0;
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void put(const std::string& file, const std::string& line, const char* how = "ab") {
    if (file.empty()) return;
    if (FILE* out = std::fopen(file.c_str(), how)) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fclose(out);
    }
}

void record(int argc, char** argv) {
    std::string line = called_name(argv[0]);
    for (int i = 1; i < argc; ++i) line += std::string(" [") + argv[i] + "]";
    line += "\n";
    const std::string file = env("FAKE_TOOL_RECORD");
    put(file, line);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    put(file.empty() ? file : file + ".times", std::to_string(ms) + " " + line);
}

void say(FILE* stream, const char* text) {
    std::fputs(text, stream);
    std::fflush(stream);
}

std::string own_dir() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string program(path, length);
    return program.substr(0, program.find_last_of("\\/") + 1);
}

// The settings of fake_tool.env beside the fake, for a fake without the test's environment.
void read_settings_file() {
    if (!env("FAKE_TOOL_RECORD").empty()) return;
    FILE* file = std::fopen((own_dir() + "fake_tool.env").c_str(), "rb");
    if (!file) return;
    char line[4096];
    while (std::fgets(line, sizeof line, file)) {
        std::string setting = line;
        while (!setting.empty() && (setting.back() == '\n' || setting.back() == '\r'))
            setting.pop_back();
        if (setting.find('=') != std::string::npos) _putenv(setting.c_str());
    }
    std::fclose(file);
}

// The canned output of the tool called name, or "tool ran".
std::string output_of(const std::string& name) {
    const std::string record = env("FAKE_TOOL_RECORD");
    const std::string base = name.size() > 4 && name.substr(name.size() - 4) == ".exe"
                                 ? name.substr(0, name.size() - 4)
                                 : name;
    const size_t slash = record.find_last_of("\\/");
    const std::string file = record.substr(0, slash == std::string::npos ? 0 : slash + 1) + base;
    FILE* canned = record.empty() ? nullptr : std::fopen((file + ".out").c_str(), "rb");
    if (!canned) return "tool ran\n";
    std::string text;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, canned)) > 0) text.append(chunk, got);
    std::fclose(canned);
    return text;
}

// The tunnel service of WireGuard's tunnel NAME, created or deleted as wireguard.exe would.
void change_tunnel_service(const std::string& verb, const std::string& argument) {
    const size_t slash = argument.find_last_of("\\/");
    std::string name = slash == std::string::npos ? argument : argument.substr(slash + 1);
    if (name.size() > 5 && name.substr(name.size() - 5) == ".conf") name.resize(name.size() - 5);
    const std::string service = "WireGuardTunnel$" + name;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return;
    if (verb == "/installtunnelservice") {
        char self[MAX_PATH];
        const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
        const std::string binary = "\"" + std::string(self, length) + "\"";
        SC_HANDLE made =
            CreateServiceA(manager, service.c_str(), service.c_str(), SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (made) CloseServiceHandle(made);
    } else if (verb == "/uninstalltunnelservice") {
        if (SC_HANDLE found = OpenServiceA(manager, service.c_str(), DELETE)) {
            DeleteService(found);
            CloseServiceHandle(found);
        }
    }
    CloseServiceHandle(manager);
}

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    read_settings_file();
    record(argc, argv);
    const std::string mode = env("FAKE_TOOL_MODE");
    if (mode == "fail") {
        say(stdout, "Warning: config is world accessible\n");
        say(stderr, "RTNETLINK answers: Operation not permitted\n");
        return 3;
    }
    if (mode == "hang") {
        const std::string file = env("FAKE_TOOL_RECORD");
        if (!file.empty()) put(file + ".pid", std::to_string(GetCurrentProcessId()) + "\n", "wb");
        Sleep(60000);
        return 0;
    }
    if (mode == "root") {
        say(stdout, "wg-quick must be run as root\n");
        return 1;
    }
    if (mode == "echo") {
        say(stdout, "Warning: config is world accessible\n");
        say(stdout,
            "Line unrecognized: `PrivateKey=yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk='\n");
        return 1;
    }
    if (mode == "crash") TerminateProcess(GetCurrentProcess(), 0xC0000005);
    if (mode.rfind("exit:", 0) == 0) return std::atoi(mode.c_str() + 5);
    if (env("FAKE_TOOL_SERVICES") == "1" && called_name(argv[0]) == "wireguard.exe" && argc == 3)
        change_tunnel_service(argv[1], argv[2]);
    say(stdout, output_of(called_name(argv[0])).c_str());
    return 0;
}
