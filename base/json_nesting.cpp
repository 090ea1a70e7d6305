/*
 * Keeps its state between bytes, so the text may arrive in pieces cut anywhere, even inside an
 * escape.
 */
#include "base/json_nesting.h"

void JsonNesting::take(char c) {
    if (in_string_) {
        if (escaped_)
            escaped_ = false;
        else if (c == '\\')
            escaped_ = true;
        else if (c == '"')
            in_string_ = false;
    } else if (c == '"') {
        in_string_ = true;
    } else if (c == '[' || c == '{') {
        ++depth_;
    } else if ((c == ']' || c == '}') && depth_ > 0) {
        --depth_;
    }
}
