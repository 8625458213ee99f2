// The reference host's services for one import batch.
#include "tools/orv-host/import_session.h"

#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "tools/lib/windows_api.h"

#include "common/fixed_text.h"
#include "header/fields.h"
#include "tools/lib/file_access.h"
#include "tools/lib/item_folder.h"
#include "tools/lib/native_path.h"
#include "tools/lib/system_reason.h"
#include "tools/lib/text_forms.h"
#include "tools/orv-host/code_page.h"
#include "tools/orv-host/header_layout.h"
#include "tools/orv-host/plugin_library.h"

namespace orv::host {

using tools::printable;
using tools::utf8_from_ansi;

ImportSession* ImportSession::active = nullptr;

namespace {

// Every service uses the C calling convention; the caller removes the argument words.
int32_t ORV_CDECL slot_begin_import() {
    if (ImportSession::active) ImportSession::active->begin_import();
    return 0;
}
int32_t ORV_CDECL slot_write_samples(const void* values, int32_t channels, int32_t frames) {
    return ImportSession::active ? ImportSession::active->write_samples(values, channels, frames) : 1;
}
int32_t ORV_CDECL slot_end_import() {
    if (ImportSession::active) ImportSession::active->end_import();
    return 0;
}
int32_t ORV_CDECL slot_import_result() {
    return ImportSession::active ? ImportSession::active->import_result() : 0;
}
int32_t ORV_CDECL slot_show_message(const char* text) {
    if (ImportSession::active) ImportSession::active->show_message(text);
    return 0;
}
int32_t ORV_CDECL slot_create_item(const void* header, char* item_text, int32_t group_count, const void* rates,
                                   const void* names) {
    return ImportSession::active ? ImportSession::active->create_item(header, item_text, group_count, rates, names)
                                 : 1;
}
int32_t ORV_CDECL slot_begin_segment(int32_t group, int32_t start_time, int32_t word3, int32_t word4) {
    return ImportSession::active ? ImportSession::active->begin_segment(group, start_time, word3, word4) : 1;
}
// A slot the plug-in has no business calling: answer 0 and report it. cdecl lets the
// caller push any number of words.
template <int32_t K>
int32_t ORV_CDECL slot_unexpected() {
    if (ImportSession::active) ImportSession::active->unexpected_slot(K);
    return 0;
}
int32_t ORV_CDECL progress_trampoline(int32_t converted, const char* result_text, uint32_t context) {
    return ImportSession::active ? ImportSession::active->progress(converted, result_text, context) : 0;
}

template <class Fn>
ServiceSlot as_slot(Fn f) noexcept {
    return reinterpret_cast<ServiceSlot>(f);
}

// The value between `head` and `tail` when `text` has exactly that shape.
bool message_value(std::string_view text, std::string_view head, std::string_view tail, std::string& value) {
    if (text.size() < head.size() + tail.size() || text.substr(0, head.size()) != head ||
        text.substr(text.size() - tail.size()) != tail)
        return false;
    value = std::string(text.substr(head.size(), text.size() - head.size() - tail.size()));
    return true;
}

std::string without_trailing_blanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Whether all `n` bytes at `address` are committed memory this process may write.
bool is_writable(const void* address, size_t n) noexcept {
    auto p = reinterpret_cast<uintptr_t>(address);
    const uintptr_t end = p + n;
    if (address == nullptr || end < p) return false;
    while (p < end) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<const void*>(p), &info, sizeof info) == 0) return false;
        const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if (info.State != MEM_COMMIT || (info.Protect & writable) == 0 || (info.Protect & PAGE_GUARD) != 0)
            return false;
        p = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    }
    return true;
}

constexpr int32_t max_groups = 64;
constexpr size_t header_problems_shown = 6; // lines of a wrong item header, the rest counted
constexpr size_t message_limit = 4096;

} // namespace

