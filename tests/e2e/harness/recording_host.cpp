// The recording host's service functions and the trace rendering.
#include "tests/e2e/harness/recording_host.h"

#include "tests/e2e/harness/host_habits.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace orv::e2e {
namespace {

RecordingHost* live_hosts[RecordingHost::max_instances] = {};

uint32_t word_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
uint32_t word_of(int32_t v) { return static_cast<uint32_t>(v); }

// The longest write the plug-in can make: 16 channels of 65535 frames.
constexpr int64_t max_values_per_write = 16 * 65535;
constexpr int max_groups_per_item = 22;

Call make_call(int k, std::vector<uint32_t> words) {
    Call c;
    c.slot = k;
    c.words = std::move(words);
    return c;
}

template <int H>
int32_t record_on(Call call) {
    RecordingHost* host = live_hosts[H];
    return host == nullptr ? 0 : host->record(std::move(call));
}

// Service functions of host instance H: the seven the plug-in calls, then the others.
template <int H>
int32_t __cdecl begin_import_service() {
    const ServiceCall in_service("begin_import");
    return record_on<H>(make_call(slot::begin_import, {}));
}
template <int H>
int32_t __cdecl end_import_service() {
    const ServiceCall in_service("end_import");
    return record_on<H>(make_call(slot::end_import, {}));
}
template <int H>
int32_t __cdecl import_result_service() {
    const ServiceCall in_service("import_result");
    return record_on<H>(make_call(slot::import_result, {}));
}
template <int H>
int32_t __cdecl write_samples_service(const float* values, int32_t channels, int32_t frames) {
    const ServiceCall in_service("write_samples");
    Call c = make_call(slot::write_samples, {word_of(values), word_of(channels), word_of(frames)});
    const int64_t n = int64_t{channels} * frames;
    if (values != nullptr && channels > 0 && frames > 0 && n <= max_values_per_write)
        c.values.assign(values, values + n);
    return record_on<H>(std::move(c));
}
template <int H>
int32_t __cdecl show_message_service(const char* text) {
    const ServiceCall in_service("show_message");
    Call c = make_call(slot::show_message, {word_of(text)});
    if (text != nullptr) c.text.assign(text, strnlen(text, 1024));
    return record_on<H>(std::move(c));
}
template <int H>
int32_t __cdecl create_item_service(const std::byte* header, char* item_text, int32_t group_count,
                                    const double* rates, const char* names) {
    const ServiceCall in_service("create_item");
    Call c = make_call(slot::create_item, {word_of(header), word_of(item_text), word_of(group_count), word_of(rates), word_of(names)});
    if (header != nullptr) c.header.assign(header, header + header_bytes);
    if (group_count > 0 && group_count <= max_groups_per_item) {
        if (rates != nullptr) c.rates.assign(rates, rates + group_count);
        if (names != nullptr) c.names.assign(names, static_cast<size_t>(group_count) * 4);
    }
    // The host writes item_text in record(), which keeps a copy of what it wrote.
    return record_on<H>(std::move(c));
}
template <int H>
int32_t __cdecl begin_segment_service(int32_t group, int32_t start_time, int32_t w3, int32_t w4) {
    const ServiceCall in_service("begin_segment");
    return record_on<H>(
        make_call(slot::begin_segment, {word_of(group), word_of(start_time), word_of(w3), word_of(w4)}));
}
template <int H>
int32_t __cdecl progress_service(int32_t converted, char* result_text, uint32_t context) {
    const ServiceCall in_service("the progress callback");
    Call c = make_call(slot::progress, {word_of(converted), word_of(result_text), context});
    if (result_text != nullptr) c.text.assign(result_text, item_text_bytes);
    return record_on<H>(std::move(c));
}
template <int H, int K>
int32_t __cdecl unused_service() {
    const ServiceCall in_service("an unused service");
    return record_on<H>(make_call(K, {}));
}

template <int H>
std::array<const void*, service_slots> services_of() {
    auto fn = [](auto f) { return reinterpret_cast<const void*>(f); };
    return {fn(&begin_import_service<H>),  fn(&unused_service<H, 2>),    fn(&write_samples_service<H>),
            fn(&unused_service<H, 4>),     fn(&unused_service<H, 5>),    fn(&unused_service<H, 6>),
            fn(&end_import_service<H>),    fn(&unused_service<H, 8>),    fn(&import_result_service<H>),
            fn(&show_message_service<H>),  fn(&create_item_service<H>),  fn(&begin_segment_service<H>),
            fn(&unused_service<H, 13>),    fn(&unused_service<H, 14>),   fn(&unused_service<H, 15>),
            fn(&unused_service<H, 16>),    fn(&unused_service<H, 17>),   fn(&unused_service<H, 18>),
            fn(&unused_service<H, 19>)};
}

void put_word(std::span<std::byte> rec, size_t offset, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) rec[offset + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}

std::string words_text(const Call& c, size_t from) {
    std::string s;
    for (size_t i = from; i < c.words.size(); ++i) s += " " + std::to_string(static_cast<int32_t>(c.words[i]));
    return s;
}

const char* slot_name(int k) {
    switch (k) {
    case slot::progress: return "progress";
    case slot::begin_import: return "begin_import";
    case slot::write_samples: return "write_samples";
    case slot::end_import: return "end_import";
    case slot::import_result: return "import_result";
    case slot::show_message: return "show_message";
    case slot::create_item: return "create_item";
    case slot::begin_segment: return "begin_segment";
    default: return "unused_slot";
    }
}

} // namespace

