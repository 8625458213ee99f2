// The import driver over real files: the order of messages and host services, the progress
// callback, and how paths are formed from the prefix and the listed names.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/messages.h"
#include "interface/import_driver.h"
#include "tools/fixture/eh4_fixture.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_dir.h"

namespace orv {
namespace {

using test::RecordingHost;
using test::Service;
using Trace = std::vector<std::string>;

// What the progress callback saw, and what it answers.
struct CallbackLog {
    std::vector<int32_t> counts;
    std::vector<std::string> texts; // the trimmed result texts
    std::vector<uint32_t> contexts;
    int32_t answer = 0;
};
CallbackLog callback_log;

int32_t ORV_CDECL record_progress(int32_t converted, char* result_text, uint32_t context) {
    callback_log.counts.push_back(converted);
    callback_log.texts.emplace_back(trimmed(std::span<const char>(result_text, text_chars)));
    callback_log.contexts.push_back(context);
    return callback_log.answer;
}

std::string import_msg(const std::string& name) { return "message <Import file=\"" + name + "\" />"; }
std::string skip_msg(const std::string& name) { return "message <ImportFileSkip Name=\"" + name + "\" />"; }
const std::string interrupt_msg = "message <Interrupt By=\"User\" />";

// The host calls of one successful conversion of `good` (two one-rate blocks).
Trace converted(int n) {
    return {"create_item 2", "write_samples 4x2", "begin_segment 2 1000000000", "write_samples 4x3",
            "begin_segment 2 1000000002", "write_samples 4x3", "callback " + std::to_string(n)};
}

Trace operator+(Trace a, const Trace& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ImportDriver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        prefix = dir.path() + "/";
        callback_log = CallbackLog{};
        put("Y0001.001", good);
        put("Y0003.003", good);
        put("notes.txt", good);
        put("Y0002.002", std::vector<std::byte>(13, std::byte{1}));
    }
    void put(const std::string& relative, const std::vector<std::byte>& bytes) {
        const std::string path = dir / relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(fixture::write_file(path, bytes));
        ASSERT_TRUE(fixture::set_last_write_time(path, 1000000000));
    }
    // Runs a batch; the host's trace with the callback's calls spliced in where they came.
    Trace run(const std::vector<const char*>& names, const char* path_prefix, bool messages = true,
              int32_t* end_result = nullptr) {
        ImportBatch batch;
        batch.path_prefix = path_prefix;
        batch.file_count = static_cast<int32_t>(names.size());
        batch.file_names = names.data();
        batch.messages_on = messages;
        batch.progress_callback = record_progress;
        batch.progress_context = 0xC0FFEE;
        batch.end_result_out = end_result;
        Trace out;
        size_t logged = 0;
        host.after_call = [&](const test::HostCall& call) {
            // A callback made between two host calls shows up before the later one.
            while (logged < callback_log.counts.size()) out.push_back("callback " + std::to_string(callback_log.counts[logged++]));
            out.push_back(RecordingHost::line_of(call));
        };
        run_import(host, batch);
        host.after_call = nullptr; // it refers to this call's locals
        while (logged < callback_log.counts.size()) out.push_back("callback " + std::to_string(callback_log.counts[logged++]));
        return out;
    }

