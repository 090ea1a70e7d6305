#include <stdexcept>

#include "tunnel/tunnel_name_rule.h"
#include "tunnel/wg_tools.h"

#ifdef _WIN32
#include "tunnel/owner_only_file.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#endif

namespace {

#ifdef _WIN32
constexpr char SEPARATOR = '\\';
#else
constexpr char SEPARATOR = '/';
#endif

// A NUL would cut the path short inside the system call, so it is refused like a separator.
const std::string FORBIDDEN_IN_NAME("/\\:\0", 4);

bool is_plain_name(const std::string& id) {
    if (id.empty()) return false;
    if (id.find_first_not_of('.') == std::string::npos) return false;
    return id.find_first_of(FORBIDDEN_IN_NAME) == std::string::npos;
}

#ifdef _WIN32

// The file is created with an access list of its own that gives the process's user full access
// and the WireGuard tunnel service read access, never with the list of the directory, and is
// renamed over an existing file of the same name.
void write_private_file(const std::string& path, const std::string& content) {
    if (const auto error = write_owner_only_file(path, content)) {
        throw std::runtime_error("cannot write " + path + ": " + *error);
    }
}

#else

std::runtime_error system_failure(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

std::string random_suffix() {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    std::uniform_int_distribution<int> pick(0, sizeof digits - 2);
    std::string suffix;
    for (int i = 0; i < 12; ++i) suffix += digits[pick(random)];
    return suffix;
}

// Creates a fresh owner-only file beside path; never opens an existing one.
int create_private_temp(const std::string& path, std::string& temp_path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path = path + ".tmp-" + random_suffix();
        const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

void write_all(int fd, const std::string& content, const std::string& path) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw system_failure("cannot write", path);
        done += static_cast<size_t>(n);
    }
}

// Writes the whole content into a uniquely named 0600 file in the target's directory, flushes it
// to disk and renames it over path, so the target is never readable by others, not even while an
// existing file is being replaced.
void write_private_file(const std::string& path, const std::string& content) {
    std::string temp_path;
    const int fd = create_private_temp(path, temp_path);
    if (fd < 0) throw system_failure("cannot create", path);
    try {
        if (::fchmod(fd, 0600) != 0) throw system_failure("cannot restrict", temp_path);
        write_all(fd, content, temp_path);
        if (::fsync(fd) != 0) throw system_failure("cannot flush", temp_path);
    } catch (...) {
        ::close(fd);
        ::unlink(temp_path.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        const auto failure = system_failure("cannot close", temp_path);
        ::unlink(temp_path.c_str());
        throw failure;
    }
    if (::rename(temp_path.c_str(), path.c_str()) != 0) {
        const auto failure = system_failure("cannot replace", path);
        ::unlink(temp_path.c_str());
        throw failure;
    }
}

#endif

}  // namespace

std::string write_tunnel_config(const std::string& config_dir, const std::string& provider_id,
                                const std::string& wg_config) {
    if (!is_plain_name(provider_id)) {
        throw std::runtime_error("refused provider id as file name: \"" + provider_id + "\"");
    }
    const std::string path = config_dir + SEPARATOR + tunnel_name_for(provider_id) + ".conf";
    write_private_file(path, wg_config);
    return path;
}
