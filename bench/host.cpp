// The benchmark's host: loads ORV.In.EH4.dll by path, binds 19 services that accept and
// discard, and times ORV_Import on one file with QueryPerformanceCounter.
//   bench_host <dll> <folder\> <file name> <repetitions> [import|scan|checksum]
// scan: create_item refuses, so only the scan and the item description run.
// checksum: one import whose services hash every segment and sample (for comparing builds).
// Before the first import it runs an empty batch and records the peak memory so far.
// Prints one JSON object.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/sample_hash.h"

namespace {

bool refuse_items = false;
bool hash_calls = false;
orv::bench::SampleHash digest;
int32_t files_converted = 0;

int32_t __cdecl accept() { return 0; }
int32_t __cdecl write_samples(const float* values, int32_t channels, int32_t frames) {
    if (hash_calls) digest.add_samples(values, static_cast<size_t>(channels) * static_cast<size_t>(frames));
    return 0;
}
int32_t __cdecl show_message(const char*) { return 0; }
int32_t __cdecl create_item(const void*, char* item_text, int32_t group_count, const double*, const char*) {
    if (refuse_items) return 1;
    std::memset(item_text, 'I', 512);
    if (hash_calls) digest.add_word(static_cast<uint32_t>(group_count));
    return 0;
}
int32_t __cdecl begin_segment(int32_t group, int32_t start_time, int32_t, int32_t) {
    if (hash_calls) {
        digest.add_word(static_cast<uint32_t>(group));
        digest.add_word(static_cast<uint32_t>(start_time));
    }
    return 0;
}
int32_t __cdecl count_file(int32_t, char*, uint32_t) {
    ++files_converted;
    return 0;
}

using HostSlot = void (*)();
template <class F>
HostSlot as_slot(F f) {
    return reinterpret_cast<HostSlot>(f);
}

using GetInfo = int32_t(__stdcall*)(void*);
using Init = int32_t(__stdcall*)(int32_t, const HostSlot*, int32_t);
using Import = int32_t(__stdcall*)(const void*);
using Shutdown = void(__stdcall*)();

void put_word(unsigned char* rec, size_t offset, uint32_t w) { std::memcpy(rec + offset, &w, 4); }
uint32_t word_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

struct Peak {
    uint64_t working_set = 0;
    uint64_t pagefile = 0;
};
Peak peak_now() {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof(pmc);
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
    return {pmc.PeakWorkingSetSize, pmc.PeakPagefileUsage};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_host <dll> <folder\\> <file name> <repetitions> [import|scan|checksum]\n");
        return 2;
    }
    const int reps = std::max(1, std::atoi(argv[4]));
    const std::string mode = argc > 5 ? argv[5] : "import";
    refuse_items = mode == "scan";
    hash_calls = mode == "checksum";

    HMODULE dll = LoadLibraryA(argv[1]);
    if (dll == nullptr) {
        std::fprintf(stderr, "bench_host: cannot load %s\n", argv[1]);
        return 1;
    }
    auto init = reinterpret_cast<Init>(reinterpret_cast<void*>(GetProcAddress(dll, "ORV_Init")));
    auto import = reinterpret_cast<Import>(reinterpret_cast<void*>(GetProcAddress(dll, "ORV_Import")));
    auto shutdown = reinterpret_cast<Shutdown>(reinterpret_cast<void*>(GetProcAddress(dll, "ORV_Shutdown")));
    if (init == nullptr || import == nullptr || shutdown == nullptr) return 1;

    HostSlot services[19];
    for (auto& s : services) s = as_slot(&accept);
    services[3 - 1] = as_slot(&write_samples);
    services[10 - 1] = as_slot(&show_message);
    services[11 - 1] = as_slot(&create_item);
    services[12 - 1] = as_slot(&begin_segment);
    if (init(1, services, 19) != 0) return 1;

    // ImportRequest: path prefix at 4, file count at 8, names at 12, progress callback at 28.
    unsigned char request[40] = {};
    put_word(request, 4, word_of(argv[2]));
    put_word(request, 28, word_of(reinterpret_cast<void*>(&count_file)));
    import(request); // the empty batch
    const Peak empty = peak_now();

    const char* names[] = {argv[3]};
    put_word(request, 8, 1);
    put_word(request, 12, word_of(names));
    LARGE_INTEGER freq{};
    QueryPerformanceFrequency(&freq);
    std::vector<double> seconds;
    for (int r = 0; r < (hash_calls ? 1 : reps); ++r) {
        LARGE_INTEGER t0{}, t1{};
        QueryPerformanceCounter(&t0);
        import(request);
        QueryPerformanceCounter(&t1);
        seconds.push_back(static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(freq.QuadPart));
    }
    const Peak after = peak_now();
    shutdown();
    FreeLibrary(dll);

    std::printf("{\"seconds\": [");
    for (size_t i = 0; i < seconds.size(); ++i) std::printf("%s%.6f", i ? ", " : "", seconds[i]);
    std::printf("], \"converted\": %" PRId32 ", \"empty_peak_bytes\": %" PRIu64 ", \"empty_peak_pagefile_bytes\": %" PRIu64
                ", \"peak_bytes\": %" PRIu64 ", \"peak_pagefile_bytes\": %" PRIu64 ", \"checksum\": \"%016" PRIx64 "\"}\n",
                files_converted, static_cast<uint64_t>(empty.working_set), static_cast<uint64_t>(empty.pagefile),
                static_cast<uint64_t>(after.working_set), static_cast<uint64_t>(after.pagefile), digest.value());
    return 0;
}
