// A recording host for the real plug-in: 19 cdecl services and a progress callback that record
// every call (slot, argument words and a copy of the data the addresses point at) into a
// Trace, and return what the test scripted. Also the ImportRequest as the host lays it out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/harness/plugin.h"

namespace orv::e2e {

// Slot numbers of the services the plug-in calls; 0 stands for the progress callback.
namespace slot {
inline constexpr int progress = 0;
inline constexpr int begin_import = 1;
inline constexpr int write_samples = 3;
inline constexpr int end_import = 7;
inline constexpr int import_result = 9;
inline constexpr int show_message = 10;
inline constexpr int create_item = 11;
inline constexpr int begin_segment = 12;
} // namespace slot
inline constexpr int service_slots = 19;
inline constexpr size_t header_bytes = 2048;
inline constexpr size_t item_text_bytes = 512;

// [[nodiscard]] true for the seven slots the plug-in may call.
[[nodiscard]] bool is_used_slot(int k) noexcept;

// One call the plug-in made, in the order made.
struct Call {
    int slot = 0;                 // 1 .. 19 host service, 0 progress callback
    std::vector<uint32_t> words;  // the argument words as received
    int32_t result = 0;           // what the host returned
    // show_message: the zero-terminated text; create_item: the 512 bytes of item_text after the
    // host wrote them; progress: the 512 bytes at result_text.
    std::string text;
    std::vector<std::byte> header; // create_item: the 2048-byte dataset header
    std::vector<double> rates;     // create_item: group_count group rates
    std::string names;             // create_item: group_count four-character names
    std::vector<float> values;     // write_samples: channels x frames values, channel fastest
};

struct RenderOptions {
    size_t max_values = 0; // write_samples: show up to this many values, then "..."
};

// Every call of one host, in order. `text` renders one line per call:
//   begin_import | end_import | import_result [-> r]
//   show_message <the text>
//   create_item groups=2 rates=[2 12000] names=[NULL dec4] [-> r]
//   write_samples 4x2 [0 0 0 0 1 1 1 1] [-> r]   (channels x frames, values per RenderOptions)
//   begin_segment 2 1000000000 0 0 [-> r]
//   progress 1 ctx=0x12345678 [-> r]
//   unused_slot 5
// " -> r" is added when the host returned r != 0.
struct Trace {
    std::vector<Call> calls;

    [[nodiscard]] std::string text(RenderOptions options = {}) const;
    [[nodiscard]] std::vector<const Call*> of(int slot) const;
    [[nodiscard]] size_t count(int slot) const;
    [[nodiscard]] std::vector<std::string> messages() const; // the show_message texts
    [[nodiscard]] std::vector<int> unused_calls() const;     // slots never meant to be called
    [[nodiscard]] bool empty() const noexcept { return calls.empty(); }
};

std::string render(const Call& call, RenderOptions options = {});
// The trace lines of the messages posted for one listed file: the import message, and the skip
// message of a file that is not converted.
inline std::string import_message(const std::string& name) { return "show_message <Import file=\"" + name + "\" />\n"; }
inline std::string skip_message(const std::string& name) { return "show_message <ImportFileSkip Name=\"" + name + "\" />\n"; }
// Shortest text that reads back as the same value (the trace's number format).
std::string shortest(double v);
std::string shortest(float v);

// The host. At most `max_instances` live at a time, each with its own set of service
// functions, so that two tables that record into different traces can be bound in turn.
class RecordingHost {
public:
    static constexpr int max_instances = 2;
    using ItemTextWriter = std::function<void(int nth, std::span<char, item_text_bytes> item_text)>;
    using CallHook = std::function<void(const Call& call, int nth)>;

    RecordingHost();
    ~RecordingHost();
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    // The service table handed to ORV_Init: slot k at index k - 1.
    [[nodiscard]] std::array<const void*, service_slots> services() const;
    // The progress callback for ImportRequest; its calls go into this host's trace as slot 0.
    [[nodiscard]] void* progress_callback() const;

    // The nth call (1-based, counted per slot since the last clear) of `slot` returns `value`.
    void reply(int slot, int nth, int32_t value) { replies_[{slot, nth}] = value; }
    // Every call of `slot` without a reply of its own returns `value` (0 unless set).
    void reply_always(int slot, int32_t value) { default_replies_[slot] = value; }
    // What create_item does to item_text; by default it writes "Item <nth>", blank-filled.
    ItemTextWriter item_text_writer;
    // Runs after each call has been recorded, before it returns (e.g. to damage a file).
    CallHook on_call;

    [[nodiscard]] const Trace& trace() const noexcept { return trace_; }
    // Forgets the calls and the per-slot counts; replies and hooks stay.
    void clear();

    // Entered by the service functions; not for tests.
    int32_t record(Call call);

private:
    int instance_ = -1;
    Trace trace_;
    std::map<int, int> counts_;
    std::map<std::pair<int, int>, int32_t> replies_;
    std::map<int, int32_t> default_replies_;
};

// Item text writers.
RecordingHost::ItemTextWriter write_item_text(std::string text); // `text`, blank-filled
RecordingHost::ItemTextWriter leave_item_text();                  // writes nothing
RecordingHost::ItemTextWriter blank_item_text_at(int nth);        // 512 blanks at the nth call, else the default

// Binds `host` with ORV_Init(1, services, count); entries past 19 are null.
int32_t bind(const Plugin& plugin, const RecordingHost& host, int32_t count = service_slots);

// One import as the host describes it.
struct ImportSpec {
    std::optional<std::string> path_prefix = std::string(); // nullopt: null address
    std::vector<std::optional<std::string>> file_names = {}; // nullopt entry: null address
    std::optional<int32_t> file_count = std::nullopt;       // default: file_names.size()
    bool messages = true;                                   // message_enable non-null
    bool callback = true;                                   // the host's progress callback
    uint32_t context = 0x12345678;
    bool want_end_result = true;                            // end_result_out non-null
};

// The 40-byte ImportRequest record, built as the 32-bit host lays it out (little-endian words;
// the fields the plug-in does not read hold 0xEE). Owns every string it points at.
//   offset 0 -, 4 path_prefix, 8 file_count, 12 file_names, 16 message_enable, 20 -, 24 -,
//   28 progress_callback, 32 progress_context, 36 end_result_out
class ImportRequest {
public:
    static constexpr int32_t end_result_unset = 0x5A5A5A5A;
    ImportRequest(const ImportSpec& spec, const RecordingHost& host);
    ImportRequest(const ImportRequest&) = delete;
    ImportRequest& operator=(const ImportRequest&) = delete;

    [[nodiscard]] const void* record() const noexcept { return bytes_.data(); }
    [[nodiscard]] int32_t end_result() const noexcept { return end_result_; }

private:
    std::array<std::byte, 40> bytes_{};
    std::vector<std::string> strings_;
    std::vector<uint32_t> name_words_;
    int32_t end_result_ = end_result_unset;
    int32_t message_flag_ = 0; // message_enable points here; only the address matters
};

struct ImportOutcome {
    int32_t result = -1;     // what ORV_Import returned
    int32_t end_result = 0;  // the integer at end_result_out afterwards
};
ImportOutcome run_import(const Plugin& plugin, const RecordingHost& host, const ImportSpec& spec);

} // namespace orv::e2e
