#pragma once

#include "tunnel/tool_env.h"

// Runs tools as child processes: the program is started directly with its argument list (no
// shell), standard input is empty, standard output and standard error are read as one stream.
// A program given by bare name is looked up through PATH.
class QProcessRunner : public ToolRunner {
  public:
    ToolResult run(const std::string& program, const std::vector<std::string>& args,
                   int timeout_s) override;
};