bool is_used_slot(int k) noexcept {
    return k == slot::begin_import || k == slot::write_samples || k == slot::end_import ||
           k == slot::import_result || k == slot::show_message || k == slot::create_item ||
           k == slot::begin_segment;
}

std::string shortest(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
std::string shortest(float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string render(const Call& c, RenderOptions options) {
    std::string s = slot_name(c.slot);
    switch (c.slot) {
    case slot::show_message: s += " " + c.text; break;
    case slot::create_item: {
        s += " groups=" + std::to_string(static_cast<int32_t>(c.words.at(2))) + " rates=[";
        for (size_t i = 0; i < c.rates.size(); ++i) s += (i ? " " : "") + shortest(c.rates[i]);
        s += "] names=[";
        for (size_t i = 0; i + 4 <= c.names.size(); i += 4) s += (i ? " " : "") + c.names.substr(i, 4);
        s += "]";
        break;
    }
    case slot::write_samples: {
        s += " " + std::to_string(static_cast<int32_t>(c.words.at(1))) + "x" +
             std::to_string(static_cast<int32_t>(c.words.at(2)));
        if (options.max_values > 0) {
            s += " [";
            const size_t n = std::min(c.values.size(), options.max_values);
            for (size_t i = 0; i < n; ++i) s += (i ? " " : "") + shortest(c.values[i]);
            if (n < c.values.size()) s += " ...";
            s += "]";
        }
        break;
    }
    case slot::begin_segment: s += words_text(c, 0); break;
    case slot::progress: {
        char ctx[16];
        std::snprintf(ctx, sizeof ctx, "0x%08x", static_cast<unsigned>(c.words.at(2)));
        s += " " + std::to_string(static_cast<int32_t>(c.words.at(0))) + " ctx=" + ctx;
        break;
    }
    case slot::begin_import:
    case slot::end_import:
    case slot::import_result: break;
    default: s += " " + std::to_string(c.slot); break;
    }
    if (c.result != 0) s += " -> " + std::to_string(c.result);
    return s;
}

std::string Trace::text(RenderOptions options) const {
    std::string s;
    for (const Call& c : calls) s += render(c, options) + "\n";
    return s;
}

std::vector<const Call*> Trace::of(int k) const {
    std::vector<const Call*> out;
    for (const Call& c : calls)
        if (c.slot == k) out.push_back(&c);
    return out;
}

size_t Trace::count(int k) const {
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [k](const Call& c) { return c.slot == k; }));
}

std::vector<std::string> Trace::messages() const {
    std::vector<std::string> out;
    for (const Call& c : calls)
        if (c.slot == slot::show_message) out.push_back(c.text);
    return out;
}

std::vector<int> Trace::unused_calls() const {
    std::vector<int> out;
    for (const Call& c : calls)
        if (c.slot != slot::progress && !is_used_slot(c.slot)) out.push_back(c.slot);
    return out;
}

