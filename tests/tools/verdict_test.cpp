// The verdict on files made here, through judge_file as every tool asks it: clean, stray bytes,
// an early end, blocks passed over and bands emptied, start times past 2038, a conversion that
// failed, the name rule, and a path too long for the plug-in.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "eh4/scan.h"
#include "tests/eh4/eh4_test_util.h"
#include "tests/support/temp_dir.h"
#include "tools/fixture/eh4_fixture.h"
#include "tools/lib/scan_facts.h"
#include "tools/lib/verdict.h"

namespace orv::tools {
namespace {

using test::cut;
using test::rec;
using test::with_tail;

constexpr int32_t file_time = 1714564800;

// The verdict on `bytes` as the file Y0001.001 of last-write time `time`.
FileVerdict verdict_of(const std::vector<std::byte>& bytes, int32_t time = file_time) {
    test::TempDir dir;
    const std::string path = dir / "Y0001.001";
    EXPECT_TRUE(fixture::write_file(path, bytes));
    EXPECT_TRUE(fixture::set_last_write_time(path, time));
    return judge_file(path);
}

// 0.1 s at 12000 Hz, 4 channels: 9614 bytes; 0.1 s at 48000 Hz: 38414 bytes.
const auto slow = rec(4, 4, 1200);
const auto fast = rec(2, 4, 4800);

TEST(verdict, tells_clean_from_damaged) {
    struct Case {
        const char* name;
        std::vector<std::byte> bytes;
        VerdictKind kind;
        EndKind end;
        int64_t stray;
        int64_t bytes_lost;
        double seconds_lost;
        std::vector<int32_t> bands_emptied;
        std::string text;  // empty: only the numbers are checked
    };
    const auto two = test::file_of({slow, fast});
    const Case cases[] = {
        {"every block sent", two, VerdictKind::clean, EndKind::clean, 0, 0, 0.0, {}, "clean"},
        {"5 stray bytes", with_tail(two, 5), VerdictKind::clean, EndKind::short_tail, 5, 0, 0.0, {},
         "clean; 5 stray bytes after the last record (fewer than a record header), ignored"},
        {"13 stray bytes", with_tail(two, 13), VerdictKind::clean, EndKind::short_tail, 13, 0, 0.0, {}, ""},
        {"14 bytes that make no record", with_tail(two, 14), VerdictKind::damaged, EndKind::invalid_record, 0, 14, 0.0,
         {},
         "damaged: under 0.1 % of the bytes and at least 0.0 s of recording lost: ends at record 3 (offset 48028): "
         "channel count above 16; 14 bytes ignored"},
        {"the last record cut to half its data", cut(two, 19200), VerdictKind::damaged, EndKind::invalid_record, 0,
         38414 - 19200, 0.05, {2}, ""},
        {"a band passed over whole", test::file_of({slow, rec(2, 2, 4800), slow}), VerdictKind::damaged,
         EndKind::clean, 0, 19214, 0.1, {2},
         "damaged: 50.0 % of the bytes and 0.1 s of recording lost: the 48000 Hz band emptied; 1 block of 2 "
         "channels passed over (the first record has 4)"},
        {"blocks passed over, their band kept", test::file_of({slow, rec(4, 2, 1200), rec(4, 6, 600), slow}),
         VerdictKind::damaged, EndKind::clean, 0, 4814 + 7214, 0.15, {},
         "damaged: 38.5 % of the bytes and 0.2 s of recording lost: 2 blocks of 2 or 6 channels passed over (the "
         "first record has 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileVerdict v = verdict_of(c.bytes);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.end, c.end);
        EXPECT_EQ(v.stray_bytes, c.stray);
        EXPECT_EQ(v.bytes_lost, c.bytes_lost);
        EXPECT_EQ(v.bytes_sent + v.bytes_lost + v.stray_bytes, static_cast<int64_t>(c.bytes.size()));
        EXPECT_NEAR(v.seconds_lost, c.seconds_lost, 1e-9);
        EXPECT_EQ(v.bands_emptied, c.bands_emptied);
        if (!c.text.empty()) {
            EXPECT_EQ(verdict_text(v), c.text);
        }
        // The first word says it.
        const std::string text = verdict_text(v);
        EXPECT_EQ(text.substr(0, text.find_first_of(":;")), c.kind == VerdictKind::clean ? "clean" : "damaged");
    }
}

TEST(verdict, counts_what_lies_past_2038_as_lost) {
    // 5 s blocks from 6 s before the last second: the third would start after it.
    const auto five = rec(4, 1, 60000);
    const FileVerdict v = verdict_of(test::file_of({five, five, five}), 2147483640);
    EXPECT_EQ(v.kind, VerdictKind::damaged);
    EXPECT_EQ(v.end, EndKind::start_time_overflow);
    EXPECT_EQ(v.result.blocks_sent, 2);
    EXPECT_DOUBLE_EQ(v.seconds_lost, 5.0);
    EXPECT_DOUBLE_EQ(v.seconds_kept, 10.0);
    EXPECT_EQ(verdict_text(v), "damaged: 33.3 % of the bytes and 5.0 s of recording lost: ends at record 3 (offset "
                               "240028): it would start after 2038-01-19T03:14:07Z; 120014 bytes ignored");
}

TEST(verdict, a_conversion_that_failed_is_not_converted) {
    test::TempDir dir;
    ASSERT_TRUE(fixture::write_file(dir / "Y0001.001", test::file_of({slow})));
    ASSERT_TRUE(fixture::set_last_write_time(dir / "Y0001.001", file_time));
    Recording r;
    const FileVerdict judged = judge_file(dir / "Y0001.001", r);
    ASSERT_EQ(judged.kind, VerdictKind::clean);
    ConvertResult result = expected_result(r.scan, file_time);
    EXPECT_EQ(judge_conversion(judged, r, result).kind, VerdictKind::clean);
    result.status = ConvertStatus::samples_refused;
    const FileVerdict v = judge_conversion(judged, r, result);
    EXPECT_EQ(v.kind, VerdictKind::not_converted);
    EXPECT_EQ(verdict_text(v), "not converted: the host refused samples");
    EXPECT_EQ(verdict_json(v), "{\"kind\":\"not_converted\",\"text\":\"not converted: the host refused samples\","
                               "\"reason\":\"the host refused samples\",\"status\":\"samples_refused\"}");
    // What the import never converts stays so, whatever a conversion gave.
    FileVerdict refused = judged;
    refused.kind = VerdictKind::name_refused;
    EXPECT_EQ(judge_conversion(refused, r, expected_result(r.scan, file_time)).kind, VerdictKind::name_refused);
}

TEST(verdict, of_a_file_applies_the_name_rule_first) {
    test::TempDir dir;
    const auto bytes = test::file_of({slow, fast});
    for (const char* name : {"Y0001.001", "notes.txt"}) {
        ASSERT_TRUE(fixture::write_file(dir / name, bytes));
        ASSERT_TRUE(fixture::set_last_write_time(dir / name, file_time));
    }
    ASSERT_TRUE(fixture::write_file(dir / "Y0003.003", with_tail(bytes, 7)));
    ASSERT_TRUE(fixture::set_last_write_time(dir / "Y0003.003", 0));
    std::filesystem::create_directory(dir / "notes");
    const std::string refused = "name refused: not an EH4 name (Y or y, anything, a dot, digits: Y0001.123)";
    struct Case {
        const char* name;
        const char* listed;  // the name the rule tests, when not the path
        bool load_refused;
        VerdictKind kind;
        std::string text;
        bool loaded;  // left open in the recording
    };
    const Case cases[] = {
        {"Y0001.001", nullptr, false, VerdictKind::clean, "clean", true},
        {"notes.txt", nullptr, false, VerdictKind::name_refused, refused, false},
        {"notes.txt", nullptr, true, VerdictKind::name_refused, refused, true},
        // A host that puts a prefix before the listed name: the rule tests the name.
        {"Y0001.001", "0001.001", false, VerdictKind::name_refused, refused, false},
        {"notes.txt", "sub/Y0001.001", false, VerdictKind::clean, "clean", true},
        {"Y0002.002", nullptr, false, VerdictKind::not_converted, "not converted: no such file", false},
        {"notes", nullptr, false, VerdictKind::not_converted, "not converted: is a folder, not a file", false},
        {"Y0003.003", nullptr, false, VerdictKind::not_converted,
         "not converted: no usable last-write time: the import needs one from 1970-01-01T00:00:01Z to "
         "2038-01-19T03:14:06Z",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.listed ? std::string(" listed as ") + c.listed : "") +
                     (c.load_refused ? ", loaded when refused" : ""));
        JudgeOptions options;
        if (c.listed) options.listed_name = c.listed;
        options.load_refused = c.load_refused;
        Recording r;
        const FileVerdict v = judge_file(dir / c.name, r, options);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(verdict_text(v), c.text);
        EXPECT_EQ(r.source.is_open(), c.loaded);
        EXPECT_FALSE(v.path_problem);
        if (!c.listed) {
            EXPECT_EQ(verdict_text(judge_file(dir / c.name)), c.text);
        }
    }
    // The status of a load that failed is the conversion's.
    Recording r;
    EXPECT_EQ(judge_file(dir / "Y0003.003", r).result.status, ConvertStatus::no_file_time);
}

TEST(verdict, of_a_path_too_long_for_the_plugin_is_not_converted) {
    // The plug-in's time query takes at most 1022 bytes of path; the tools read past that.
    test::TempDir dir;
    std::string deep = dir.path();
    while (deep.size() < 1030) deep += "/" + std::string(200, 'd');
    std::filesystem::create_directories(deep);
    const auto bytes = test::file_of({slow, rec(4, 2, 1200)});
    for (const char* name : {"/Y0001.001", "/notes.txt"}) {
        ASSERT_TRUE(fixture::write_file(deep + name, bytes));
        ASSERT_TRUE(fixture::set_last_write_time(deep + name, file_time));
    }
    const std::string too_long = "path longer than 1022 bytes, too long for the plug-in: move the file to a shorter path";
    Recording r;
    const FileVerdict v = judge_file(deep + "/Y0001.001", r);
    EXPECT_EQ(v.kind, VerdictKind::not_converted);
    EXPECT_FALSE(v.converts());
    EXPECT_EQ(v.path_problem, too_long);
    // What the file itself is, as at a shorter path.
    EXPECT_EQ(v.content_kind, VerdictKind::damaged);
    EXPECT_TRUE(v.content_converts());
    EXPECT_TRUE(r.source.is_open());
    const FileVerdict itself = verdict_of(bytes);
    EXPECT_EQ(verdict_text(v), "not converted: " + too_long + "; the file itself is " + verdict_text(itself));
    EXPECT_EQ(v.bytes_lost, itself.bytes_lost);
    // The name rule comes first, and a file that is not there is not there; the path's problem
    // is kept beside them (orv-host's probe gives it).
    for (const char* name : {"/notes.txt", "/Y0002.001"}) {
        SCOPED_TRACE(name);
        const FileVerdict other = judge_file(deep + name);
        EXPECT_EQ(other.kind, name == std::string("/notes.txt") ? VerdictKind::name_refused : VerdictKind::not_converted);
        EXPECT_FALSE(other.content_kind);
        EXPECT_EQ(other.path_problem, too_long);
    }
    EXPECT_EQ(verdict_text(judge_file(deep + "/Y0002.001")), "not converted: no such file");
}

TEST(tail_walk, estimates_the_time_past_the_usable_end) {
    // The usable part ends at a record of 17 channels; the walk steps over it by its own size
    // and finds a 48000 Hz record cut to a quarter of its data.
    auto bytes = test::file_of({slow, rec(4, 17, 120), fast});
    bytes.resize(bytes.size() - 38400 * 3 / 4);
    MemorySource source(bytes);
    FileScan scan;
    ASSERT_EQ(scan_blocks(source, file_time, scan), ScanStatus::ok);
    ASSERT_EQ(scan.end.reason, RecordCheck::too_many_channels);
    const TailWalk walk = walk_tail(source, scan.end, scan.file_size);
    EXPECT_EQ(walk.records, 2);
    EXPECT_EQ(walk.records_untimed, 0);
    EXPECT_EQ(walk.records_of_code[4], 1);
    EXPECT_EQ(walk.records_of_code[2], 1);
    EXPECT_NEAR(walk.seconds, 0.01 + 0.1 / 4, 1e-12);
}

} // namespace
} // namespace orv::tools
