#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <string_view>

// The client's 13 named colours. Every widget takes its colours from here by key.
class Palette {
  public:
    // The colour text ("#0f172a") of a key; an unknown key is a programming error and yields
    // an empty string.
    QString operator[](std::string_view key) const;
    QColor color(std::string_view key) const { return QColor((*this)[key]); }
};

// Colours outside the palette.
inline constexpr const char* WHITE = "#fff";
inline constexpr const char* PRESSED_ACCENT = "#2563eb";

// "Segoe UI" at a point size, bold where asked.
QFont ui_font(int point_size, bool bold = false);