RecordingHost::RecordingHost() {
    for (int i = 0; i < max_instances; ++i) {
        if (live_hosts[i] == nullptr) {
            live_hosts[i] = this;
            instance_ = i;
            return;
        }
    }
    std::abort(); // more live hosts than service sets
}

RecordingHost::~RecordingHost() { live_hosts[instance_] = nullptr; }

std::array<const void*, service_slots> RecordingHost::services() const {
    return instance_ == 0 ? services_of<0>() : services_of<1>();
}

void* RecordingHost::progress_callback() const {
    return instance_ == 0 ? reinterpret_cast<void*>(&progress_service<0>)
                          : reinterpret_cast<void*>(&progress_service<1>);
}

void RecordingHost::clear() {
    trace_.calls.clear();
    counts_.clear();
}

int32_t RecordingHost::record(Call call) {
    const int nth = ++counts_[call.slot];
    if (call.slot == slot::create_item) {
        char* item_text = reinterpret_cast<char*>(static_cast<uintptr_t>(call.words.at(1)));
        if (item_text != nullptr) {
            const std::span<char, item_text_bytes> field(item_text, item_text_bytes);
            if (item_text_writer) {
                item_text_writer(nth, field);
            } else {
                write_item_text("Item " + std::to_string(nth))(nth, field);
            }
            call.text.assign(item_text, item_text_bytes);
        }
    }
    int32_t result = 0;
    if (const auto r = replies_.find({call.slot, nth}); r != replies_.end()) {
        result = r->second;
    } else if (const auto d = default_replies_.find(call.slot); d != default_replies_.end()) {
        result = d->second;
    }
    call.result = result;
    trace_.calls.push_back(std::move(call));
    if (on_call) on_call(trace_.calls.back(), nth);
    return result;
}

RecordingHost::ItemTextWriter write_item_text(std::string text) {
    return [text = std::move(text)](int, std::span<char, item_text_bytes> field) {
        std::fill(field.begin(), field.end(), ' ');
        std::copy_n(text.data(), std::min(text.size(), field.size()), field.begin());
    };
}

RecordingHost::ItemTextWriter leave_item_text() {
    return [](int, std::span<char, item_text_bytes>) {};
}

RecordingHost::ItemTextWriter blank_item_text_at(int blank_nth) {
    return [blank_nth](int nth, std::span<char, item_text_bytes> field) {
        write_item_text(nth == blank_nth ? std::string() : "Item " + std::to_string(nth))(nth, field);
    };
}

int32_t bind(const Plugin& plugin, const RecordingHost& host, int32_t count) {
    std::vector<const void*> table(static_cast<size_t>(std::max(count, service_slots)), nullptr);
    const auto services = host.services();
    std::copy(services.begin(), services.end(), table.begin());
    return plugin.init(1, table.data(), count);
}

ImportRequest::ImportRequest(const ImportSpec& spec, const RecordingHost& host) {
    std::fill(bytes_.begin(), bytes_.end(), std::byte{0xEE});
    strings_.reserve(spec.file_names.size() + 1);
    auto string_word = [this](const std::optional<std::string>& s) -> uint32_t {
        if (!s) return 0;
        strings_.push_back(*s);
        return word_of(strings_.back().c_str());
    };
    const uint32_t prefix = string_word(spec.path_prefix);
    for (const auto& name : spec.file_names) name_words_.push_back(string_word(name));
    const int32_t count = spec.file_count.value_or(static_cast<int32_t>(spec.file_names.size()));
    put_word(bytes_, 4, prefix);
    put_word(bytes_, 8, static_cast<uint32_t>(count));
    put_word(bytes_, 12, name_words_.empty() ? 0 : word_of(name_words_.data()));
    put_word(bytes_, 16, spec.messages ? word_of(&message_flag_) : 0);
    put_word(bytes_, 28, spec.callback ? word_of(host.progress_callback()) : 0);
    put_word(bytes_, 32, spec.context);
    put_word(bytes_, 36, spec.want_end_result ? word_of(&end_result_) : 0);
}

ImportOutcome run_import(const Plugin& plugin, const RecordingHost& host, const ImportSpec& spec) {
    ImportRequest request(spec, host);
    ImportOutcome out;
    out.result = plugin.import(request.record());
    out.end_result = request.end_result();
    return out;
}

} // namespace orv::e2e