    test::TempDir dir;
    std::string prefix;
    RecordingHost host;
    // Two blocks of 3 samples, 4 channels, code 4.
    const std::vector<std::byte> good = [] {
        fixture::RecordSpec spec;
        spec.sample_count = 3;
        return fixture::make_file(std::vector<fixture::RecordSpec>(2, spec));
    }();
};

TEST_F(ImportDriver, converts_skips_and_reports_a_batch_in_list_order) {
    int32_t end_result = -1;
    host.import_result_value = 77;
    const Trace got = run({"Y0001.001", "notes.txt", "Y0002.002"}, prefix.c_str(), true, &end_result);
    EXPECT_EQ(got, (Trace{"begin_import", import_msg("Y0001.001")} + converted(1) +
                       Trace{import_msg("notes.txt"), skip_msg("notes.txt"), import_msg("Y0002.002"), skip_msg("Y0002.002"),
                             "end_import", "import_result"}));
    EXPECT_EQ(end_result, 77);
    EXPECT_EQ(callback_log.texts, (std::vector<std::string>{"item 1"}));
    EXPECT_EQ(callback_log.contexts, (std::vector<uint32_t>{0xC0FFEE}));
    EXPECT_EQ(host.messages(), (std::vector<std::string>{"<Import file=\"Y0001.001\" />", "<Import file=\"notes.txt\" />",
                                                          "<ImportFileSkip Name=\"notes.txt\" />", "<Import file=\"Y0002.002\" />",
                                                          "<ImportFileSkip Name=\"Y0002.002\" />"}));
    EXPECT_EQ(host.messages()[0].size(), 27u);
}

TEST_F(ImportDriver, counts_only_converted_files) {
    const Trace got = run({"Y0001.001", "Y0002.002", "Y0003.003"}, prefix.c_str(), false);
    EXPECT_EQ(got, (Trace{"begin_import"} + converted(1) + converted(2) + Trace{"end_import"}));
    EXPECT_EQ(callback_log.texts, (std::vector<std::string>{"item 1", "item 2"}));
}

TEST_F(ImportDriver, a_callback_answer_other_than_0_ends_the_batch) {
    callback_log.answer = 1;
    int32_t end_result = -1;
    const Trace got = run({"Y0001.001", "Y0003.003", "notes.txt"}, prefix.c_str(), true, &end_result);
    EXPECT_EQ(got, (Trace{"begin_import", import_msg("Y0001.001")} + converted(1) +
                       Trace{interrupt_msg, "end_import", "import_result"}));
    EXPECT_EQ(host.messages().back().size(), 23u);
    EXPECT_EQ(end_result, 0);
}

TEST_F(ImportDriver, any_answer_other_than_0_stops_and_a_null_callback_never_does) {
    callback_log.answer = -1;
    EXPECT_EQ(run({"Y0001.001", "Y0003.003"}, prefix.c_str(), false), (Trace{"begin_import"} + converted(1) + Trace{"end_import"}));
    host = RecordingHost{};
    ImportBatch batch;
    const char* names[] = {"Y0001.001", "Y0003.003"};
    batch.path_prefix = prefix.c_str();
    batch.file_count = 2;
    batch.file_names = names;
    run_import(host, batch);
    EXPECT_EQ(host.count(Service::create_item), 2);
    EXPECT_EQ(callback_log.counts.size(), 1u);
}

TEST_F(ImportDriver, empty_batches_still_begin_and_end) {
    for (int32_t count : {0, -1, -2147483647 - 1}) {
        SCOPED_TRACE(count);
        RecordingHost h;
        int32_t end_result = -1;
        h.import_result_value = 5;
        ImportBatch batch;
        batch.path_prefix = prefix.c_str();
        batch.file_count = count;
        batch.messages_on = true;
        batch.progress_callback = record_progress;
        batch.end_result_out = &end_result;
        run_import(h, batch);
        EXPECT_EQ(h.trace(), (Trace{"begin_import", "end_import", "import_result"}));
        EXPECT_EQ(end_result, 5);
        batch.end_result_out = nullptr;
        RecordingHost quiet;
        run_import(quiet, batch);
        EXPECT_EQ(quiet.trace(), (Trace{"begin_import", "end_import"}));
    }
    EXPECT_TRUE(callback_log.counts.empty());
}

TEST_F(ImportDriver, messages_off_changes_nothing_else) {
    const Trace got = run({"Y0001.001", "notes.txt", "Y0002.002"}, prefix.c_str(), false);
    EXPECT_EQ(got, (Trace{"begin_import"} + converted(1) + Trace{"end_import"}));
    EXPECT_FALSE(messages_enabled);
}

TEST_F(ImportDriver, forms_paths_from_the_prefix_and_the_listed_name) {
    put("dataY0001.001", good);
    put("rec/Y0004.004", good);
    put("notes.d/Y0005.005", good);
    put("Y&<1>.001", good);
    put("x.txt/Y0001.001", good);
    const std::string bare = dir.path() + "/data";           // no separator: inserted none
    const std::string folders = dir / "rec/Y0004.004";       // the name carries the folders
    const std::string dotted = dir / "notes.d/Y0005.005";    // a folder that fails the name test
    const std::string padded_prefix = prefix + "   ";        // the prefix's trailing blanks go
    const std::string odd_prefix = dir.path() + "/x.txt/";  // never put to the name test
    const struct {
        const char* name;
        const char* prefix;
        const char* file;
        bool converts;
    } cases[] = {
        {"prefix without a final separator", bare.c_str(), "Y0001.001", true},
        {"prefix with a final separator", prefix.c_str(), "Y0001.001", true},
        {"prefix with trailing blanks", padded_prefix.c_str(), "Y0001.001", true},
        {"prefix without a separator, no such file", dir.path().c_str(), "Y0001.001", false},
        {"folders in the name, null prefix", nullptr, folders.c_str(), true},
        {"folders in the name, empty prefix", "", folders.c_str(), true},
        {"only the last component is tested", "", dotted.c_str(), true},
        {"a name with & < > inserted unchanged", prefix.c_str(), "Y&<1>.001", true},
        {"the prefix is not tested", odd_prefix.c_str(), "Y0001.001", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host = RecordingHost{};
        callback_log = CallbackLog{};
        const Trace got = run({c.file}, c.prefix);
        const Trace tail = c.converts ? converted(1) : Trace{skip_msg(c.file)};
        EXPECT_EQ(got, (Trace{"begin_import", import_msg(c.file)} + tail + Trace{"end_import"}));
    }
}

TEST_F(ImportDriver, messages_carry_the_name_without_trailing_blanks) {
    const Trace got = run({"notes.txt   ", "Y0002.002  ", "Y0001.001 ", nullptr}, prefix.c_str());
    EXPECT_EQ(got, (Trace{"begin_import", import_msg("notes.txt"), skip_msg("notes.txt"), import_msg("Y0002.002"),
                         skip_msg("Y0002.002"), import_msg("Y0001.001")} +
                       converted(1) + Trace{import_msg(""), skip_msg(""), "end_import"}));
}

} // namespace
} // namespace orv
