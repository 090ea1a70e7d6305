#pragma once

#include <optional>
#include <string>
#include <vector>

// The client's own directory for the files of one user: the tunnel configurations, the debug log,
// the icon copies and the instance lock and socket. On Windows it is the per-user temporary
// directory. Elsewhere it is "kolra" in the user's runtime directory, found the same way whether
// or not XDG_RUNTIME_DIR is set, else "kolra-{uid}" in the temporary directory, so that the files
// of one user never meet another's and one user's starts always meet each other.

// Where the places are looked for, so that the choice can be exercised with folders of a test.
struct WorkDirPlaces {
    std::string runtime_env;  // XDG_RUNTIME_DIR, empty when unset
    std::string run_user;     // /run/user/{uid}, the runtime directory that logind makes
    std::string temp;         // the temporary directory
    unsigned uid = 0;
};

// How many names in the temporary directory are tried when another user holds the first.
inline constexpr int WORK_DIR_TEMP_NAMES = 8;

// The directories that may serve, best first: "kolra" in the first of runtime_env and run_user
// that is this user's private directory, then "{temp}/kolra-{uid}" and, should another user hold
// that name, "{temp}/kolra-{uid}-2" up to WORK_DIR_TEMP_NAMES names.
std::vector<std::string> work_dir_candidates(const WorkDirPlaces& places);

// The first candidate that is missing or a real directory of this user.
std::string choose_work_dir(const WorkDirPlaces& places);

// This process's places.
WorkDirPlaces system_work_dir_places();

// choose_work_dir of this process's places; on Windows the temporary directory. Makes nothing.
std::string work_dir();
// work_dir() joined with a file name.
std::string work_path(const std::string& name);

// Creates the work directory when missing (mode 0700) and makes it private, trying the next
// candidate when one is another user's. The directory, or nothing when none could be made.
std::optional<std::string> ensure_work_dir();
