// A host for the fuzz targets: accepts everything (or refuses the call chosen by the input)
// and traps on any call that breaks the order or the ranges the plug-in promises.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/host_services.h"
#include "common/memory.h"

namespace orv::fuzz {

inline void require(bool condition) {
    if (!condition) __builtin_trap();
}

class CheckingHost final : public HostServices {
public:
    int64_t refuse_call = 0;  // 1-based index among create_item/begin_segment/write_samples; 0: none
    bool blank_item_text = false; // create_item answers 0 but leaves item_text blank
    bool stopped = false;     // a refusal was given: no further call may come
    bool allocation_armed = false; // an allocation is set to fail: once it has, no call may come
    int64_t calls = 0;

    void begin_import() override {}
    void end_import() override {}
    int32_t import_result() override { return 0; }
    void show_message(const char*) override {}

    int32_t create_item(const std::byte* header, char* item_text, int32_t group_count, const double* rates,
                        const char* names) override {
        require(calls == 0 && header != nullptr && item_text != nullptr && rates != nullptr && names != nullptr);
        require(group_count >= 2 && group_count <= 22);
        groups_ = group_count;
        std::memset(item_text, ' ', 512);
        if (!blank_item_text) std::memcpy(item_text, "fuzz item", 9);
        const int32_t result = answer();
        if (blank_item_text) stopped = true; // a blank text fails the file like a refusal
        return result;
    }
    int32_t begin_segment(int32_t group, int32_t start_time) override {
        require(groups_ > 0 && writes_ > 0 && group >= 2 && group <= groups_ && group >= last_group_);
        require(start_time >= 1 && (group > last_group_ || start_time > last_start_));
        last_group_ = group;
        last_start_ = start_time;
        segment_open_ = true;
        return answer();
    }
    int32_t write_samples(const float* values, int32_t channels, int32_t frames) override {
        require(groups_ > 0 && values != nullptr && channels >= 1 && channels <= 16);
        if (writes_ == 0) {
            channels_ = channels;
            require(frames == 2 && values[0] == 0.0f && values[channels + channels - 1] == 1.0f);
        } else {
            require(segment_open_ && channels == channels_ && frames >= 1 && frames <= 65535);
            // Every value is a count scaled by 10000 / 32768: touch them all for the sanitizer.
            for (int64_t i = 0; i < int64_t{channels} * frames; ++i)
                require(values[i] >= -10000.0f && values[i] < 10000.0f);
        }
        ++writes_;
        segment_open_ = false;
        return answer();
    }

private:
    int32_t answer() {
        require(!stopped && !(allocation_armed && detail::allocation_fault_countdown == 0));
        if (++calls != refuse_call) return 0;
        stopped = true;
        return 1;
    }
    int32_t groups_ = 0;
    int32_t channels_ = 0;
    int64_t writes_ = 0;
    int32_t last_group_ = 0;
    int32_t last_start_ = 0;
    bool segment_open_ = false;
};

} // namespace orv::fuzz
