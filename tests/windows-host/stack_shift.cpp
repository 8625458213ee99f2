// The i686 thunk behind call_with_stack_offset: copies the argument words below a 16-byte
// boundary plus the offset, calls, and measures what the callee popped.
#include "tests/windows-host/stack_shift.h"

#include <stdexcept>

#include "tests/e2e/harness/host_habits.h"

// cdecl: (function, args, count, offset, popped_out) -> eax of the callee.
// ebx keeps the caller's stack pointer, edi the stack pointer at the call.
extern "C" uint32_t orv_call_shifted(const void* function, const uint32_t* args, uint32_t count,
                                     uint32_t offset, uint32_t* popped_out);
asm(R"(
    .text
    .globl _orv_call_shifted
    .def _orv_call_shifted; .scl 2; .type 32; .endef
_orv_call_shifted:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl  %esp, %ebx
    movl  8(%ebp), %eax
    movl  12(%ebp), %esi
    movl  16(%ebp), %ecx
    movl  20(%ebp), %edx
    leal  0(,%ecx,4), %edi
    subl  %edi, %esp
    andl  $-16, %esp
    subl  $16, %esp
    addl  %edx, %esp
    xorl  %edx, %edx
1:  cmpl  %ecx, %edx
    jae   2f
    movl  (%esi,%edx,4), %edi
    movl  %edi, (%esp,%edx,4)
    incl  %edx
    jmp   1b
2:  movl  %esp, %edi
    call  *%eax
    movl  %esp, %ecx
    subl  %edi, %ecx
    movl  24(%ebp), %edx
    movl  %ecx, (%edx)
    movl  %ebx, %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");

namespace orv::e2e {

ShiftedCall call_with_stack_offset(const void* function, std::span<const uint32_t> args, uint32_t offset_bytes) {
    if (args.size() > 8 || offset_bytes % 4 != 0 || offset_bytes >= 16) throw std::invalid_argument("shifted call");
    ShiftedCall out;
    const DllCall call("a call at a stack offset");
    out.result = orv_call_shifted(function, args.data(), static_cast<uint32_t>(args.size()), offset_bytes,
                                  &out.popped_bytes);
    return out;
}

} // namespace orv::e2e
