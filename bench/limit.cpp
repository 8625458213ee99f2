// The machine's limit for the import's work, with nothing else in the way:
//   bench_limit data <file> <repetitions>      reads every record's data part where it lies, one
//                                              SetFilePointerEx + ReadFile each, and converts it
//                                              with SSE2 (count * 0.30517578125) into a float array
//   bench_limit headers <file> <repetitions>   one sequential pass in 64 KiB ReadFile chunks that
//                                              walks the record headers
//   bench_limit table <file> <repetitions>     the block table of the file's records and nothing
//                                              else: a fresh allocation of one 24-byte entry per
//                                              record, each entry written once, then released
//   bench_limit onepass <file> <repetitions>   a plain one-pass reader: 256 KiB ReadFile chunks in
//                                              file order, every record converted with SSE2 where
//                                              it lies (a record split by a chunk edge is put
//                                              together first)
//   bench_limit costs <file> <repetitions>     what a read costs: 14-byte reads 64 KiB apart (the
//                                              call) and 256 KiB reads in file order (the call and
//                                              the copy); prints call_ns and byte_ns beside the
//                                              seconds of the 256 KiB pass
// Record positions come from walking the headers beforehand (untimed, for `data`). Prints one
// JSON object with the seconds of each repetition and the peak memory.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <psapi.h>
#include <emmintrin.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr size_t header_bytes = 14;
constexpr size_t chunk_bytes = 64 * 1024;

uint32_t u16_at(const unsigned char* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint64_t data_bytes_of(const unsigned char* header) { return 2ull * u16_at(header + 10) * u16_at(header + 12); }

void convert(const int16_t* in, float* out, size_t n) {
    const __m128 scale = _mm_set1_ps(0.30517578125f);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)), scale));
        _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)), scale));
    }
    for (; i < n; ++i) out[i] = static_cast<float>(in[i]) * 0.30517578125f;
}

bool read_at(HANDLE f, uint64_t offset, void* dst, DWORD n) {
    LARGE_INTEGER pos{};
    pos.QuadPart = static_cast<LONGLONG>(offset);
    DWORD got = 0;
    return SetFilePointerEx(f, pos, nullptr, FILE_BEGIN) && ReadFile(f, dst, n, &got, nullptr) && got == n;
}

struct Part {
    uint64_t offset;
    DWORD bytes;
};

// Every record's data part, by walking the headers one positioned read at a time.
std::vector<Part> data_parts(HANDLE f, uint64_t size) {
    std::vector<Part> parts;
    unsigned char h[header_bytes];
    for (uint64_t p = 0; p + header_bytes <= size && read_at(f, p, h, header_bytes);) {
        const uint64_t n = data_bytes_of(h);
        if (n == 0 || p + header_bytes + n > size) break;
        parts.push_back({p + header_bytes, static_cast<DWORD>(n)});
        p += header_bytes + n;
    }
    return parts;
}

volatile float sink = 0.0f;

// Reads and converts every data part; -> records done.
uint64_t read_and_convert(HANDLE f, const std::vector<Part>& parts, int16_t* raw, float* scaled) {
    for (const Part& part : parts) {
        if (!read_at(f, part.offset, raw, part.bytes)) return 0;
        convert(raw, scaled, part.bytes / 2);
    }
    sink = scaled[0];
    return parts.size();
}

