#pragma once

#include <string>

// Text helpers shared by the Windows-only files.

// UTF-16 to UTF-8.
std::string win_to_utf8(const std::wstring& text);
// UTF-8 to UTF-16.
std::wstring win_from_utf8(const std::string& text);

// "[WinError <code>] <system message>", the message without its trailing line break.
std::string win_error_text(unsigned long code);
