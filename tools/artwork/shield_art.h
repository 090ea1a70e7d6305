#pragma once

#include <QImage>

// The Kolra shield mark: a teal shield with a lighter inner face and a dark keyhole, on a
// transparent ground. The mark is drawn as vectors at the requested size, centred and scaled to
// fit the shorter side, so every size is sharp rather than resampled.
QImage draw_shield(int width, int height);
