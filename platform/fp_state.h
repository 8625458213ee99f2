// The processor's floating-point state as the plug-in hands it between itself and its caller:
// the x87 control word and exception flags, and MXCSR. x86 code, inline, cheap enough to run
// around every call of a host service; on other processors the state is empty and nothing
// switches.
#pragma once

#include <cstdint>

#if (defined(__i386__) && defined(__SSE__)) || defined(__x86_64__)
#include <xmmintrin.h>
#define ORV_FP_STATE_X86 1
#endif

namespace orv::platform {

// The state every computation of the plug-in is defined in, Windows' own default: MXCSR round
// to nearest, every exception masked, no flush-to-zero, no denormals-are-zero, flags clear;
// x87 round to nearest, 53-bit precision, every exception masked.
inline constexpr uint32_t plugin_mxcsr = 0x1F80;
inline constexpr uint16_t plugin_x87_control = 0x027F;

// The x87 status word's exception flags (invalid .. precision), stack fault and error summary.
inline constexpr uint16_t x87_flag_bits = 0x00FF;

struct FpState {
    uint32_t mxcsr = plugin_mxcsr;             // with its sticky exception flags
    uint16_t x87_control = plugin_x87_control;
    uint16_t x87_status = 0;                   // only x87_flag_bits are given back
};

#if defined(ORV_FP_STATE_X86)

namespace detail {
// FNSTENV's 28-byte protected-mode layout: control, status and tag words, each padded to 4
// bytes, then the last instruction and operand pointers.
struct X87Environment {
    uint16_t control;
    uint16_t control_pad;
    uint16_t status;
    uint16_t status_pad;
    uint32_t rest[5];
};
static_assert(sizeof(X87Environment) == 28);

// Loads the caller's exception flags (the one way to set them) together with its control word.
// Out of line: it runs only when the plug-in's own x87 code has changed a flag.
[[gnu::noinline]] inline void load_x87_flags(uint16_t control, uint16_t status) noexcept {
    X87Environment env;
    __asm__ volatile("fnstenv %0" : "=m"(env) : : "memory");
    env.control = control;
    env.status = static_cast<uint16_t>((env.status & ~x87_flag_bits) | (status & x87_flag_bits));
    __asm__ volatile("fldenv %0" : : "m"(env) : "memory");
}
} // namespace detail

// Takes the caller's state and puts the plug-in's in force. -> the caller's state
[[nodiscard]] inline FpState enter_plugin_fp_state() noexcept {
    FpState caller;
    __asm__ volatile("fnstcw %0" : "=m"(caller.x87_control) : : "memory");
    __asm__ volatile("fnstsw %0" : "=m"(caller.x87_status) : : "memory");
    caller.mxcsr = _mm_getcsr();
    if (caller.mxcsr != plugin_mxcsr) _mm_setcsr(plugin_mxcsr);
    // With every exception masked, flags the caller left set cannot fire in the plug-in.
    if (caller.x87_control != plugin_x87_control) {
        static constexpr uint16_t control = plugin_x87_control;
        __asm__ volatile("fldcw %0" : : "m"(control) : "memory");
    }
    return caller;
}

// Gives the caller back `caller` exactly: MXCSR with its flags, the x87 control word, and the
// x87 exception flags as they were (those the plug-in raised are dropped, so none of them can
// fire later under an unmasking control word of the caller's).
inline void leave_plugin_fp_state(const FpState& caller) noexcept {
    uint16_t status = 0;
    uint16_t control = 0;
    __asm__ volatile("fnstsw %0" : "=m"(status) : : "memory");
    __asm__ volatile("fnstcw %0" : "=m"(control) : : "memory");
    if (((status ^ caller.x87_status) & x87_flag_bits) != 0) {
        detail::load_x87_flags(caller.x87_control, caller.x87_status);
    } else if (control != caller.x87_control) {
        __asm__ volatile("fldcw %0" : : "m"(caller.x87_control) : "memory");
    }
    if (_mm_getcsr() != caller.mxcsr) _mm_setcsr(caller.mxcsr);
}

#else

[[nodiscard]] inline FpState enter_plugin_fp_state() noexcept { return {}; }
inline void leave_plugin_fp_state(const FpState&) noexcept {}

#endif

} // namespace orv::platform
