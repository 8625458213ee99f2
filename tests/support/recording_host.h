// A HostServices for native tests and fuzzers: records every call in order with a copy of
// what it was handed (header, groups, frames, messages), and answers from a script keyed by
// the call's index or by the n-th call of one service. Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/host_services.h"

namespace orv::test {

enum class Service { begin_import, write_samples, end_import, import_result, show_message, create_item, begin_segment };

inline const char* service_name(Service s) {
    switch (s) {
    case Service::begin_import: return "begin_import";
    case Service::write_samples: return "write_samples";
    case Service::end_import: return "end_import";
    case Service::import_result: return "import_result";
    case Service::show_message: return "message";
    case Service::create_item: return "create_item";
    case Service::begin_segment: return "begin_segment";
    }
    return "?";
}

struct HostCall {
    Service service{};
    // write_samples
    int32_t channels = 0;
    int32_t frames = 0;
    std::vector<float> values{}; // channels * frames, as handed over
    // show_message
    std::string text{};
    // create_item
    std::vector<std::byte> header{}; // 2048 bytes
    int32_t group_count = 0;
    std::vector<double> group_rates{};
    std::string group_names{}; // 4 * group_count characters
    // begin_segment
    int32_t group = 0;
    int32_t start_time = 0;
};

class RecordingHost final : public HostServices {
public:
    static constexpr size_t header_bytes = 2048;
    static constexpr size_t item_text_bytes = 512;

    std::vector<HostCall> calls;
    // What create_item writes into the item text: unset, "item <n>" blank-filled (n counts this
    // host's create_item calls); leave_item_text writes nothing at all.
    std::function<void(char* item_text)> write_item_text;
    bool leave_item_text = false;
    // Runs after each call is recorded, before its result is returned (to change a file, say).
    std::function<void(const HostCall&)> after_call;
    int32_t import_result_value = 0;
    // Off: write_samples records counts only (fuzzers, large files).
    bool keep_values = true;

    // The call with 0-based index `call_index` (over all services) answers `result`.
    void answer_call(size_t call_index, int32_t result) { by_index_[call_index] = result; }
    // The `nth` (1-based) call of `service` answers `result`.
    void answer(Service service, int32_t nth, int32_t result) { by_service_[{service, nth}] = result; }

    [[nodiscard]] int32_t count(Service s) const {
        int32_t n = 0;
        for (const auto& c : calls) n += c.service == s ? 1 : 0;
        return n;
    }
    [[nodiscard]] std::vector<const HostCall*> of(Service s) const {
        std::vector<const HostCall*> out;
        for (const auto& c : calls)
            if (c.service == s) out.push_back(&c);
        return out;
    }
    [[nodiscard]] std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.service == Service::show_message) out.push_back(c.text);
        return out;
    }
    // One line per call: "create_item 2", "write_samples 4x2", "begin_segment 2 1000", "message <...>".
    [[nodiscard]] static std::string line_of(const HostCall& c) {
        std::string line = service_name(c.service);
        switch (c.service) {
        case Service::write_samples: line += " " + std::to_string(c.channels) + "x" + std::to_string(c.frames); break;
        case Service::show_message: line += " " + c.text; break;
        case Service::create_item: line += " " + std::to_string(c.group_count); break;
        case Service::begin_segment: line += " " + std::to_string(c.group) + " " + std::to_string(c.start_time); break;
        default: break;
        }
        return line;
    }
    [[nodiscard]] std::vector<std::string> trace() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(line_of(c));
        return out;
    }

    void begin_import() override { (void)finish(call_of(Service::begin_import)); }
    void end_import() override { (void)finish(call_of(Service::end_import)); }
    int32_t import_result() override { return finish(call_of(Service::import_result), import_result_value); }
    void show_message(const char* text) override {
        HostCall c = call_of(Service::show_message);
        c.text = text;
        (void)finish(std::move(c));
    }
    int32_t write_samples(const float* values, int32_t channels, int32_t frames) override {
        HostCall c = call_of(Service::write_samples);
        c.channels = channels;
        c.frames = frames;
        if (keep_values && channels > 0 && frames > 0) c.values.assign(values, values + static_cast<size_t>(channels) * static_cast<size_t>(frames));
        return finish(std::move(c));
    }
    int32_t create_item(const std::byte* header, char* item_text, int32_t group_count, const double* group_rates,
                        const char* group_names) override {
        HostCall c = call_of(Service::create_item);
        c.header.assign(header, header + header_bytes);
        c.group_count = group_count;
        if (group_count > 0) {
            c.group_rates.assign(group_rates, group_rates + group_count);
            c.group_names.assign(group_names, static_cast<size_t>(group_count) * 4);
        }
        if (write_item_text) {
            write_item_text(item_text);
        } else if (!leave_item_text) {
            const std::string s = "item " + std::to_string(count(Service::create_item) + 1);
            std::memset(item_text, ' ', item_text_bytes);
            std::memcpy(item_text, s.data(), s.size());
        }
        return finish(std::move(c));
    }
    int32_t begin_segment(int32_t group, int32_t start_time) override {
        HostCall c = call_of(Service::begin_segment);
        c.group = group;
        c.start_time = start_time;
        return finish(std::move(c));
    }

private:
    static HostCall call_of(Service s) {
        HostCall c;
        c.service = s;
        return c;
    }
    int32_t finish(HostCall c, int32_t fallback = 0) {
        const size_t index = calls.size();
        const Service s = c.service;
        calls.push_back(std::move(c));
        const int32_t nth = count(s);
        if (after_call) after_call(calls.back());
        if (auto it = by_index_.find(index); it != by_index_.end()) return it->second;
        if (auto it = by_service_.find({s, nth}); it != by_service_.end()) return it->second;
        return fallback;
    }
    std::map<size_t, int32_t> by_index_;
    std::map<std::pair<Service, int32_t>, int32_t> by_service_;
};

} // namespace orv::test
