/*
 * Picks the directory for one user's files from an ordered list of candidates. The list is built
 * from the environment, the user id and the temporary directory; work_dir only looks for the first
 * usable entry, while ensure_work_dir walks the same list and makes one ready. On Windows both
 * return the temporary directory at once.
 */
#include "base/work_dir.h"

#include <QDir>

#include "base/paths.h"
#include "base/private_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

#ifndef _WIN32
// An absolute path to a real directory of uid that nobody else may enter.
bool is_private_dir_of(const std::string& path, unsigned uid) {
    // lstat does not follow a symbolic link, so a link to a directory fails S_ISDIR. Mode 0700
    // leaves nothing under the mask 077 and passes; 0750 leaves 050 and fails.
    struct stat info {};
    return !path.empty() && path.front() == '/' && ::lstat(path.c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0;
}

// Missing, or a real directory of uid (its mode is put right when it is made private).
bool usable(const std::string& path, unsigned uid) {
    struct stat info {};
    // Only a missing entry can still be created; another error, such as a forbidden parent, rules
    // the path out.
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    return S_ISDIR(info.st_mode) && info.st_uid == uid;
}
#endif

std::string joined(const std::string& dir, const std::string& name) {
    return QDir(QString::fromStdString(dir)).filePath(QString::fromStdString(name)).toStdString();
}

}  // namespace

std::vector<std::string> work_dir_candidates(const WorkDirPlaces& places) {
    std::vector<std::string> candidates;
#ifndef _WIN32
    for (const std::string& runtime : {places.runtime_env, places.run_user}) {
        if (is_private_dir_of(runtime, places.uid)) {
            candidates.push_back(joined(runtime, "kolra"));
            break;
        }
    }
#endif
    const std::string first = "kolra-" + std::to_string(places.uid);
    candidates.push_back(joined(places.temp, first));
    // Counting starts at 2 because the name without a number is the first: a limit of 8 gives that
    // one and -2 to -8.
    for (int n = 2; n <= WORK_DIR_TEMP_NAMES; ++n) {
        candidates.push_back(joined(places.temp, first + "-" + std::to_string(n)));
    }
    return candidates;
}

std::string choose_work_dir(const WorkDirPlaces& places) {
    const std::vector<std::string> candidates = work_dir_candidates(places);
#ifndef _WIN32
    for (const std::string& candidate : candidates) {
        if (usable(candidate, places.uid)) return candidate;
    }
#endif
    // The list is never empty, as the temporary names are added in any case. With no usable
    // candidate the first one is returned.
    return candidates.front();
}

WorkDirPlaces system_work_dir_places() {
    WorkDirPlaces places;
    places.runtime_env = qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString();
    places.temp = temp_dir();
#ifndef _WIN32
    places.uid = ::getuid();
    places.run_user = "/run/user/" + std::to_string(places.uid);
#endif
    return places;
}

std::string work_dir() {
    if (IS_WINDOWS) return temp_dir();
    return choose_work_dir(system_work_dir_places());
}

std::string work_path(const std::string& name) {
    return joined(work_dir(), name);
}

std::optional<std::string> ensure_work_dir() {
    if (IS_WINDOWS) return temp_dir();
    const WorkDirPlaces places = system_work_dir_places();
    // Goes by the result of ensure_private_dir rather than by a check beforehand, so a candidate
    // that cannot be made private leads on to the next.
    for (const std::string& candidate : work_dir_candidates(places)) {
        if (ensure_private_dir(candidate)) return candidate;
    }
    return std::nullopt;
}
