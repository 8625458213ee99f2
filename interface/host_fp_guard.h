// The host's floating-point state around one entry point: the plug-in computes in its own state
// (round to nearest, exceptions masked, no flush-to-zero; platform/fp_state.h), and the host
// has the state it called with back around each of its services and callbacks and on return:
// its x87 control word, its MXCSR with the flags it had, and no x87 exception of its pending
// that it did not have. A host calls with any state; the values the plug-in hands over must not
// depend on it, and none of the host's unmasked exceptions may fire because of the plug-in.
//
// The cost stays per host call and is kept low there. The host's state is read once, at the
// entry point (reading the status word or MXCSR costs more than loading a control word);
// around a host call only control words are loaded. MXCSR is the plug-in's again after every
// host call: the sample conversion runs between them. The x87 unit serves the per-file scan
// alone (its 64-bit integer conversions, ceil, and the double results that i686 returns in
// st(0)), which the import driver runs after own_x87(); after a host call the x87 control word
// stays the host's until then. On some processors loading an x87 control word whose exception
// masks differ costs about 80 ns (MXCSR about 16 ns): for a host that unmasks exceptions, two
// such loads per host call made a file of 0.5 KiB records import 2.4 times as slowly; once per
// file they cost nothing that shows.
#pragma once

#include <type_traits>

#include "platform/fp_state.h"

namespace orv {

// Lives for one entry point that computes; one per call, on the calling thread.
class HostFpGuard {
public:
    HostFpGuard() noexcept : host_(platform::read_fp_state()) {
        platform::load_plugin_mxcsr();
        platform::load_plugin_x87_control();
    }
    ~HostFpGuard() { give_back(); }
    HostFpGuard(const HostFpGuard&) = delete;
    HostFpGuard& operator=(const HostFpGuard&) = delete;

    // Runs `call` (a call of the host's code) in the state the host called with, then puts the
    // plug-in's MXCSR back. -> what `call` returned
    template <class F>
    auto call_host(F&& call) noexcept {
        give_back();
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            platform::load_plugin_mxcsr();
        } else {
            const auto result = call();
            platform::load_plugin_mxcsr();
            return result;
        }
    }

    // Puts the plug-in's x87 control word in force for the x87 code that follows, up to the
    // next host call.
    void own_x87() noexcept {
        if (x87_owned_) return;
        platform::load_plugin_x87_control();
        x87_owned_ = true;
    }

private:
    void give_back() noexcept {
        platform::load_mxcsr(host_);
        platform::load_x87_control(host_, x87_owned_);
        x87_owned_ = false;
    }

    const platform::FpState host_;
    bool x87_owned_ = true;
};

} // namespace orv
