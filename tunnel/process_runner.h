#pragma once

#include <string>
#include <vector>

#include "tunnel/tool_env.h"

// Windows: a ToolRunner on the system's own process calls, for a program without Qt (the
// tunnel service). The program (a full path, or a bare name found as the system finds it) gets
// its arguments quoted as the C runtime reads them back, no console window, nothing on standard
// input and one pipe for standard output and error; it and what it starts are killed at the
// time-out. Safe to use from several threads at once.
class ProcessRunner : public ToolRunner {
  public:
    ToolResult run(const std::string& program, const std::vector<std::string>& args,
                   int timeout_s) override;
};
