// The eh4 commands. Each takes the words after its name and returns the process exit code
// (exit_ok, exit_usage, exit_bad_file); every failure has printed one line on stderr.
#pragma once

#include <span>

namespace orv::eh4_tool {

int run_info(std::span<char* const> args);
int run_gen(std::span<char* const> args);
int run_plot(std::span<char* const> args);
int run_export(std::span<char* const> args);
int run_survey(std::span<char* const> args);
int run_mth5(std::span<char* const> args);
int run_tf(std::span<char* const> args);

} // namespace orv::eh4_tool
