#pragma once

#include <QColor>

// Contrast of colours as the Web Content Accessibility Guidelines 2 measure it. Body text needs
// at least 4.5 : 1 against its background, the marks of controls at least 3 : 1.

inline constexpr double TEXT_CONTRAST = 4.5;
inline constexpr double MARK_CONTRAST = 3.0;

// Relative luminance of an sRGB colour: 0 for black, 1 for white.
double relative_luminance(const QColor& colour);

// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double contrast_ratio(const QColor& a, const QColor& b);