ImportSession::ImportSession(ImportOptions options, std::FILE* out, std::FILE* err)
    : options_(std::move(options)), reads_(options_.inputs), out_(out), err_(err) {
    active = this;
}

ImportSession::~ImportSession() {
    if (active == this) active = nullptr;
}

std::array<ServiceSlot, service_slots> ImportSession::service_table() noexcept {
    return {as_slot(&slot_begin_import),      as_slot(&slot_unexpected<2>),  as_slot(&slot_write_samples),
            as_slot(&slot_unexpected<4>),     as_slot(&slot_unexpected<5>),  as_slot(&slot_unexpected<6>),
            as_slot(&slot_end_import),        as_slot(&slot_unexpected<8>),  as_slot(&slot_import_result),
            as_slot(&slot_show_message),      as_slot(&slot_create_item),    as_slot(&slot_begin_segment),
            as_slot(&slot_unexpected<13>),    as_slot(&slot_unexpected<14>), as_slot(&slot_unexpected<15>),
            as_slot(&slot_unexpected<16>),    as_slot(&slot_unexpected<17>), as_slot(&slot_unexpected<18>),
            as_slot(&slot_unexpected<19>)};
}

ProgressFn ImportSession::progress_callback() noexcept { return &progress_trampoline; }

void ImportSession::warn(const std::string& what) {
    ++warnings_;
    std::fflush(out_);
    std::fprintf(err_, "orv-host: warning: %s\n", what.c_str());
}

bool ImportSession::in_batch(const char* service) {
    if (phase_ == Phase::running) return true;
    warn(std::string(service) + " called " + (phase_ == Phase::before ? "before begin_import" : "after end_import"));
    return false;
}

void ImportSession::unexpected_slot(int32_t slot) {
    warn("the plug-in called service slot " + std::to_string(slot) + ", which it must never call");
}

void ImportSession::begin_import() {
    if (++begin_calls_ > 1) warn("begin_import called again");
    if (phase_ == Phase::ended) warn("begin_import called after end_import");
    phase_ = Phase::running;
}

void ImportSession::end_import() {
    if (++end_calls_ > 1) warn("end_import called again");
    in_batch("end_import");
    phase_ = Phase::ended;
}

int32_t ImportSession::import_result() {
    ++result_calls_;
    if (phase_ != Phase::ended) warn("import_result called before end_import");
    return items_created_;
}

void ImportSession::show_message(const char* text) {
    in_batch("show_message");
    bool terminated = false;
    const auto message = read_host_string(text, message_limit, terminated);
    if (!message) {
        warn("show_message with an unreadable address");
        return;
    }
    if (!terminated) warn("show_message text has no zero byte within 4096 bytes");
    if (!options_.quiet) std::fprintf(out_, "%s\n", printable(utf8_from_ansi(*message)).c_str());
    std::string name;
    if (message_value(*message, "<Import file=\"", "\" />", name)) {
        current_file_ = name;
    } else if (message_value(*message, "<ImportFileSkip Name=\"", "\" />", name)) {
        skipped_.push_back(name);
        if (item_ && name == item_file_) close_item(false);
        // The message gives no cause; this host tells what it can find out itself.
        const std::string reason = skip_reason(name);
        std::fprintf(out_, "skipped %s: %s\n", printable(text_of(name)).c_str(), reason.c_str());
    } else if (*message == "<Interrupt By=\"User\" />") {
        interrupted_ = true;
    } else {
        warn("unknown message: " + printable(*message));
    }
}

