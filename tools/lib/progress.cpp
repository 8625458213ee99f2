// The progress line on a terminal.
#include "tools/lib/progress.h"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tools/lib/text_forms.h"

namespace orv::tools {
namespace {

constexpr int64_t file_steps = 200;
constexpr int64_t byte_steps = 1000;

std::string mib_text(int64_t bytes) { return formatted("%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0)); }

} // namespace

bool stderr_is_terminal() noexcept {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

ProgressLine::ProgressLine(std::string_view command, size_t files, int64_t bytes)
    : command_(command), files_(files), bytes_(bytes), shown_(stderr_is_terminal() && (files > 1 || bytes > 0)) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::step(size_t files_done, int64_t bytes_done) {
    if (!shown_) return;
    const int64_t file_tick = files_ > 0 ? static_cast<int64_t>(files_done) * file_steps / static_cast<int64_t>(files_) : 0;
    const int64_t byte_tick = bytes_ > 0 ? std::clamp<int64_t>(bytes_done, 0, bytes_) / std::max<int64_t>(bytes_ / byte_steps, 1) : 0;
    if (drawn_width_ > 0 && file_tick == file_tick_ && byte_tick == byte_tick_) return;
    file_tick_ = file_tick;
    byte_tick_ = byte_tick;
    draw(files_done, bytes_done);
}

void ProgressLine::draw(size_t files_done, int64_t bytes_done) {
    std::string line = "eh4 " + command_ + ": " + std::to_string(files_done) + " of " + std::to_string(files_) + " files";
    if (bytes_ >= 0) line += ", " + mib_text(std::clamp<int64_t>(bytes_done, 0, bytes_)) + " of " + mib_text(bytes_) + " MiB";
    if (drawn_width_ > 0 && line == drawn_) return;
    drawn_ = line;
    // Over a longer line drawn before, blanks to its end.
    const size_t width = line.size();
    if (width < drawn_width_) line.append(drawn_width_ - width, ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    drawn_width_ = std::max(width, drawn_width_);
}

void ProgressLine::clear() {
    if (drawn_width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn_width_), "");
    std::fflush(stderr);
    drawn_width_ = 0;
}

} // namespace orv::tools
