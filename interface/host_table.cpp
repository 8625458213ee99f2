// Binding the host's service table and calling its slots (C calling convention, 4-byte words).
#include "interface/host_table.h"

#include <algorithm>

namespace orv {

ORV_HOST host_table{};

bool ORV_HOST::bind(int32_t version, const HostSlot* services, int32_t count) noexcept {
    bound = 0;
    if (version != interface_version) return false;
    const int32_t n = std::min(count, host_slots);
    if (n < required_host_slots || services == nullptr) return false;
    std::copy_n(services, n, slots.begin());
    bound = -1;
    return true;
}

namespace {
// Slot numbers of the services the plug-in calls.
enum Slot : int32_t {
    slot_begin_import = 1,
    slot_write_samples = 3,
    slot_end_import = 7,
    slot_import_result = 9,
    slot_show_message = 10,
    slot_create_item = 11,
    slot_begin_segment = 12,
};
using NoArgs = int32_t(ORV_CDECL*)();
using WriteSamples = int32_t(ORV_CDECL*)(const float*, int32_t, int32_t);
using ShowMessage = int32_t(ORV_CDECL*)(const char*);
using CreateItem = int32_t(ORV_CDECL*)(const std::byte*, char*, int32_t, const double*, const char*);
using BeginSegment = int32_t(ORV_CDECL*)(int32_t, int32_t, int32_t, int32_t);

template <class F>
F slot(const ORV_HOST& table, Slot k) noexcept {
    return reinterpret_cast<F>(table.slots[static_cast<size_t>(k - 1)]);
}
} // namespace

void BoundHost::begin_import() noexcept {
    fp_.call_host([&] { (void)slot<NoArgs>(table_, slot_begin_import)(); });
}
int32_t BoundHost::write_samples(const float* values, int32_t channels, int32_t frames) noexcept {
    return fp_.call_host([&] { return slot<WriteSamples>(table_, slot_write_samples)(values, channels, frames); });
}
void BoundHost::end_import() noexcept {
    fp_.call_host([&] { (void)slot<NoArgs>(table_, slot_end_import)(); });
}
int32_t BoundHost::import_result() noexcept {
    return fp_.call_host([&] { return slot<NoArgs>(table_, slot_import_result)(); });
}
void BoundHost::show_message(const char* text) noexcept {
    fp_.call_host([&] { (void)slot<ShowMessage>(table_, slot_show_message)(text); });
}
int32_t BoundHost::create_item(const std::byte* header, char* item_text, int32_t group_count,
                               const double* group_rates, const char* group_names) noexcept {
    return fp_.call_host([&] {
        return slot<CreateItem>(table_, slot_create_item)(header, item_text, group_count, group_rates, group_names);
    });
}
int32_t BoundHost::begin_segment(int32_t group, int32_t start_time) noexcept {
    return fp_.call_host([&] { return slot<BeginSegment>(table_, slot_begin_segment)(group, start_time, 0, 0); });
}

} // namespace orv
