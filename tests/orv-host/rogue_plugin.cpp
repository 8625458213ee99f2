// A plug-in that breaks the calling protocol on purpose, so the test can see orv-host notice:
// ORV_GetInfo writes past its 32-byte record, ORV_Probe declines but writes its outputs, and
// ORV_Import calls a slot that must never be called, writes samples with no item, posts an
// unknown message, offers an item text in read-only memory, then an item for the batch's first
// file whose header holds the start time at the offset of long_a (12) instead of its own (24),
// and never begins or ends the batch.
#include <cstdint>
#include <cstring>

#define ROGUE_STDCALL __attribute__((stdcall))

namespace {
using Slot = void (*)();
Slot slots[19] = {};

template <class Fn>
Fn slot(int k) {
    return reinterpret_cast<Fn>(slots[k - 1]);
}
} // namespace

extern "C" __declspec(dllexport) int32_t ROGUE_STDCALL ORV_GetInfo(void* info) {
    std::memset(info, 0, 36);  // four bytes too many
    return 0;
}

extern "C" __declspec(dllexport) int32_t ROGUE_STDCALL ORV_Init(int32_t, const Slot* services, int32_t count) {
    for (int32_t k = 0; k < count && k < 19; ++k) slots[k] = services[k];
    return 0;
}

extern "C" __declspec(dllexport) int32_t ROGUE_STDCALL ORV_Probe(const char*, char*, int32_t, int32_t*,
                                                                   int32_t* kind_out) {
    if (kind_out != nullptr) *kind_out = 2;
    return 0;
}

extern "C" __declspec(dllexport) int32_t ROGUE_STDCALL ORV_Import(const void* request) {
    slot<int32_t (*)()>(2)();
    static float frames[8] = {};
    slot<int32_t (*)(const float*, int32_t, int32_t)>(3)(frames, 4, 2);
    slot<int32_t (*)(const char*)>(10)("<Hello />");
    // A const array with contents lies in the read-only data section.
    static const char read_only_text[512] = "rogue";
    static unsigned char header[2048] = {};
    static const double rates[1] = {1.0};
    slot<int32_t (*)(const void*, char*, int32_t, const double*, const char*)>(11)(
        header, const_cast<char*>(read_only_text), 1, rates, "NULL");

    // The request's file count (offset 8) and the address of its name list (offset 12).
    int32_t count = 0;
    const char* const* names = nullptr;
    std::memcpy(&count, static_cast<const unsigned char*>(request) + 8, 4);
    std::memcpy(&names, static_cast<const unsigned char*>(request) + 12, 4);
    if (count < 1) return 0;
    static char message[600];
    std::strcpy(message, "<Import file=\"");
    std::strncat(message, names[0], 500);
    std::strcat(message, "\" />");
    slot<int32_t (*)(const char*)>(10)(message);
    static unsigned char swapped[2048];
    const int16_t channels = 4, word_a = 32;
    const int32_t start = 1714564800; // 2024-05-01T12:00:00Z, the test file's time
    std::memcpy(swapped, "<ATTITM>", 8);
    std::memcpy(swapped + 8, &channels, 2);
    std::memcpy(swapped + 10, &word_a, 2);
    std::memcpy(swapped + 12, &start, 4);
    std::memcpy(swapped + 2046, "$$", 2);
    static char item_text[512];
    slot<int32_t (*)(const void*, char*, int32_t, const double*, const char*)>(11)(swapped, item_text, 1, rates,
                                                                                     "NULL");
    return 0;
}

extern "C" __declspec(dllexport) void ROGUE_STDCALL ORV_Shutdown() {}
