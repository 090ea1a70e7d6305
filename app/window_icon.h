#pragma once

class QWidget;

// Makes the product icon the icon of window and of every window opened later: kolra.ico beside
// the executable, else klro_icon.ico in the temporary directory (written from the embedded icon
// when missing, used unchanged when present); on systems other than Windows the embedded logo,
// as klro_icon.png in the temporary directory. A failure prints "Icon error: {error}" and leaves
// the window without an icon.
void set_window_icon(QWidget& window);