int32_t ImportSession::create_item(const void* header, char* item_text, int32_t group_count, const void* group_rates,
                                   const void* group_names) {
    in_batch("create_item");
    if (item_) {
        warn("create_item for a new item before the previous file was reported converted or skipped");
        close_item(false);
    }
    if (!is_readable(header, layout::header_bytes) || !is_readable(item_text, item_text_bytes)) {
        warn("create_item with an unreadable header or item text address; item refused");
        return 1;
    }
    if (!is_writable(item_text, item_text_bytes)) {
        warn("create_item with an item text this host cannot write (read-only memory); item refused");
        return 1;
    }
    if (group_count < 1 || group_count > max_groups) {
        warn("create_item with " + std::to_string(group_count) + " rate groups; item refused");
        return 1;
    }
    const auto n = static_cast<size_t>(group_count);
    if (!is_readable(group_rates, 8 * n) || !is_readable(group_names, group_name_bytes * n)) {
        warn("create_item with unreadable group rates or names; item refused");
        return 1;
    }
    std::array<std::byte, layout::header_bytes> copy{};
    std::memcpy(copy.data(), header, copy.size());
    tools::HeaderInfo info = decode_header(copy);
    if (info.channel_count < 1 || info.channel_count > 16)
        warn("item header gives " + std::to_string(info.channel_count) + " channels");

    const std::span<const std::byte> rates(static_cast<const std::byte*>(group_rates), 8 * n);
    const auto* names = static_cast<const char*>(group_names);
    std::vector<tools::GroupInfo> groups(n);
    for (size_t i = 0; i < n; ++i) {
        groups[i].number = static_cast<int32_t>(i + 1);
        groups[i].name = std::string(trimmed(std::span<const char>(names + group_name_bytes * i, group_name_bytes)));
        groups[i].rate_hz = get_real64(rates, 8 * i);
    }
    check_header(copy, groups[0].rate_hz);

    ++items_created_;
    // The text by which this host knows the item: "item <n> <file name>", blank-filled.
    std::string text = "item " + std::to_string(items_created_) + " " + current_file_;
    if (text.size() > item_text_bytes) text.resize(item_text_bytes);
    std::memset(item_text, ' ', item_text_bytes);
    std::memcpy(item_text, text.data(), text.size());

    item_file_ = current_file_;
    item_ = std::make_unique<tools::ItemRecord>(items_created_, text_of(current_file_),
                                                "item " + std::to_string(items_created_) + " " + text_of(current_file_),
                                                std::move(info), std::move(groups), item_folder(),
                                                tools::OutputRules{&reads_, true, false});
    if (item_->output_failed()) output_failure(item_->output_problem());
    return 0;
}

int32_t ImportSession::begin_segment(int32_t group, int32_t start_time, int32_t word3, int32_t word4) {
    in_batch("begin_segment");
    if (!item_) {
        warn("begin_segment without an item; refused");
        return 1;
    }
    if (word3 != 0 || word4 != 0)
        warn("begin_segment with words 3 and 4 = " + std::to_string(word3) + ", " + std::to_string(word4));
    std::string problem;
    const bool ok = item_->begin_segment(group, start_time, problem);
    if (!ok) {
        warn(problem + "; refused");
        return 1;
    }
    if (!problem.empty()) warn(problem);
    return 0;
}

int32_t ImportSession::write_samples(const void* values, int32_t channels, int32_t frames) {
    in_batch("write_samples");
    if (!item_) {
        warn("write_samples without an item; refused");
        return 1;
    }
    if (channels < 1 || channels > 16 || frames < 0 || frames > 65535) {
        warn("write_samples with " + std::to_string(channels) + " channels and " + std::to_string(frames) +
             " frames; refused");
        return 1;
    }
    const size_t bytes = 4 * static_cast<size_t>(channels) * static_cast<size_t>(frames);
    if (bytes > 0 && !is_readable(values, bytes)) {
        warn("write_samples with an unreadable sample address; refused");
        return 1;
    }
    std::string problem;
    const std::span<const std::byte> span(static_cast<const std::byte*>(values), bytes);
    const bool ok = item_->write_frames(span, channels, frames, problem);
    if (!ok) {
        warn(problem + "; refused");
        return 1;
    }
    if (!problem.empty()) warn(problem);
    if (item_->output_failed() && !output_failed_) output_failure(item_->output_problem());
    // A host that cannot keep the samples refuses them.
    return item_->output_failed() ? 1 : 0;
}

