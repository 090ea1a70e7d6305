#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// The user's preferences file, settings.json: one JSON object whose first four members are
// auto_start, minimize_to_tray, auto_connect and kill_switch; members of other names are kept
// and written back after them in the order in which they were read.

// The four keys with their defaults, in file order: auto_start false, minimize_to_tray true,
// auto_connect false, kill_switch false.
nlohmann::ordered_json default_settings();

// Reads a settings file: the defaults, with each member of the file's top-level object either
// replacing a default in its place or appended in file order. A missing or unreadable file, text
// that is not JSON or nests deeper than MAX_JSON_DEPTH, or a top level that is not an object
// yields the defaults. Text that is not valid UTF-8 (a file edited with a legacy code page) is
// read byte for byte as Latin-1, so such a file keeps its settings and its odd characters come
// back as \u escapes. Never throws.
nlohmann::ordered_json load_settings(const std::string& path);
// load_settings(settings_file()).
nlohmann::ordered_json load_settings();

// The file's text: two spaces of indent per level, "key": value, one member or element per line,
// [] and {} for empty containers, ASCII only (\u escapes with lower-case hex digits), no line
// break after the closing brace. Line breaks are CR LF when crlf is set, LF otherwise.
std::string dump_settings(const nlohmann::ordered_json& settings, bool crlf);

// Writes dump_settings(settings) to path through a temporary file in the same directory that then
// replaces the old file, so a write that breaks off leaves the previous file whole. Nothing on
// success, else why not ("No space left on device"). The directory is not created.
std::optional<std::string> write_settings(const nlohmann::ordered_json& settings,
                                          const std::string& path);
// write_settings, true on success.
bool save_settings(const nlohmann::ordered_json& settings, const std::string& path);
// Writes settings_file() with the platform's line ends (CR LF on Windows), making its directory
// when it is missing; nothing on success, else why not.
std::optional<std::string> save_settings(const nlohmann::ordered_json& settings);

// How a stored value counts as a yes/no: null, false, 0, 0.0, "", [] and {} are false, every
// other value is true.
bool setting_truth(const nlohmann::ordered_json& value);
