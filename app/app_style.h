#pragma once

class Palette;

// Kolra's look for everything the screens do not colour themselves: message boxes, menus (the
// tray's too), tooltips and scroll bars on the palette's dark colours, and check boxes whose
// outline keeps 3 : 1 against any of the palette's backgrounds. Applied once per process; later
// calls change nothing.
void apply_application_style(const Palette& C);