int32_t ImportSession::progress(int32_t converted, const char* result_text, uint32_t context) {
    if (context != context_word) warn("progress callback got a changed context word");
    if (converted != converted_ + 1)
        warn("progress callback count " + std::to_string(converted) + " after " + std::to_string(converted_));
    converted_ = converted;
    std::string text;
    if (is_readable(result_text, result_text_bytes)) {
        text = std::string(trimmed(std::span<const char>(result_text, result_text_bytes)));
    } else {
        warn("progress callback with an unreadable result text");
    }
    if (!options_.quiet)
        std::fprintf(out_, "progress: %d converted: %s\n", converted, printable(utf8_from_ansi(text)).c_str());
    if (item_) close_item(true);
    return 0;
}

const Argument* ImportSession::argument_of(const std::string& host_name) const {
    // The plug-in names a file as its fixed-length field holds it: without trailing blanks.
    const std::string name = without_trailing_blanks(host_name);
    for (const Argument& a : options_.files)
        if (without_trailing_blanks(a.host) == name) return &a;
    return nullptr;
}

std::string ImportSession::text_of(const std::string& host_name) const {
    if (const Argument* a = argument_of(host_name)) return without_trailing_blanks(a->utf8);
    return utf8_from_ansi(without_trailing_blanks(host_name));
}

std::string ImportSession::path_of(const std::string& host_name) const {
    return without_trailing_blanks(options_.prefix.utf8) + text_of(host_name);
}

bool ImportSession::lost_characters(const std::string& host_name) const {
    if (!options_.prefix.representable) return true;
    const Argument* a = argument_of(host_name);
    return a != nullptr && !a->representable;
}

std::string ImportSession::skip_reason(const std::string& name) {
    const std::string path = path_of(name);
    if (lost_characters(name)) return unrepresentable_reason();
    const std::string& prefix = options_.prefix.utf8;
    const bool prefix_unseparated = !prefix.empty() && prefix.back() != '\\' && prefix.back() != '/';
    const std::string prefix_note =
        prefix_unseparated ? " (--prefix is put before the name with no separator added: the path was " +
                                 printable(path) + ")"
                           : "";
    // A folder is said to be one, whatever its name.
    if (tools::path_info(path).kind == tools::PathKind::folder)
        return "is a folder, not a file: give the files in it (" + printable(tools::join_path(text_of(name), "Y*.*")) +
               ")" + prefix_note;
    // What the import does with the file, as the tools library judges it: the name rule first,
    // on the name as listed (the prefix is not part of it).
    tools::JudgeOptions as_listed;
    as_listed.listed_name = without_trailing_blanks(name);
    tools::Recording recording;
    const tools::FileVerdict v = tools::judge_file(path, recording, as_listed);
    if (v.kind == tools::VerdictKind::name_refused) return tools::verdict_text(v);
    // A path too long for the plug-in is the reason, whatever else; a missing file is named
    // with the system's words.
    if (!v.path_problem) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(tools::path_from_text(path).c_str(), GetFileExInfoStandard, &data))
            return "cannot open " + printable(path) + ": " + tools::windows_reason(GetLastError()) + prefix_note;
    }
    if (v.converts()) {
        // Nothing the host did makes a plug-in skip a file that converts, unless it refused samples.
        if (!output_failed_) warn("the plug-in skipped " + printable(path) + ", which converts (" +
                                  tools::verdict_text(v) + ")");
        return "the plug-in skipped it, though it converts (" + tools::verdict_text(v) + ")";
    }
    return tools::verdict_text(v);
}

