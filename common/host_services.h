// The host's services as the core sees them: one virtual function per service the plug-in
// calls. interface/ implements it over the bound service table; tests and fuzzers implement
// it with recording or scripted hosts. Every address passed points into plug-in storage and
// is valid for the duration of the call only.
// Implementations report failure through their results and never throw: the core calls them
// from noexcept functions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

class HostServices {
public:
    virtual ~HostServices() = default;
    // Service 1: a batch begins. Result ignored.
    virtual void begin_import() = 0;
    // Service 3: `frames` frames of `channels` single-precision values, channel fastest.
    //   -> 0 accepted, anything else: the file fails
    virtual int32_t write_samples(const float* values, int32_t channels, int32_t frames) = 0;
    // Service 7: the batch ends. Result ignored.
    virtual void end_import() = 0;
    // Service 9: the host's result for the batch.
    virtual int32_t import_result() = 0;
    // Service 10: a zero-terminated message (in the 1024-byte message buffer). Result ignored.
    virtual void show_message(const char* text) = 0;
    // Service 11: create one item from the 2048-byte dataset header; the host writes the 512
    // bytes of `item_text`. `group_rates` holds `group_count` doubles, `group_names`
    // `group_count` four-character names with no terminator.
    //   -> 0 created, anything else: the file fails
    virtual int32_t create_item(const std::byte* header, char* item_text, int32_t group_count,
                                const double* group_rates, const char* group_names) = 0;
    // Service 12: the frames that follow belong to `group` (2 ..) starting at `start_time`
    // (Unix seconds); the third and fourth words are always 0.
    //   -> 0 accepted, anything else: the file fails
    virtual int32_t begin_segment(int32_t group, int32_t start_time) = 0;
};

} // namespace orv
