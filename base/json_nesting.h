#pragma once

#include <cstddef>

// Follows the nesting of JSON text one byte at a time: whether the byte read last lies inside
// a string (escapes included) and how many arrays and objects are open around it. A closing
// bracket with nothing open is ignored; the text need not be valid JSON.
class JsonNesting {
  public:
    void take(char c);

    bool in_string() const { return in_string_; }
    std::size_t depth() const { return depth_; }

  private:
    bool in_string_ = false;
    bool escaped_ = false;
    std::size_t depth_ = 0;
};
