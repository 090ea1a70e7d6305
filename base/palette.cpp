#include "base/palette.h"

#include <array>

namespace {

// In the order of Role.
constexpr std::array<const char*, 13> COLOURS{
    "#0f172a", "#1e293b", "#334155", "#475569", "#3b82f6", "#22c55e", "#ef4444",
    "#eab308", "#f1f5f9", "#94a3b8", "#2d3a4f", "#1e293b", "#334155",
};

}  // namespace

QString Palette::operator[](ColourRole role) const {
    return QString::fromLatin1(COLOURS[static_cast<size_t>(role.role())]);
}

QFont ui_font(int point_size, bool bold) {
    QFont font(QStringLiteral("Segoe UI"), point_size);
    // Where Segoe UI is not installed (Linux, Wine), a face with similar widths keeps the cut
    // texts of the exit-node rows readable: Liberation Sans, which Wine takes from the host, else
    // Tahoma, which Windows and Wine's own fonts both have. Windows draws the emoji and symbols
    // from its emoji and symbol faces.
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Tahoma"), QStringLiteral("Segoe UI Emoji"),
                      QStringLiteral("Segoe UI Symbol")});
    font.setBold(bold);
    return font;
}
