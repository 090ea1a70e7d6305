#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Paths are UTF-8 text throughout the program; on Windows the standard library would read a
// narrow path in the ANSI code page instead.

inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
