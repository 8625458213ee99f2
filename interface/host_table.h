// ORV_HOST: the host's service table as bound by ORV_Init, and the one wrapper through which
// the plug-in calls it. Raw slots and function-pointer casts stay in host_table.cpp.
#pragma once

#include <array>
#include <cstdint>

#include "common/host_services.h"
#include "interface/host_fp_guard.h"
#include "interface/orv_abi.h"

namespace orv {

using HostSlot = void (*)();

// Module ORV_HOSTMOD's one record of type ORV_HOST.
struct ORV_HOST {
    int32_t bound = 0;                      // -1 after a successful bind, else 0
    std::array<HostSlot, host_slots> slots{}; // slot k at index k - 1; null until bound

    // Copies min(count, 19) of the host's pointers, after checking the version (1) and the
    // count (at least 12). A refusal clears `bound` and leaves the slots as they were.
    //   -> true bound, false refused
    bool bind(int32_t version, const HostSlot* services, int32_t count) noexcept;
};

extern ORV_HOST host_table;

// The bound table as the core's host services: each call goes to the host's C function in the
// host's floating-point state (through `fp`) and cannot throw. [bound]
class BoundHost final : public HostServices {
public:
    BoundHost(const ORV_HOST& table, HostFpGuard& fp) noexcept : table_(table), fp_(fp) {}
    void begin_import() noexcept override;
    int32_t write_samples(const float* values, int32_t channels, int32_t frames) noexcept override;
    void end_import() noexcept override;
    int32_t import_result() noexcept override;
    void show_message(const char* text) noexcept override;
    int32_t create_item(const std::byte* header, char* item_text, int32_t group_count, const double* group_rates,
                        const char* group_names) noexcept override;
    int32_t begin_segment(int32_t group, int32_t start_time) noexcept override;

private:
    const ORV_HOST& table_;
    HostFpGuard& fp_;
};

} // namespace orv
