#pragma once

#include <QImage>

#include <optional>
#include <string>

// The 64 x 64 RGBA tray image for a connection state: the program's icon (kolra.ico beside the
// executable), in full colour when connected and grey and darkened when not, or a drawn shield
// when the icon cannot be used. Absent when the image formats it needs (ico, png) are missing.
// Each state's image is built once per run and cached; callable from any thread.
std::optional<QImage> create_tray_icon_image(bool connected = false);

// The same, taking the icon from ico_path. It shares the one cache with the function above.
std::optional<QImage> create_tray_icon_image(bool connected, const std::string& ico_path);
