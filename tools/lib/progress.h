// A progress line for long work: on stderr, and only where stderr is a terminal, so that a
// pipe, a file or a log gets none of it. Drawn over itself with a carriage return, at most about
// 200 times for the files and 1000 times for the bytes, and taken away when the work is done.
//   eh4 survey: 120 of 3000 files
//   eh4 mth5: 12 of 200 files, 35.2 of 410.0 MiB
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::tools {

// Whether the process's stderr is a terminal (a console on Windows).
[[nodiscard]] bool stderr_is_terminal() noexcept;

class ProgressLine {
public:
    // For `files` files of `bytes` bytes in all (-1: files alone) of the command `command`
    // ("survey"). Drawn when stderr is a terminal and there is more than one file or any byte.
    ProgressLine(std::string_view command, size_t files, int64_t bytes = -1);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The files and bytes done so far; drawn when either has moved on by a step.
    void step(size_t files_done, int64_t bytes_done = 0);
    // Takes the line away, so that a message can be printed on a line of its own; the next
    // step draws it again.
    void clear();

private:
    void draw(size_t files_done, int64_t bytes_done);

    std::string command_;
    size_t files_ = 0;
    int64_t bytes_ = -1;
    bool shown_ = false;
    size_t drawn_width_ = 0;                 // characters on the terminal now; 0: none
    std::string drawn_;                      // the line they show
    int64_t file_tick_ = -1, byte_tick_ = -1; // the steps last drawn
};

} // namespace orv::tools
