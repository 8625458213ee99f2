// Arbitrary bytes as an EH4 file: scan, item description and streaming, with a host that
// accepts everything and checks every call it gets.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/fixed_text.h"
#include "eh4/convert.h"
#include "fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An allocation of exactly the input's size, so that any over-read is caught.
    auto bytes = std::make_unique<std::byte[]>(size);
    if (size != 0) std::memcpy(bytes.get(), data, size);
    orv::MemorySource source({bytes.get(), size});
    orv::fuzz::CheckingHost host;
    orv::Text512 result{};
    bool ok = false;
    orv::convert_eh4_source(host, source, 1000000000, result, ok);
    // Success means an item was created and the whole-file frames were written.
    orv::fuzz::require(!ok || (host.calls >= 2 && std::memcmp(result.data(), "fuzz item", 9) == 0));
    return 0;
}
