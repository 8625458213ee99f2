// A file held by another process: file_holder.exe (next to the test program) started with
// pipes for its stdin and stdout; it holds the file until the pipe to its stdin is closed.
#pragma once

#include <windows.h>

#include <string>

namespace orv::e2e {

class HeldFile {
public:
    // Starts the holder on `path` and waits for its first line.
    explicit HeldFile(const std::string& path);
    ~HeldFile(); // release()
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // The holder's first line without its newline: "held", "failed <error>", or "" when it did
    // not start.
    [[nodiscard]] const std::string& status() const noexcept { return status_; }
    // Closes the holder's stdin and waits for it to end. -> its exit code, -1 if it never ran.
    int release();

private:
    PROCESS_INFORMATION process_{};
    HANDLE to_child_ = nullptr;
    std::string status_;
};

} // namespace orv::e2e
