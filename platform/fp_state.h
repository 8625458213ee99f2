// The processor's floating-point state as the plug-in hands it between itself and its caller:
// the x87 control word and exception flags, and MXCSR. x86 code, inline, the pieces of which
// interface/host_fp_guard.h makes its switches. On other processors the state is empty and
// nothing switches.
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

// The x87 exception flags (invalid .. precision) and their masks in the control word.
inline constexpr uint16_t x87_exception_bits = 0x003F;

struct FpState {
    uint32_t mxcsr = plugin_mxcsr;             // with its sticky exception flags
    uint16_t x87_control = plugin_x87_control;
    uint16_t x87_status = 0;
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

inline void load_control(const uint16_t& control) noexcept {
    __asm__ volatile("fldcw %0" : : "m"(control) : "memory");
}

// Loads `control` after clearing the exception flags in `drop` (and the error summary that
// no longer has a flag behind it): the one way to clear some flags and keep the others.
// Out of line: it runs only when the plug-in's own x87 code raised a flag the caller unmasks.
[[gnu::noinline]] inline void load_control_dropping(uint16_t control, uint16_t drop) noexcept {
    X87Environment env;
    __asm__ volatile("fnstenv %0" : "=m"(env) : : "memory");
    const uint16_t flags = static_cast<uint16_t>(env.status & 0x7F & ~drop);
    const bool pending = (flags & ~control & x87_exception_bits) != 0;
    env.control = control;
    env.status = static_cast<uint16_t>((env.status & ~0x80FF) | flags | (pending ? 0x8080 : 0));
    __asm__ volatile("fldenv %0" : : "m"(env) : "memory");
}
} // namespace detail

// The caller's state: control words and flags. Reading the status word and MXCSR costs more
// than loading them, so this runs once per entry point.
[[nodiscard]] inline FpState read_fp_state() noexcept {
    FpState s;
    __asm__ volatile("fnstcw %0" : "=m"(s.x87_control) : : "memory");
    __asm__ volatile("fnstsw %0" : "=m"(s.x87_status) : : "memory");
    s.mxcsr = _mm_getcsr();
    return s;
}

inline void load_plugin_mxcsr() noexcept { _mm_setcsr(plugin_mxcsr); }
inline void load_plugin_x87_control() noexcept {
    static constexpr uint16_t control = plugin_x87_control;
    detail::load_control(control);
}

// Gives `caller` its MXCSR back exactly, flags included.
inline void load_mxcsr(const FpState& caller) noexcept { _mm_setcsr(caller.mxcsr); }

// Gives `caller` its x87 control word back. `plugin_x87_ran`: the plug-in's x87 code ran since
// then, and an exception it raised while masked that `caller` unmasks would fire at the
// caller's next x87 instruction: such a flag is cleared first (the status word is read only
// then). Flags of exceptions the caller masks stay as they are.
inline void load_x87_control(const FpState& caller, bool plugin_x87_ran) noexcept {
    const uint16_t unmasked = static_cast<uint16_t>(~caller.x87_control & x87_exception_bits);
    if (plugin_x87_ran && unmasked != 0) {
        uint16_t status = 0;
        __asm__ volatile("fnstsw %0" : "=m"(status) : : "memory");
        const uint16_t raised = static_cast<uint16_t>(status & unmasked & ~caller.x87_status);
        if (raised != 0) {
            detail::load_control_dropping(caller.x87_control, raised);
            return;
        }
    }
    detail::load_control(caller.x87_control);
}

#else

[[nodiscard]] inline FpState read_fp_state() noexcept { return {}; }
inline void load_plugin_mxcsr() noexcept {}
inline void load_plugin_x87_control() noexcept {}
inline void load_mxcsr(const FpState&) noexcept {}
inline void load_x87_control(const FpState&, bool) noexcept {}

#endif

} // namespace orv::platform
