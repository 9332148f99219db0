// The server's command line. The service takes its settings from the
// environment; the only arguments are --help (-h) and --version.
#pragma once

#include <optional>
#include <string>

namespace vell::config {

// The help text: usage, then every environment variable of the Config table
// with its default, then the files read.
std::string server_help();

// Handles the arguments after the program name. Returns the exit status when
// the program should stop (0 after --help or --version, 2 after an unknown
// argument, with the help on standard error), or nothing to start serving.
std::optional<int> server_command_line(int argc, char** argv);

}  // namespace vell::config
