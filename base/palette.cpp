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

QPalette Palette::qt_palette() const {
    const Palette& C = *this;
    QPalette p;
    p.setColor(QPalette::Window, C.color("bg"));
    p.setColor(QPalette::WindowText, C.color("text"));
    p.setColor(QPalette::Base, C.color("card"));
    p.setColor(QPalette::AlternateBase, C.color("row"));
    p.setColor(QPalette::Text, C.color("text"));
    p.setColor(QPalette::PlaceholderText, C.color("dim"));
    p.setColor(QPalette::Button, C.color("card"));
    p.setColor(QPalette::ButtonText, C.color("text"));
    p.setColor(QPalette::BrightText, C.color("text"));
    p.setColor(QPalette::Light, C.color("border"));
    p.setColor(QPalette::Midlight, C.color("input"));
    p.setColor(QPalette::Mid, C.color("border"));
    p.setColor(QPalette::Dark, C.color("line"));
    p.setColor(QPalette::Shadow, C.color("bg"));
    p.setColor(QPalette::Highlight, C.color("accent"));
    // bg keeps 4.88 : 1 on accent, white only 3.68 : 1.
    p.setColor(QPalette::HighlightedText, C.color("bg"));
    p.setColor(QPalette::Link, C.color("accent"));
    p.setColor(QPalette::ToolTipBase, C.color("card"));
    p.setColor(QPalette::ToolTipText, C.color("text"));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, C.color("dim"));
    return p;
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
