#pragma once

#include <string>
#include <vector>

// Windows command lines: a program receives one text and splits it into arguments itself, as
// CommandLineToArgvW and the C runtime do. Text quoted here comes back unchanged from either.

// One argument as it stands in a command line: as it is when it is not empty and holds no
// blank, tab, line feed, vertical tab or double quote; otherwise in double quotes, with each
// double quote escaped by a backslash and the backslashes before it, or before the closing
// quote, doubled. UTF-8 in and out.
std::string windows_quoted_argument(const std::string& argument);

// The arguments quoted and joined by blanks: the parameters of ShellExecute. Empty for none.
std::string windows_arguments_line(const std::vector<std::string>& arguments);

// The program's quoted path followed by its quoted arguments: the command line of CreateProcess.
std::string windows_command_line(const std::string& program,
                                 const std::vector<std::string>& arguments);
