#pragma once

#include <optional>
#include <string>

// Windows: writes content to the file at path (UTF-8) so that, from the moment the file exists,
// the user the process runs as (the user of its token, not the Administrators group that owns an
// elevated process's new files) is its owner with full access, LocalSystem (the WireGuard tunnel
// service, which reads the file) may only read it, and nobody else may open it; no access is
// inherited from the directory. The bytes go into a new, uniquely named file beside path, are
// flushed to disk and the file is renamed over path, replacing a file of that name. Returns nullopt
// on success, else "[WinError <code>] <system message>"; no temporary file is left behind then.
std::optional<std::string> write_owner_only_file(const std::string& path,
                                                 const std::string& content);
