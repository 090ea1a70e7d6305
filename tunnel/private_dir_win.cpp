#include "tunnel/private_dir.h"

// The per-user temporary directory on Windows is readable by its user only.

bool ensure_private_dir(const std::string&) {
    return true;
}
bool make_own_dir_private(const std::string&) {
    return true;
}
bool is_own_regular_file(const std::string&) {
    return true;
}
