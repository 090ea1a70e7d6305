#pragma once

#include <QString>

// Brings a settings file over from where an earlier version kept it (on Linux ~/Kolra, before
// the settings moved to ~/.config/Kolra). The file at from moves to to only while nothing is at
// to, so a file already there is never replaced and both stay as they are; a move that fails
// leaves from where it was, to be tried again at the next start. The old folder goes once it is
// empty. Each outcome but "nothing at from" writes one log line.
void move_old_settings(const QString& from, const QString& to);
