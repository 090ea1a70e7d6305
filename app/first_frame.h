#pragma once

class QWidget;

// Once window has painted its first frame, writes "first-frame NS" to stderr: the steady clock
// (CLOCK_MONOTONIC on Linux) in nanoseconds, for a benchmark that compares it with the moment it
// launched the program.
void report_first_frame(QWidget* window);