void ImportSession::check_header(std::span<const std::byte, 2048> header, double first_group_rate) {
    // The item's file, judged now while it is the one being converted (loaded whatever its
    // name, for the header's checks).
    tools::JudgeOptions as_listed;
    as_listed.listed_name = without_trailing_blanks(current_file_);
    as_listed.load_refused = true;
    tools::Recording recording;
    item_verdict_ = tools::judge_file(path_of(current_file_), recording, as_listed);
    ExpectedItem expected;
    expected.first_group_rate = first_group_rate;
    if (recording.source.is_open()) {
        const FileScan& scan = recording.scan;
        expected.from_file = true;
        expected.channel_count = scan.dataset_channels;
        expected.item_rate = scan.item_rate;
        expected.start_time = recording.file_time;
        expected.gain_flags = scan.block_table[0].gain_flags;
        expected.ex_dipole = scan.block_table[0].ex_dipole;
        expected.ey_dipole = scan.block_table[0].ey_dipole;
    }
    const std::vector<std::string> problems = check_item_header(header, expected);
    for (size_t i = 0; i < problems.size() && i < header_problems_shown; ++i) warn("item header: " + problems[i]);
    if (problems.size() > header_problems_shown)
        warn("item header: " + std::to_string(problems.size() - header_problems_shown) + " more fields are wrong");
}

void ImportSession::output_failure(const std::string& problem) {
    std::fflush(out_); // in its place among the output, also with 2>&1
    std::fprintf(err_, "orv-host: %s\n", problem.c_str());
    output_failed_ = true;
}

std::string ImportSession::item_folder() {
    if (options_.out_dir.empty()) return {};
    if (folder_ == Folder::untried) {
        int removed = 0;
        if (const auto problem = tools::prepare_item_folder(options_.out_dir, &reads_, false, true, removed)) {
            output_failure("--out: " + printable(options_.out_dir) + " " + *problem);
            folder_ = Folder::failed;
        } else {
            folder_ = Folder::ready;
            removed_earlier_ = removed;
        }
    }
    return folder_ == Folder::ready ? options_.out_dir : std::string();
}

void ImportSession::check_delivery(const tools::ItemRecord& item) {
    const std::string shown = printable(path_of(item_file_));
    const tools::FileVerdict& v = item_verdict_;
    if (!v.converts()) {
        warn("the plug-in converted " + shown + ", which does not convert (" + tools::verdict_text(v) + ")");
        return;
    }
    // What arrived must be what the file holds for the host: every block of the usable part with
    // the first record's channel count, each standing for its header and data bytes.
    const tools::BlockTally& got = item.received();
    if (got.blocks != v.result.blocks_sent || got.bytes != v.bytes_sent)
        warn("the plug-in delivered " + std::to_string(got.blocks) + " blocks (" + std::to_string(got.bytes) +
             " bytes of the file) of " + shown + ", whose scan gives " + std::to_string(v.result.blocks_sent) +
             " blocks (" + std::to_string(v.bytes_sent) + " bytes)");
    if (v.kind != tools::VerdictKind::damaged) return;
    ++incomplete_;
    std::fflush(out_);
    std::fprintf(err_, "orv-host: %s: imported only in part: %s\n", shown.c_str(), tools::verdict_text(v).c_str());
}

void ImportSession::close_item(bool converted) {
    if (!item_) return;
    item_->finish(converted, out_);
    if (converted) check_delivery(*item_);
    if (item_->output_failed() && !output_failed_) output_failure(item_->output_problem());
    item_.reset();
    item_file_.clear();
}

void ImportSession::finish(int32_t end_result, int32_t sentinel) {
    if (item_) {
        warn("the last item was neither reported converted nor skipped");
        close_item(false);
    }
    if (begin_calls_ == 0) warn("begin_import was never called");
    if (end_calls_ == 0) warn("end_import was never called");
    if (result_calls_ == 0) warn("import_result was never called although end_result_out was set");
    else if (end_result == sentinel) warn("the import result was not stored at end_result_out");
    else if (end_result != items_created_)
        warn("end_result_out holds " + std::to_string(end_result) + ", not the service's result " +
             std::to_string(items_created_));
}

} // namespace orv::host
