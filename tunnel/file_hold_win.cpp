/*
 * Opens the file with read sharing alone and ties the handle to a shared_ptr, whose deleter closes
 * it when the last copy goes.
 */
#include "tunnel/file_hold.h"

#include <windows.h>

#include <stdexcept>

#include "base/win_text.h"

namespace {

std::wstring wide(const std::string& text) {
    // The first call only measures; the explicit size means that no terminating null is counted.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

}  // namespace

std::shared_ptr<void> hold_file_unchanged(const std::string& file) {
    // Others may read and run the file, never write, rename or delete it.
    HANDLE handle = CreateFileW(wide(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Also reached when another process already has the file open for writing.
    if (handle == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot hold " + file + ": " + win_error_text(GetLastError()));
    }
    return std::shared_ptr<void>(handle, [](void* held) { CloseHandle(held); });
}
