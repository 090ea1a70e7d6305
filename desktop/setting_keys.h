#pragma once

#include <nlohmann/json.hpp>

#include <array>

#include "base/paths.h"

// The user's preferences, declared once: each with its key in settings.json, its default (all are
// yes/no) and the text of its box in the settings dialog, in file and dialog order. Start at logon
// says when it starts in the words of the system it runs on.
enum class Setting { AutoStart, MinimizeToTray, AutoConnect, KillSwitch };

struct SettingEntry {
    Setting setting;
    const char* key;
    bool fallback;
    const char* label;
};

inline constexpr std::array<SettingEntry, 4> SETTINGS{{
    {Setting::AutoStart, "auto_start", false,
     IS_WINDOWS ? "Start Kolra when Windows starts" : "Start Kolra when I log in"},
    {Setting::MinimizeToTray, "minimize_to_tray", true, "Minimize to system tray on close"},
    {Setting::AutoConnect, "auto_connect", false, "Auto-connect on launch"},
    {Setting::KillSwitch, "kill_switch", false, "Kill switch (block traffic when VPN disconnects)"},
}};

constexpr const SettingEntry& entry_of(Setting setting) {
    return SETTINGS[static_cast<size_t>(setting)];
}

// The setting's truth in settings (setting_truth); an absent key takes its default.
bool setting_on(const nlohmann::ordered_json& settings, Setting setting);