// One sequential pass in 64 KiB chunks; a header split by a chunk edge is put together. -> headers.
uint64_t walk_headers(HANDLE f, unsigned char* chunk) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(f, zero, nullptr, FILE_BEGIN)) return 0;
    uint64_t records = 0;
    uint64_t chunk_start = 0; // file offset of chunk[0]
    uint64_t next = 0;        // file offset of the next header
    size_t kept = 0;          // bytes of a split header carried at the front of the chunk
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f, chunk + kept, static_cast<DWORD>(chunk_bytes), &got, nullptr) || got == 0) break;
        const uint64_t end = chunk_start + kept + got;
        while (next + header_bytes <= end) {
            const unsigned char* h = chunk + (next - chunk_start);
            ++records;
            next += header_bytes + data_bytes_of(h);
        }
        // Carry a split header to the front; skip data that lies wholly in the chunk.
        if (next < end) {
            kept = static_cast<size_t>(end - next);
            std::memmove(chunk, chunk + (next - chunk_start), kept);
            chunk_start = next;
        } else {
            kept = 0;
            chunk_start = end;
            if (next > end) {
                LARGE_INTEGER pos{};
                pos.QuadPart = static_cast<LONGLONG>(next);
                if (!SetFilePointerEx(f, pos, nullptr, FILE_BEGIN)) break;
                chunk_start = next;
            }
        }
    }
    return records;
}

// The scan's table entry: a 64-bit position, a 32-bit start, four 16-bit words, two bytes.
struct TableEntry {
    int64_t position;
    int32_t start;
    uint16_t words[4];
    uint8_t code, channels;
};
static_assert(sizeof(TableEntry) == 24);

// Fills a fresh table of `count` entries the way a scan would, one entry after the other.
uint64_t fill_table(uint64_t count) {
    if (count == 0) return 0;
    auto* table = new (std::nothrow) TableEntry[static_cast<size_t>(count)];
    if (table == nullptr) return 0;
    for (uint64_t i = 0; i < count; ++i) {
        TableEntry& e = table[i];
        e.position = static_cast<int64_t>(i) * 16 + 15;
        e.start = static_cast<int32_t>(i);
        for (int w = 0; w < 4; ++w) e.words[w] = static_cast<uint16_t>(i + w);
        e.code = static_cast<uint8_t>(i);
        e.channels = 1;
    }
    sink = static_cast<float>(table[count / 2].words[0]);
    delete[] table;
    return count;
}

constexpr size_t onepass_chunk_bytes = 256 * 1024;
constexpr size_t largest_record_bytes = header_bytes + 2 * 16 * 65535;

// The file in order, in chunks of 256 KiB; each record converted once it is whole. -> records.
uint64_t read_in_one_pass(HANDLE f, unsigned char* buffer, float* scaled) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(f, zero, nullptr, FILE_BEGIN)) return 0;
    uint64_t records = 0;
    size_t kept = 0; // bytes of an unfinished record at the front of the buffer
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f, buffer + kept, static_cast<DWORD>(onepass_chunk_bytes), &got, nullptr) || got == 0) break;
        const size_t end = kept + got;
        size_t p = 0;
        while (p + header_bytes <= end) {
            const uint64_t n = data_bytes_of(buffer + p);
            if (n == 0 || p + header_bytes + n > end) break;
            convert(reinterpret_cast<const int16_t*>(buffer + p + header_bytes), scaled, static_cast<size_t>(n / 2));
            ++records;
            p += header_bytes + static_cast<size_t>(n);
        }
        kept = end - p;
        std::memmove(buffer, buffer + p, kept);
    }
    sink = scaled[0];
    return records;
}

double seconds_between(const LARGE_INTEGER& t0, const LARGE_INTEGER& t1) {
    LARGE_INTEGER freq{};
    QueryPerformanceFrequency(&freq);
    return static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(freq.QuadPart);
}

// Nanoseconds per 14-byte read, 64 KiB apart through the first 64 MiB of the file (or less).
double call_ns(HANDLE f, uint64_t size) {
    unsigned char h[header_bytes];
    const uint64_t span = std::min<uint64_t>(size, uint64_t{64} << 20);
    uint64_t n = 0;
    LARGE_INTEGER t0{}, t1{};
    QueryPerformanceCounter(&t0);
    for (int round = 0; round < 4; ++round)
        for (uint64_t p = 0; p + header_bytes <= span; p += 65536, ++n)
            if (!read_at(f, p, h, header_bytes)) return 0.0;
    QueryPerformanceCounter(&t1);
    return n == 0 ? 0.0 : seconds_between(t0, t1) * 1e9 / static_cast<double>(n);
}

