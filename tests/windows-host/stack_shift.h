// Calls a stdcall function with the stack pointer at a chosen offset from a 16-byte boundary,
// as a host built for 4-byte stack alignment does: Windows on i686 promises only 4 bytes.
#pragma once

#include <cstdint>
#include <span>

namespace orv::e2e {

// What one shifted call did.
struct ShiftedCall {
    uint32_t result = 0;      // eax after the call
    uint32_t popped_bytes = 0; // how far the callee moved the stack pointer on return (stdcall: 4 x args)
};

// Calls `function` (stdcall, up to 8 argument words) with the address of its first argument,
// i.e. the stack pointer at the call instruction, equal to `offset_bytes` (0, 4, 8 or 12)
// modulo 16. The stack pointer is restored afterwards whatever the callee popped.
ShiftedCall call_with_stack_offset(const void* function, std::span<const uint32_t> args, uint32_t offset_bytes);

inline constexpr uint32_t stack_offsets[] = {0, 4, 8, 12};

} // namespace orv::e2e
