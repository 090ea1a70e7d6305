/*
 * Checks type and owner with lstat, which looks at a symbolic link itself and not at its target.
 */
#include "base/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr mode_t GROUP_OTHER = S_IRWXG | S_IRWXO;

bool own_dir(const std::string& path, struct stat& info) {
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace

bool ensure_private_dir(const std::string& path) {
    // EEXIST is no failure yet: what is there may be a file or a link, which make_own_dir_private
    // then refuses.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return make_own_dir_private(path);
}

bool make_own_dir_private(const std::string& path) {
    struct stat info {};
    if (!own_dir(path, info)) return false;
    if ((info.st_mode & GROUP_OTHER) == 0) return true;
    // Keeps only the owner's bits: 0755 becomes 0700, 0550 becomes 0500.
    return ::chmod(path.c_str(), info.st_mode & 0700) == 0;
}

bool is_own_regular_file(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}
