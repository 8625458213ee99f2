// The host's floating-point state around one entry point: the plug-in computes in its own state
// (round to nearest, exceptions masked, no flush-to-zero; platform/fp_state.h), and the host
// gets its own x87 control word, x87 flags and MXCSR back around each of its services and
// callbacks and on return, whatever it had set. A host calls with any of these; the values it
// receives must not depend on them, and none of its unmasked exceptions may fire in here.
#pragma once

#include <type_traits>

#include "platform/fp_state.h"

namespace orv {

// Lives for one entry point that computes; one per call, on the calling thread.
class HostFpGuard {
public:
    HostFpGuard() noexcept : host_(platform::enter_plugin_fp_state()) {}
    ~HostFpGuard() { platform::leave_plugin_fp_state(host_); }
    HostFpGuard(const HostFpGuard&) = delete;
    HostFpGuard& operator=(const HostFpGuard&) = delete;

    // Runs `call` (a call of the host's code) in the host's state, then takes the state the
    // host returns with as its own and puts the plug-in's back. -> what `call` returned
    template <class F>
    auto call_host(F&& call) noexcept {
        platform::leave_plugin_fp_state(host_);
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            host_ = platform::enter_plugin_fp_state();
        } else {
            const auto result = call();
            host_ = platform::enter_plugin_fp_state();
            return result;
        }
    }

private:
    platform::FpState host_;
};

} // namespace orv