// Seconds for the whole file in 256 KiB positioned reads into one buffer. -> reads done (0: failed).
uint64_t long_reads(HANDLE f, uint64_t size, unsigned char* buffer) {
    uint64_t n = 0;
    for (uint64_t p = 0; p + onepass_chunk_bytes <= size; p += onepass_chunk_bytes, ++n)
        if (!read_at(f, p, buffer, static_cast<DWORD>(onepass_chunk_bytes))) return 0;
    return n;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_limit data|headers|table|onepass|costs <file> <repetitions>\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int reps = std::max(1, std::atoi(argv[3]));
    HANDLE f = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "bench_limit: cannot open %s\n", argv[2]);
        return 1;
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(f, &size);

    std::vector<Part> parts;
    DWORD largest = 0;
    if (mode == "data") {
        parts = data_parts(f, static_cast<uint64_t>(size.QuadPart));
        for (const Part& p : parts) largest = std::max(largest, p.bytes);
    }
    // Allocated once and in the same order as the import's work arrays.
    std::vector<float> scaled(largest / 2 + 8);
    std::vector<int16_t> raw(largest / 2 + 8);
    std::vector<unsigned char> chunk(chunk_bytes + header_bytes);
    if (mode == "onepass" || mode == "costs") {
        chunk.resize(onepass_chunk_bytes + largest_record_bytes);
        scaled.resize(largest_record_bytes / 2 + 8);
    }
    // The table's length: the records found by one untimed header pass.
    const uint64_t table_entries = mode == "table" ? walk_headers(f, chunk.data()) : 0;

    LARGE_INTEGER freq{};
    QueryPerformanceFrequency(&freq);
    std::vector<double> seconds;
    uint64_t records = 0;
    for (int r = 0; r < reps; ++r) {
        LARGE_INTEGER t0{}, t1{};
        QueryPerformanceCounter(&t0);
        if (mode == "data") {
            records = read_and_convert(f, parts, raw.data(), scaled.data());
        } else if (mode == "table") {
            records = fill_table(table_entries);
        } else if (mode == "onepass") {
            records = read_in_one_pass(f, chunk.data(), scaled.data());
        } else if (mode == "costs") {
            records = long_reads(f, static_cast<uint64_t>(size.QuadPart), chunk.data());
        } else {
            records = walk_headers(f, chunk.data());
        }
        QueryPerformanceCounter(&t1);
        seconds.push_back(static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(freq.QuadPart));
    }
    // The cost of a call alone, then of a byte: a long read's time less its call, per byte.
    double per_call_ns = 0.0, per_byte_ns = 0.0;
    if (mode == "costs" && records > 0) {
        per_call_ns = call_ns(f, static_cast<uint64_t>(size.QuadPart));
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        const double per_read_ns = sorted[sorted.size() / 2] * 1e9 / static_cast<double>(records);
        per_byte_ns = (per_read_ns - per_call_ns) / static_cast<double>(onepass_chunk_bytes);
    }
    CloseHandle(f);

    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof(pmc);
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
    std::printf("{\"seconds\": [");
    for (size_t i = 0; i < seconds.size(); ++i) std::printf("%s%.6f", i ? ", " : "", seconds[i]);
    std::printf("], \"records\": %" PRIu64 ", \"peak_bytes\": %" PRIu64 ", \"peak_pagefile_bytes\": %" PRIu64,
                records, static_cast<uint64_t>(pmc.PeakWorkingSetSize), static_cast<uint64_t>(pmc.PeakPagefileUsage));
    if (mode == "costs") std::printf(", \"call_ns\": %.1f, \"byte_ns\": %.5f", per_call_ns, per_byte_ns);
    std::printf("}\n");
    return records > 0 ? 0 : 1;
}
