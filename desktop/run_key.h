#pragma once

#include <optional>
#include <string>

// Values of the current user's Run key, HKCU\Software\Microsoft\Windows\CurrentVersion\Run. The
// key is opened, never created. Errors come back as the system's message text (UTF-8).

// True when the value exists, whatever its type; false on any failure.
bool run_key_has_value(const std::wstring& name);

// Sets a REG_SZ value; an error text on failure.
std::optional<std::string> run_key_set_value(const std::wstring& name, const std::wstring& data);

// Deletes a value; a value that does not exist is no failure. An error text on failure.
std::optional<std::string> run_key_delete_value(const std::wstring& name);

// Full path of the running executable.
std::wstring own_executable_path();
