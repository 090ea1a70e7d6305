#pragma once

#include <string>

// Directories and files in a temporary directory that the client trusts with a private
// key or runs a tool on. On Windows the per-user temporary directory is private already and
// these checks accept everything.

// Creates path (its parent must exist) with mode 0700 when it is missing. True when path is
// then a real directory (not a symbolic link) owned by the effective user; group and other
// access to it are taken away.
bool ensure_private_dir(const std::string& path);

// True when path is an existing real directory owned by the effective user; group and other
// access to it are taken away. Creates nothing.
bool make_own_dir_private(const std::string& path);

// True when path is a regular file (not a symbolic link) owned by the effective user.
bool is_own_regular_file(const std::string& path);
