// What a Windows host does around each call into the plug-in, as hosts built by other
// compilers and frameworks do. The floating-point state it calls with is chosen per run with
// the environment variable ORV_HOST_FPU:
//   (unset or empty)  the state the test program has (mingw-w64: x87 0x037F, MXCSR 0x1F80)
//   delphi            x87 0x1332 and MXCSR 0x1900: invalid, zero-divide and overflow unmasked
//   x87-24bit         x87 precision cut to 24 bits (0x007F), as Direct3D sets it
//   toward-zero, up, down
//                     x87 and MXCSR rounding toward zero, up or down
//   MODE+ftz-daz      any of these with MXCSR flush-to-zero and denormals-are-zero
// A mode also leaves the precision flag set in both units, so that the plug-in has flags of
// the host's to give back. Whatever the mode, the host checks after every call into the
// plug-in, and inside each of its services and callbacks, that the x87 control word, MXCSR
// (flags included), the current directory and the error mode are the ones it left, that no x87
// exception it unmasks is pending unless it was before, and that its services are called on
// the thread that called the plug-in. The test's own code runs
// in the test's own state: the mode is in force only while the plug-in's code runs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace orv::e2e {

struct FpuMode {
    std::string name;          // as given in ORV_HOST_FPU; "" for the test's own state
    bool sets_state = false;   // false: the calls run in the test's own state
    uint16_t x87_control = 0;  // as loaded (bit 6 reads back as 1)
    uint32_t mxcsr = 0;        // control bits; the precision flag is added
};

// The mode of this run, read once from ORV_HOST_FPU; a name it does not know ends the process.
[[nodiscard]] const FpuMode& host_fpu_mode();

// The x87 and MXCSR state a host sees.
struct FpuState {
    uint16_t x87_control = 0;
    uint16_t x87_flags = 0; // status word bits 0 .. 7: exception flags, stack fault, summary
    uint32_t mxcsr = 0;
    friend bool operator==(const FpuState&, const FpuState&) = default;
};
[[nodiscard]] FpuState read_fpu_state();
[[nodiscard]] std::string describe(const FpuState& s);

// The whole x87 environment (FNSTENV's 28 bytes) and MXCSR, to put back exactly.
struct FpuEnvironment {
    alignas(4) unsigned char x87[28] = {};
    uint32_t mxcsr = 0;
};

// What a host keeps to check against: its floating-point state, current directory and error mode.
struct HostState {
    FpuState fpu;
    std::string directory;
    UINT error_mode = 0;
};

// One call into the plug-in, from construction to destruction, on this thread: puts the run's
// mode in force; at the end checks (gtest failures naming `what`) and gives the test its own
// state back. Calls may nest (a call made from inside a host service).
class DllCall {
public:
    explicit DllCall(const char* what);
    ~DllCall();
    DllCall(const DllCall&) = delete;
    DllCall& operator=(const DllCall&) = delete;

    [[nodiscard]] const HostState& host() const noexcept { return host_; }
    [[nodiscard]] const FpuEnvironment& test_environment() const noexcept { return test_; }
    [[nodiscard]] const char* what() const noexcept { return what_; }

private:
    const char* what_;
    FpuEnvironment test_;
    HostState host_;
    DllCall* outer_;
};

// One host service or callback, from construction to destruction: checks on entry that the
// host's state is in force (gtest failures naming `what`), gives the harness the test's own
// state while it records, and the host's back on return to the plug-in.
class ServiceCall {
public:
    // What is checked on entry: everything, or (for services called millions of times in one
    // import) the floating-point state alone, which costs no system call.
    enum class Checks { all, floating_point };
    explicit ServiceCall(const char* what, Checks checks = Checks::all);
    ~ServiceCall();
    ServiceCall(const ServiceCall&) = delete;
    ServiceCall& operator=(const ServiceCall&) = delete;

private:
    FpuState on_entry_;
    bool inside_call_ = false;
};

} // namespace orv::e2e
