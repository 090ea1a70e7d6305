#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

// HTTP header fields as the client sends and reads them.

// True when a and b name the same field: field names compare without regard to case.
inline bool same_field_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// False for text with a line break or NUL, which would end a field early and smuggle further
// lines into the request.
inline bool is_field_text(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}
