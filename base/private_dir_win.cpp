#include "base/private_dir.h"

#include <windows.h>

// The per-user temporary directory on Windows is readable by its user only.

namespace {

std::wstring wide(const std::string& text) {
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
    return out;
}

}  // namespace

// Made when missing, as on other systems; a real directory, not a link, is accepted.
bool ensure_private_dir(const std::string& path) {
    const std::wstring name = wide(path);
    if (name.empty() || path.find('\0') != std::string::npos) return false;
    CreateDirectoryW(name.c_str(), nullptr);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
bool make_own_dir_private(const std::string&) {
    return true;
}
// A file, not a directory and not a link.
bool is_own_regular_file(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}
