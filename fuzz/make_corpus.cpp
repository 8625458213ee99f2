// Writes the seed corpus of the fuzz targets from the fixture writer:
//   make_corpus <dir>  ->  <dir>/convert/*, <dir>/faults/*, <dir>/names/*
// Files are small and named after what they hold.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/fixture/eh4_fixture.h"

using orv::fixture::RecordSpec;

namespace {

std::vector<std::byte> file_of(std::vector<RecordSpec> records) { return orv::fixture::make_file(records); }

RecordSpec rec(int32_t code, int32_t channels, int32_t samples) {
    RecordSpec r;
    r.rate_code = code;
    r.channel_count = channels;
    r.sample_count = samples;
    r.gain_flags = 0x0A05;
    r.ex_dipole = 5000;
    r.ey_dipole = 4000;
    return r;
}

struct Seed {
    const char* name;
    std::vector<std::byte> bytes;
};

std::vector<Seed> file_seeds() {
    std::vector<Seed> seeds;
    seeds.push_back({"one_block_code4_4ch_3samples", file_of({rec(4, 4, 3)})});
    seeds.push_back({"codes_3_5_3_1", file_of({rec(3, 4, 8), rec(5, 4, 8), rec(3, 4, 8), rec(1, 4, 8)})});
    seeds.push_back({"three_rates_with_2ch_block",
                     file_of({rec(4, 4, 16), rec(2, 4, 8), rec(6, 4, 32), rec(4, 4, 16), rec(4, 2, 10),
                              rec(2, 4, 8), rec(6, 4, 32), rec(2, 2, 5), rec(4, 4, 16)})});
    seeds.push_back({"sixteen_channels", file_of({rec(0, 16, 20), rec(0, 16, 7)})});
    seeds.push_back({"one_channel_one_sample_code0", file_of({rec(0, 1, 1)})});
    std::vector<RecordSpec> all_codes;
    for (int32_t code = 20; code >= 0; --code) all_codes.push_back(rec(code, 1, 2));
    seeds.push_back({"all_21_codes", file_of(all_codes)});
    auto cut = file_of({rec(4, 4, 8), rec(4, 4, 8)});
    cut.pop_back();
    seeds.push_back({"last_record_one_byte_short", cut});
    auto stray = file_of({rec(2, 3, 9)});
    stray.insert(stray.end(), 13, std::byte{0x7F});
    seeds.push_back({"thirteen_stray_bytes", stray});
    seeds.push_back({"zero_samples_then_good", file_of({rec(4, 4, 8), rec(4, 4, 0), rec(4, 4, 8)})});
    seeds.push_back({"code21_ends_file", file_of({rec(4, 4, 8), rec(21, 4, 8)})});
    seeds.push_back({"channels17_ends_file", file_of({rec(4, 4, 8), rec(4, 17, 1)})});
    seeds.push_back({"first_block_2ch_then_4ch", file_of({rec(5, 2, 6), rec(5, 4, 6), rec(3, 2, 6)})});
    seeds.push_back({"thirteen_bytes", std::vector<std::byte>(13, std::byte{1})});
    // 1.0027 s blocks, then 1.0 s blocks: the first of the new run ends one second short of the
    // step the run before repeated.
    seeds.push_back({"step_change_after_equal_blocks",
                     file_of({rec(9, 1, 376), rec(9, 1, 376), rec(9, 1, 376), rec(9, 1, 375), rec(9, 1, 375), rec(9, 1, 375)})});
    return seeds;
}

bool write(const std::string& path, const std::vector<std::byte>& bytes) {
    if (orv::fixture::write_file(path, bytes)) return true;
    std::fprintf(stderr, "make_corpus: cannot write %s\n", path.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus <dir>\n");
        return 2;
    }
    const std::string dir = argv[1];
    for (const char* sub : {"/convert", "/faults", "/names"}) std::filesystem::create_directories(dir + sub);
    bool ok = true;
    // fuzz_faults: four choice bytes (refused host call, failed read, failed allocation, file
    // time), then the file.
    const unsigned char choices[][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {4, 0, 0, 0}, {0x80, 0, 0, 0},
                                        {0, 1, 0, 0}, {0, 3, 0, 0}, {0, 0, 1, 0}, {0, 0, 3, 0}, {0, 0, 4, 0},
                                        {0, 0, 0, 1}};
    for (const Seed& s : file_seeds()) {
        ok &= write(dir + "/convert/" + s.name, s.bytes);
        const std::string n = s.name;
        if (n == "three_rates_with_2ch_block" || n == "codes_3_5_3_1" || n == "all_21_codes") {
            for (const auto& c : choices) {
                std::vector<std::byte> input{std::byte{c[0]}, std::byte{c[1]}, std::byte{c[2]}, std::byte{c[3]}};
                input.insert(input.end(), s.bytes.begin(), s.bytes.end());
                char name[96];
                std::snprintf(name, sizeof name, "%s_refuse%d_read%d_alloc%d_time%d", s.name, c[0], c[1], c[2], c[3]);
                ok &= write(dir + "/faults/" + name, input);
            }
        }
    }
    // fuzz_names: capacity byte, then a name.
    const struct { const char* name; unsigned char capacity; const char* text; } names[] = {
        {"plain", 100, "Y1234.001"}, {"lower_short", 4, "y1.2"}, {"drive_and_folders", 20, "C:\\data\\Y0001.123"},
        {"mixed_separators", 8, "C:\\data/Y0001.123"}, {"two_dots", 1, "Y1.2.3"}, {"no_digits", 0, "Y0001."},
        {"letter_in_ext", 0xFF, "Y0001.12a"}, {"dot_folder", 50, "C:\\dir.1\\Y5"}, {"trailing_sep", 9, "C:\\Y\\"},
        {"leading_blank", 30, " Y1.1"}, {"trailing_blanks", 30, "Y2.22   "},
    };
    for (const auto& n : names) {
        std::vector<std::byte> input{std::byte{n.capacity}};
        for (const char* p = n.text; *p != '\0'; ++p) input.push_back(static_cast<std::byte>(*p));
        ok &= write(dir + "/names/" + n.name, input);
    }
    return ok ? 0 : 1;
}
