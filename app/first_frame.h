#pragma once

#include <functional>

class QWidget;

// Runs then at the turn of the event loop after window's first paint: the window's children
// paint and the frame goes to the screen in the same pass. Nothing runs if the window goes first.
void after_first_frame(QWidget* window, std::function<void()> then);

// Runs then once: after window's first frame as after_first_frame does, or after at_latest_ms
// when no frame has come by then (a window that is never painted), unless the window has gone.
void after_first_frame_or_timeout(QWidget* window, int at_latest_ms, std::function<void()> then);

// Once window has painted its first frame, writes "first-frame NS" to stderr: the steady clock
// (CLOCK_MONOTONIC on Linux) in nanoseconds, for a benchmark that compares it with the moment it
// launched the program.
void report_first_frame(QWidget* window);
