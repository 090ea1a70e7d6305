#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <array>
#include <string_view>

// The client's 13 colours, by the role they play. Every widget takes its colours from here.
enum class Role {
    bg,
    card,
    input,
    border,
    accent,
    green,
    red,
    yellow,
    text,
    dim,
    hover,
    row,
    line
};

inline constexpr std::array<std::string_view, 13> ROLE_NAMES{
    "bg",     "card", "input", "border", "accent", "green", "red",
    "yellow", "text", "dim",   "hover",  "row",    "line"};

// A role, also written by its name ("dim"); a name that is no role does not compile.
class ColourRole {
  public:
    constexpr ColourRole(Role role) : role_(role) {}
    consteval ColourRole(const char* name) : role_(named(name)) {}
    constexpr Role role() const { return role_; }
    constexpr std::string_view name() const { return ROLE_NAMES[static_cast<size_t>(role_)]; }
    constexpr bool operator==(const ColourRole&) const = default;

  private:
    static consteval Role named(std::string_view name) {
        for (size_t i = 0; i < ROLE_NAMES.size(); ++i) {
            if (ROLE_NAMES[i] == name) return static_cast<Role>(i);
        }
        throw "not a palette role";
    }
    Role role_;
};

class Palette {
  public:
    // The colour text ("#0f172a") of a role.
    QString operator[](ColourRole role) const;
    QColor color(ColourRole role) const { return QColor((*this)[role]); }
    // Qt's palette in these colours: bg windows, text on card bases and buttons, accent
    // highlights, dim disabled text. The one palette of every widget that Qt colours itself.
    QPalette qt_palette() const;
};

// Colours outside the palette.
inline constexpr const char* WHITE = "#fff";
inline constexpr const char* PRESSED_ACCENT = "#2563eb";

// "Segoe UI" at a point size, bold where asked, with its stand-ins and emoji faces.
QFont ui_font(int point_size, bool bold = false);
