// Writes the benchmark's recordings with the fixture writer, streaming to disk:
//   bench_generate large <path> <bytes>   records of 4 channels x 4096 samples, up to <bytes>
//   bench_generate tiny  <path> <count>   <count> records of 1 channel x 1 sample (16 bytes each)
//   bench_generate layout <path> <bytes> <channels> <samples>[,<samples>...]
//                                         cycles of one record per band, up to <bytes>: band k
//                                         (from 0) at rate code 2 + 2k with its sample count
// A file that already has the expected size is kept. Last-write time: 1000000000 (2001).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tools/fixture/eh4_fixture.h"

namespace {

constexpr int64_t file_time = 1000000000;
// Records cycle through this many distinct contents; enough to tell blocks apart.
constexpr int64_t distinct_records = 61;

// Sign-mixed values that reach both ends of the int16 range.
int16_t bench_sample(int64_t record, int32_t frame, int32_t channel) {
    const uint32_t x = static_cast<uint32_t>(record * 2654435761u) ^ static_cast<uint32_t>(frame * 40503 + channel * 9973);
    return static_cast<int16_t>(static_cast<uint16_t>(x ^ (x >> 16)));
}

int64_t size_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// `count` cycles of the records of `specs`, one of each in turn.
bool write_records(const std::string& path, const std::vector<orv::fixture::RecordSpec>& specs, int64_t count) {
    std::vector<std::vector<std::byte>> records(static_cast<size_t>(distinct_records) * specs.size());
    for (int64_t i = 0; i < distinct_records; ++i)
        for (size_t k = 0; k < specs.size(); ++k)
            orv::fixture::append_record(records[static_cast<size_t>(i) * specs.size() + k], specs[k], i);
    const std::string part = path + ".part";
    std::FILE* f = std::fopen(part.c_str(), "wb");
    if (f == nullptr) return false;
    std::vector<std::byte> chunk;
    bool ok = true;
    for (int64_t i = 0; i < count && ok; ++i) {
        for (size_t k = 0; k < specs.size(); ++k) {
            const auto& r = records[static_cast<size_t>(i % distinct_records) * specs.size() + k];
            chunk.insert(chunk.end(), r.begin(), r.end());
        }
        if (chunk.size() >= (1u << 20) || i + 1 == count) {
            ok = std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
            chunk.clear();
        }
    }
    ok = std::fclose(f) == 0 && ok;
    ok = ok && std::rename(part.c_str(), path.c_str()) == 0;
    return ok && orv::fixture::set_last_write_time(path, file_time);
}

} // namespace

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    if (argc != (kind == "layout" ? 6 : 4)) {
        std::fprintf(stderr, "usage: bench_generate large|tiny <path> <bytes|count>\n"
                             "       bench_generate layout <path> <bytes> <channels> <samples>[,<samples>...]\n");
        return 2;
    }
    const std::string path = argv[2];
    const int64_t amount = std::strtoll(argv[3], nullptr, 10);
    orv::fixture::RecordSpec spec;
    spec.rate_code = 0;
    spec.gain_flags = 0x0201;
    spec.ex_dipole = 5000;
    spec.ey_dipole = 5000;
    spec.rule = bench_sample;
    std::vector<orv::fixture::RecordSpec> specs;
    int64_t count = 0;
    if (kind == "large") {
        spec.channel_count = 4;
        spec.sample_count = 4096;
        specs.push_back(spec);
    } else if (kind == "tiny") {
        spec.channel_count = 1;
        spec.sample_count = 1;
        specs.push_back(spec);
        count = amount;
    } else if (kind == "layout") {
        spec.channel_count = std::atoi(argv[4]);
        for (const char* p = argv[5]; *p != '\0';) {
            char* end = nullptr;
            spec.sample_count = static_cast<int32_t>(std::strtol(p, &end, 10));
            spec.rate_code = 2 + 2 * static_cast<int32_t>(specs.size());
            if (end == p || spec.sample_count < 1 || spec.sample_count > 65535) return 2;
            specs.push_back(spec);
            p = *end == ',' ? end + 1 : end;
        }
        if (spec.channel_count < 1 || spec.channel_count > 16 || specs.empty() || specs.size() > 9) return 2;
    } else {
        std::fprintf(stderr, "bench_generate: unknown kind %s\n", kind.c_str());
        return 2;
    }
    int64_t cycle_bytes = 0;
    for (const auto& s : specs) cycle_bytes += 14 + 2 * int64_t{s.channel_count} * s.sample_count;
    if (kind != "tiny") count = amount / cycle_bytes;
    if (count < 1) return 2;
    if (size_of(path) == count * cycle_bytes) return orv::fixture::set_last_write_time(path, file_time) ? 0 : 1;
    if (!write_records(path, specs, count)) {
        std::fprintf(stderr, "bench_generate: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
