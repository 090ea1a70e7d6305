#include "app/palette.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<std::string_view, const char*>, 13> COLOURS{{
    {"bg", "#0f172a"},
    {"card", "#1e293b"},
    {"input", "#334155"},
    {"border", "#475569"},
    {"accent", "#3b82f6"},
    {"green", "#22c55e"},
    {"red", "#ef4444"},
    {"yellow", "#eab308"},
    {"text", "#f1f5f9"},
    {"dim", "#94a3b8"},
    {"hover", "#2d3a4f"},
    {"row", "#1e293b"},
    {"line", "#334155"},
}};

}  // namespace

QString Palette::operator[](std::string_view key) const {
    for (const auto& [name, colour] : COLOURS) {
        if (name == key) return QString::fromLatin1(colour);
    }
    return {};
}

QFont ui_font(int point_size, bool bold) {
    QFont font(QStringLiteral("Segoe UI"), point_size);
    // Where Segoe UI is not installed, a face with similar widths keeps the cut texts of the
    // exit-node rows readable.
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans")});
    font.setBold(bold);
    return font;
}
