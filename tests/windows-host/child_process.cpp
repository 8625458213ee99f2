// Starting file_holder.exe with inherited pipe ends and reading its first line.
#include "tests/windows-host/child_process.h"

namespace orv::e2e {
namespace {

std::string holder_program() {
    char self[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string p(self, n);
    p.erase(p.find_last_of('\\') + 1);
    return p + "file_holder.exe";
}

} // namespace

HeldFile::HeldFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr, from_child = nullptr;
    if (!CreatePipe(&child_in, &to_child_, &inherit, 0)) return;
    if (!CreatePipe(&from_child, &child_out, &inherit, 0)) {
        CloseHandle(child_in);
        return;
    }
    // Only the child's ends are inherited.
    SetHandleInformation(to_child_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(from_child, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const std::string program = holder_program();
    std::string command = "\"" + program + "\" \"" + path + "\"";
    const BOOL started = CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process_);
    CloseHandle(child_in);
    CloseHandle(child_out);
    if (started) {
        char c = 0;
        DWORD got = 0;
        while (ReadFile(from_child, &c, 1, &got, nullptr) && got == 1 && c != '\n') status_ += c;
    }
    CloseHandle(from_child);
}

HeldFile::~HeldFile() { release(); }

int HeldFile::release() {
    if (to_child_ != nullptr) {
        CloseHandle(to_child_);
        to_child_ = nullptr;
    }
    if (process_.hProcess == nullptr) return -1;
    WaitForSingleObject(process_.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
    process_ = {};
    return static_cast<int>(code);
}

} // namespace orv::e2e
