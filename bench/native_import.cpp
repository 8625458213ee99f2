// The import in the native build: run_import over one file with a host that accepts and
// discards everything, timed with steady_clock, peak memory from getrusage.
//   bench_native <folder/> <file name> <repetitions> [import|scan|checksum]
// scan: create_item refuses, so only the scan and the item description run.
// checksum: one import whose host hashes every segment and sample (for comparing builds).
// Prints one JSON object.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "bench/sample_hash.h"
#include "common/host_services.h"
#include "interface/import_driver.h"

namespace {

class DiscardingHost final : public orv::HostServices {
public:
    bool refuse_items = false;
    bool hash = false;
    orv::bench::SampleHash digest;
    void begin_import() override {}
    int32_t write_samples(const float* values, int32_t channels, int32_t frames) override {
        if (hash) digest.add_samples(values, static_cast<size_t>(channels) * static_cast<size_t>(frames));
        return 0;
    }
    void end_import() override {}
    int32_t import_result() override { return 0; }
    void show_message(const char*) override {}
    int32_t create_item(const std::byte*, char* item_text, int32_t group_count, const double*, const char*) override {
        if (refuse_items) return 1;
        std::memset(item_text, 'I', 512);
        if (hash) digest.add_word(static_cast<uint32_t>(group_count));
        return 0;
    }
    int32_t begin_segment(int32_t group, int32_t start_time) override {
        if (hash) {
            digest.add_word(static_cast<uint32_t>(group));
            digest.add_word(static_cast<uint32_t>(start_time));
        }
        return 0;
    }
};

int64_t peak_kib() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<int64_t>(ru.ru_maxrss);
}

int32_t files_converted = 0;
int32_t count_file(int32_t, char*, uint32_t) {
    ++files_converted;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_native <folder/> <file name> <repetitions> [import|scan|checksum]\n");
        return 2;
    }
    const char* prefix = argv[1];
    const char* name = argv[2];
    const int reps = std::max(1, std::atoi(argv[3]));
    const std::string mode = argc > 4 ? argv[4] : "import";

    DiscardingHost host;
    host.refuse_items = mode == "scan";
    host.hash = mode == "checksum";
    orv::ImportBatch batch;
    batch.path_prefix = prefix;
    orv::run_import(host, batch); // the empty batch
    const int64_t empty_peak = peak_kib();

    const char* const names[] = {name};
    batch.file_count = 1;
    batch.file_names = names;
    batch.progress_callback = &count_file;
    std::vector<double> seconds;
    for (int r = 0; r < (host.hash ? 1 : reps); ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        orv::run_import(host, batch);
        const auto t1 = std::chrono::steady_clock::now();
        seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    std::printf("{\"seconds\": [");
    for (size_t i = 0; i < seconds.size(); ++i) std::printf("%s%.6f", i ? ", " : "", seconds[i]);
    std::printf("], \"converted\": %" PRId32 ", \"empty_peak_bytes\": %" PRId64 ", \"peak_bytes\": %" PRId64
                ", \"checksum\": \"%016" PRIx64 "\"}\n",
                files_converted, empty_peak * 1024, peak_kib() * 1024, host.digest.value());
    return 0;
}
