// The host's floating-point state around an entry point (interface/host_fp_guard.h): the
// plug-in computes in round-to-nearest with every exception masked whatever the host set, the
// host finds its own control words and flags around each of its calls and on return, and no
// flag the plug-in raised is left behind to fire under the host's unmasked exceptions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "eh4/samples.h"
#include "interface/host_fp_guard.h"

#if defined(ORV_FP_STATE_X86)

namespace orv {
namespace {

struct X87Env {
    uint16_t control, control_pad, status, status_pad;
    uint32_t rest[5];
};

// The state as a host sees it: control words, x87 exception flags, MXCSR with its flags.
struct State {
    uint16_t x87_control = 0;
    uint16_t x87_flags = 0;
    uint32_t mxcsr = 0;
    friend bool operator==(const State&, const State&) = default;
};
std::ostream& operator<<(std::ostream& os, const State& s) {
    char text[64];
    std::snprintf(text, sizeof text, "{x87 cw %04x flags %02x, mxcsr %08x}", s.x87_control, s.x87_flags, s.mxcsr);
    return os << text;
}

State read_state() {
    State s;
    uint16_t status = 0;
    __asm__ volatile("fnstcw %0" : "=m"(s.x87_control) : : "memory");
    __asm__ volatile("fnstsw %0" : "=m"(status) : : "memory");
    s.x87_flags = static_cast<uint16_t>(status & 0x3F);
    s.mxcsr = _mm_getcsr();
    return s;
}

// Puts `s` in force as a host would, flags included.
void load_state(const State& s) {
    X87Env env;
    __asm__ volatile("fnstenv %0" : "=m"(env) : : "memory");
    env.control = s.x87_control;
    env.status = static_cast<uint16_t>((env.status & ~0x00FF) | s.x87_flags);
    __asm__ volatile("fldenv %0" : : "m"(env) : "memory");
    _mm_setcsr(s.mxcsr);
}

// The test's own state, put back at the end of each case.
class TestState {
public:
    TestState() : saved_(read_state()) {}
    ~TestState() { load_state(saved_); }

private:
    State saved_;
};

struct HostCase {
    const char* name;
    State host;
};
// Control words and MXCSR of hosts built by other compilers and frameworks, each with some
// sticky flags of its own. The x87 control word's bit 6 always reads as 1: Delphi's 0x1332
// reads back as 0x1372.
const HostCase host_cases[] = {
    {"Windows default", {0x027F, 0x00, 0x1F80}},
    {"x87 64-bit precision, precision flags set", {0x037F, 0x20, 0x1FA0}},
    {"Delphi: invalid, zero-divide, overflow unmasked", {0x1372, 0x20, 0x1920}},
    {"x87 24-bit precision", {0x007F, 0x00, 0x1F80}},
    {"toward zero, flush-to-zero, denormals-are-zero", {0x0E7F, 0x00, 0xFFC0}},
    {"up", {0x0A7F, 0x20, 0x5FA0}},
    {"down, a masked invalid flag set", {0x067F, 0x01, 0x3F81}},
};

// The plug-in's state; the x87 flags inside are not its concern (every exception is masked).
bool is_plugin_state(const State& s) {
    return s.x87_control == platform::plugin_x87_control && s.mxcsr == platform::plugin_mxcsr;
}

// After a host call MXCSR is the plug-in's at once; the x87 control word once the x87 unit is
// asked for (the import driver does so before each file's scan).
TEST(host_fp_guard, computes_in_its_own_state_and_gives_the_host_its_own_back) {
    for (const HostCase& c : host_cases) {
        SCOPED_TRACE(c.name);
        State inside, in_host_call, after_host_call, with_x87, in_second_call, after;
        {
            TestState keep;
            load_state(c.host);
            {
                HostFpGuard guard;
                inside = read_state();
                guard.call_host([&] { in_host_call = read_state(); });
                after_host_call = read_state();
                guard.own_x87();
                with_x87 = read_state();
                guard.call_host([&] { in_second_call = read_state(); });
            }
            after = read_state();
        }
        EXPECT_TRUE(is_plugin_state(inside)) << inside;
        EXPECT_EQ(in_host_call, c.host);
        EXPECT_EQ(after_host_call.mxcsr, platform::plugin_mxcsr);
        EXPECT_TRUE(is_plugin_state(with_x87)) << with_x87;
        EXPECT_EQ(in_second_call, c.host);
        EXPECT_EQ(after, c.host);
    }
}

// A host that changes its state inside one of its services changes neither the state the
// plug-in goes on computing in nor the one the host gets back: that is the one it called with.
TEST(host_fp_guard, a_host_call_that_changes_the_state_leaves_both_sides_as_they_were) {
    const State called_with{0x027F, 0x00, 0x1F80};
    const State changed{0x0A7F, 0x20, 0x5FA0};
    State after_change, second_call, after;
    int answer = 0;
    {
        TestState keep;
        load_state(called_with);
        {
            HostFpGuard guard;
            answer = guard.call_host([&] {
                load_state(changed);
                return 7;
            });
            guard.own_x87();
            after_change = read_state();
            guard.call_host([&] { second_call = read_state(); });
        }
        after = read_state();
    }
    EXPECT_EQ(answer, 7);
    EXPECT_TRUE(is_plugin_state(after_change)) << after_change;
    EXPECT_EQ(second_call.x87_control, called_with.x87_control);
    EXPECT_EQ(second_call.mxcsr, called_with.mxcsr);
    EXPECT_EQ(after.x87_control, called_with.x87_control);
    EXPECT_EQ(after.mxcsr, called_with.mxcsr);
}

// Exceptions the plug-in raises while they are masked set flags; given back to a host that
// unmasks them, those flags would fire at the host's next x87 instruction. The host's own
// flags stay, MXCSR's exactly.
TEST(host_fp_guard, leaves_no_flag_of_its_own_pending) {
    const State delphi{0x1372, 0x20, 0x1920};
    State inside, in_host_call, after;
    const auto raise_exceptions = [] {
        volatile double zero = 0.0;
        volatile double quotient = 1.0 / zero; // SSE zero-divide
        (void)quotient;
        double x87_result = 0.0;
        __asm__ volatile("fldz\n\tfldz\n\tfdivrp\n\tfstpl %0" : "=m"(x87_result) : : "memory"); // 0/0: invalid
    };
    {
        TestState keep;
        load_state(delphi);
        {
            HostFpGuard guard;
            raise_exceptions();
            inside = read_state();
            guard.call_host([&] { in_host_call = read_state(); });
            guard.own_x87();
            raise_exceptions();
        }
        after = read_state();
        // A waiting x87 instruction: a pending unmasked exception would trap here.
        double one = 0.0;
        __asm__ volatile("fld1\n\tfstpl %0" : "=m"(one) : : "memory");
        EXPECT_EQ(one, 1.0);
    }
    EXPECT_NE(inside.x87_flags & 0x01, 0) << "the x87 division raised no invalid flag";
    EXPECT_NE(inside.mxcsr & 0x04, 0u) << "the SSE division raised no zero-divide flag";
    EXPECT_EQ(in_host_call, delphi);
    EXPECT_EQ(after, delphi);
}

// Sample scaling and the rate of a time span, under the host's rounding, against the same
// computed in this test's round-to-nearest state.
TEST(host_fp_guard, gives_round_to_nearest_results_under_any_host_rounding) {
    std::vector<int16_t> counts(65536);
    for (size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<int16_t>(i - 32768);
    std::vector<float> expected(counts.size());
    for (size_t i = 0; i < counts.size(); ++i) expected[i] = static_cast<float>(counts[i]) * count_scale;
    volatile double span = 22.730666666666668;
    const double expected_rate = 2.0 / span;

    for (const HostCase& c : host_cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> got(counts.size());
        double rate = 0.0;
        {
            TestState keep;
            load_state(c.host);
            HostFpGuard guard;
            scale_counts(counts.data(), got.data(), counts.size());
            rate = 2.0 / span;
        }
        size_t differ = 0;
        for (size_t i = 0; i < counts.size(); ++i) differ += std::memcmp(&got[i], &expected[i], sizeof(float)) != 0;
        EXPECT_EQ(differ, 0u);
        EXPECT_EQ(std::memcmp(&rate, &expected_rate, sizeof rate), 0) << rate << " " << expected_rate;
    }
}

} // namespace
} // namespace orv

#endif
