// A recording HostServices for the fault tests: keeps every call in order with a copy of what
// it was handed, and refuses the call with a chosen index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/host_services.h"

namespace orv::fault {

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
    Service service = Service::begin_import;
    int32_t channels = 0, frames = 0;     // write_samples
    std::vector<float> values;            // write_samples: channels * frames
    std::string text;                     // show_message
    std::vector<std::byte> header;        // create_item: 2048 bytes
    int32_t group_count = 0;              // create_item
    std::vector<double> group_rates;      // create_item
    std::string group_names;              // create_item: 4 * group_count characters
    int32_t group = 0, start_time = 0;    // begin_segment
};

class RecordingHost final : public HostServices {
public:
    static constexpr size_t header_bytes = 2048;
    static constexpr size_t item_text_bytes = 512;

    std::vector<HostCall> calls;
    int64_t refuse_call = -1; // 0-based index over all calls; -1: none
    int32_t refusal = 1;
    // What create_item writes into the item text (default "item <n>", blank-filled).
    std::function<void(char* item_text)> write_item_text = [this](char* t) {
        int n = 1;
        for (const auto& c : calls) n += c.service == Service::create_item ? 1 : 0;
        const std::string s = "item " + std::to_string(n);
        std::memset(t, ' ', item_text_bytes);
        std::memcpy(t, s.data(), s.size());
    };
    // Runs after each call is recorded, before it answers (to change a file, say).
    std::function<void(const HostCall&)> after_call;

    [[nodiscard]] std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.service == Service::show_message) out.push_back(c.text);
        return out;
    }

    void begin_import() override { (void)finish({}); }
    void end_import() override { (void)finish(with(Service::end_import)); }
    int32_t import_result() override { return finish(with(Service::import_result)); }
    void show_message(const char* text) override {
        HostCall c = with(Service::show_message);
        c.text = text;
        (void)finish(std::move(c));
    }
    int32_t write_samples(const float* values, int32_t channels, int32_t frames) override {
        HostCall c = with(Service::write_samples);
        c.channels = channels;
        c.frames = frames;
        if (channels > 0 && frames > 0) c.values.assign(values, values + int64_t{channels} * frames);
        return finish(std::move(c));
    }
    int32_t create_item(const std::byte* header, char* item_text, int32_t group_count, const double* group_rates,
                        const char* group_names) override {
        HostCall c = with(Service::create_item);
        c.header.assign(header, header + header_bytes);
        c.group_count = group_count;
        if (group_count > 0) {
            c.group_rates.assign(group_rates, group_rates + group_count);
            c.group_names.assign(group_names, static_cast<size_t>(group_count) * 4);
        }
        if (write_item_text) write_item_text(item_text);
        return finish(std::move(c));
    }
    int32_t begin_segment(int32_t group, int32_t start_time) override {
        HostCall c = with(Service::begin_segment);
        c.group = group;
        c.start_time = start_time;
        return finish(std::move(c));
    }

private:
    static HostCall with(Service s) {
        HostCall c;
        c.service = s;
        return c;
    }
    int32_t finish(HostCall c) {
        calls.push_back(std::move(c));
        if (after_call) after_call(calls.back());
        return static_cast<int64_t>(calls.size()) - 1 == refuse_call ? refusal : 0;
    }
};

} // namespace orv::fault
