#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <cwchar>

#include "app/protocol_link.h"

namespace {

// Blanks every "kolra://" link in a command line: a quoted link up to its closing quote, any
// other up to the next blank. The line keeps its length, so the system's bookkeeping holds.
template <typename Char>
void blank_links(Char* text, size_t length, const Char* prefix) {
    size_t prefix_length = 0;
    while (prefix[prefix_length]) ++prefix_length;
    for (size_t i = 0; i + prefix_length <= length; ++i) {
        if (std::memcmp(text + i, prefix, prefix_length * sizeof(Char)) != 0) continue;
        const bool quoted = i > 0 && text[i - 1] == Char('"');
        size_t end = i;
        for (; end < length; ++end) {
            const Char c = text[end];
            if (c == Char(0) || c == Char('"')) break;
            if (!quoted && (c == Char(' ') || c == Char('\t'))) break;
            text[end] = Char(' ');
        }
        i = end;
    }
}

}  // namespace

// Other processes read the command line from the process environment block, not from argv;
// GetCommandLineW and GetCommandLineA hand out copies of their own that are blanked too.
void wipe_protocol_links(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::strncmp(argv[i], "kolra://", 8) == 0)
            std::memset(argv[i], 0, std::strlen(argv[i]));
    }
    UNICODE_STRING& line = NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters->CommandLine;
    if (line.Buffer) blank_links(line.Buffer, line.Length / sizeof(wchar_t), L"kolra://");
    if (wchar_t* wide = GetCommandLineW(); wide && wide != line.Buffer)
        blank_links(wide, std::wcslen(wide), L"kolra://");
    if (char* narrow = GetCommandLineA()) blank_links(narrow, std::strlen(narrow), "kolra://");
}
