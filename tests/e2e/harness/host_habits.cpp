// The host's floating-point modes and the checks around each call into the plug-in.
#include "tests/e2e/harness/host_habits.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace orv::e2e {
namespace {

constexpr uint32_t mxcsr_flush_to_zero = 0x8000;
constexpr uint32_t mxcsr_denormals_are_zero = 0x0040;
constexpr uint32_t mxcsr_precision_flag = 0x0020;
constexpr uint16_t x87_precision_flag = 0x0020;
constexpr size_t x87_control_offset = 0, x87_status_offset = 4;

struct BaseMode {
    std::string_view name;
    uint16_t x87_control;
    uint32_t mxcsr;
};
constexpr BaseMode base_modes[] = {
    {"delphi", 0x1332, 0x1900},
    {"x87-24bit", 0x007F, 0x1F80},
    {"toward-zero", 0x0E7F, 0x7F80},
    {"up", 0x0A7F, 0x5F80},
    {"down", 0x067F, 0x3F80},
};

FpuMode parse_mode(std::string_view text) {
    FpuMode mode;
    mode.name = std::string(text);
    if (text.empty()) return mode;
    std::string_view base = text;
    bool ftz_daz = false;
    if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
        base = text.substr(0, plus);
        if (text.substr(plus + 1) != "ftz-daz") base = {};
        ftz_daz = true;
    }
    for (const BaseMode& b : base_modes) {
        if (b.name != base) continue;
        mode.sets_state = true;
        mode.x87_control = b.x87_control;
        mode.mxcsr = b.mxcsr | (ftz_daz ? mxcsr_flush_to_zero | mxcsr_denormals_are_zero : 0);
        return mode;
    }
    std::fprintf(stderr, "ORV_HOST_FPU=%s: not a mode (delphi, x87-24bit, toward-zero, up, down, each also +ftz-daz)\n",
                 mode.name.c_str());
    std::exit(2);
}

uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}

FpuEnvironment save_environment() {
    FpuEnvironment env;
    // FNSTENV masks every x87 exception after storing; loading the copy undoes that.
    __asm__ volatile("fnstenv %0\n\tfldenv %0" : "+m"(env.x87) : : "memory");
    env.mxcsr = _mm_getcsr();
    return env;
}
void load_environment(const FpuEnvironment& env) {
    __asm__ volatile("fldenv %0" : : "m"(env.x87) : "memory");
    _mm_setcsr(env.mxcsr);
}

// The control word and MXCSR (with its flags), leaving the x87 flags as they are.
void load_controls(uint16_t x87_control, uint32_t mxcsr) {
    __asm__ volatile("fldcw %0" : : "m"(x87_control) : "memory");
    _mm_setcsr(mxcsr);
}

std::string current_directory() {
    char text[MAX_PATH * 2] = {};
    const DWORD n = GetCurrentDirectoryA(sizeof text, text);
    return std::string(text, n < sizeof text ? n : 0);
}

HostState read_host_state() {
    HostState s;
    s.fpu = read_fpu_state();
    s.directory = current_directory();
    s.error_mode = GetErrorMode();
    return s;
}

// The x87 exception flags the control word unmasks: set, they fire at the next x87 instruction.
uint16_t pending_x87(const FpuState& s) { return static_cast<uint16_t>(s.x87_flags & ~s.x87_control & 0x3F); }

// The host's state as a host depends on it: its x87 control word, its MXCSR with its flags,
// and no x87 exception pending that it did not have (the flags of masked x87 exceptions are
// only a record of what happened).
bool is_hosts_state(const FpuState& now, const FpuState& host) {
    return now.x87_control == host.x87_control && now.mxcsr == host.mxcsr && pending_x87(now) == pending_x87(host);
}

