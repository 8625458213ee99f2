// file_holder PATH: opens PATH for reading and writing with no sharing, writes "held\n" (or
// "failed <error>\n" and exits 1) to stdout, and keeps the handle until stdin reaches its end.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    auto say = [out](const std::string& text) {
        DWORD written = 0;
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    };
    if (argc != 2) {
        say("usage: file_holder PATH\n");
        return 2;
    }
    const HANDLE held = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        say("failed " + std::to_string(GetLastError()) + "\n");
        return 1;
    }
    say("held\n");
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got != 0) {
    }
    CloseHandle(held);
    return 0;
}
