#pragma once

#include <QByteArray>
#include <QString>

// What a later start sends over the instance socket, and what the first answers.

// A link longer than this is not one the client makes sense of.
inline constexpr qint64 kMaxMessage = 16 * 1024;
// A later start that connected has this long to send its line.
inline constexpr int kReadWindowMs = 5000;

inline const QByteArray kAck = "ok\n";

// A message the first start acts on: a kolra:// link, or nothing for "show the window".
inline bool is_instance_message(const QString& text) {
    return text.isEmpty() || text.startsWith("kolra://");
}