// Reports every way the state differs from what the host left.
void check_state(const char* where, const char* what, const HostState& host, const FpuState& fpu,
                 ServiceCall::Checks checks = ServiceCall::Checks::all) {
    if (!is_hosts_state(fpu, host.fpu))
        ADD_FAILURE() << where << " " << what << ": floating-point state " << describe(fpu) << ", the host's is "
                      << describe(host.fpu);
    if (checks == ServiceCall::Checks::floating_point) return;
    const std::string directory = current_directory();
    if (directory != host.directory)
        ADD_FAILURE() << where << " " << what << ": current directory " << directory << ", the host's is "
                      << host.directory;
    const UINT error_mode = GetErrorMode();
    if (error_mode != host.error_mode)
        ADD_FAILURE() << where << " " << what << ": error mode " << error_mode << ", the host's is " << host.error_mode;
}

thread_local DllCall* innermost_call = nullptr;

} // namespace

const FpuMode& host_fpu_mode() {
    static const FpuMode mode = [] {
        const char* text = std::getenv("ORV_HOST_FPU");
        return parse_mode(text == nullptr ? std::string_view() : std::string_view(text));
    }();
    return mode;
}

FpuState read_fpu_state() {
    FpuState s;
    uint16_t status = 0;
    __asm__ volatile("fnstcw %0" : "=m"(s.x87_control) : : "memory");
    __asm__ volatile("fnstsw %0" : "=m"(status) : : "memory");
    s.x87_flags = static_cast<uint16_t>(status & 0xFF);
    s.mxcsr = _mm_getcsr();
    return s;
}

std::string describe(const FpuState& s) {
    char text[80];
    std::snprintf(text, sizeof text, "x87 control %04X flags %02X, MXCSR %04X", s.x87_control, s.x87_flags,
                  static_cast<unsigned>(s.mxcsr));
    return text;
}

DllCall::DllCall(const char* what) : what_(what), outer_(innermost_call) {
    const FpuMode& mode = host_fpu_mode();
    test_ = save_environment();
    if (mode.sets_state) {
        FpuEnvironment host = test_;
        put16(host.x87 + x87_control_offset, mode.x87_control);
        put16(host.x87 + x87_status_offset,
              static_cast<uint16_t>((get16(host.x87 + x87_status_offset) & ~0xFF) | x87_precision_flag));
        host.mxcsr = mode.mxcsr | mxcsr_precision_flag;
        host_ = read_host_state(); // the directory and error mode, before the mode is in force
        load_environment(host);
    } else {
        host_ = read_host_state();
    }
    host_.fpu = read_fpu_state();
    innermost_call = this;
}

DllCall::~DllCall() {
    const FpuState returned = read_fpu_state();
    load_environment(test_);
    innermost_call = outer_;
    check_state("after", what_, host_, returned);
}

ServiceCall::ServiceCall(const char* what, Checks checks) : on_entry_(read_fpu_state()) {
    const DllCall* call = innermost_call;
    inside_call_ = call != nullptr;
    if (!inside_call_) {
        ADD_FAILURE() << "in " << what << ": called on a thread that is not calling the plug-in";
        return;
    }
    // The harness's own code runs under the test's control words; the flags it raises are
    // taken back on return.
    load_controls(get16(call->test_environment().x87 + x87_control_offset), call->test_environment().mxcsr);
    check_state("in", what, call->host(), on_entry_, checks);
}

ServiceCall::~ServiceCall() {
    if (!inside_call_) return;
    if (read_fpu_state().x87_flags != on_entry_.x87_flags) {
        FpuEnvironment env = save_environment();
        put16(env.x87 + x87_status_offset,
              static_cast<uint16_t>((get16(env.x87 + x87_status_offset) & ~0xFF) | on_entry_.x87_flags));
        env.mxcsr = on_entry_.mxcsr;
        put16(env.x87 + x87_control_offset, on_entry_.x87_control);
        load_environment(env);
    } else {
        load_controls(on_entry_.x87_control, on_entry_.mxcsr);
    }
}

} // namespace orv::e2e
