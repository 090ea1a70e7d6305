#pragma once

#include <optional>
#include <string>

// Windows: the service's places.

// "Data" beside the service's program: the configuration files of its tunnels (they hold
// private keys), which are also its record of them, the downloaded installer and the log. Made
// when missing. Its owner becomes the Administrators group and its access list, not inherited,
// admits LocalSystem and the Administrators alone, also over a directory that was there before; a
// link in its place is refused. The directory, or nothing with why in error.
std::optional<std::string> make_service_dir(std::string& error);

// Whether the file at path (UTF-8) exists.
bool file_exists(const std::string& path);
