// The five entry points of ORV.In.EH4.dll. Each is a plain noexcept wrapper: it turns the
// host's 4-byte words into C++ values and calls the core. The export table (plain and
// decorated names, ordinals 1 .. 10) is interface/ORV.In.EH4.def.
//
// ORV_Import is the one that computes with floating point (the scan's times and rates, the
// item's dipole lengths, the samples): it runs in the plug-in's own floating-point state and
// gives the host its own back around every host call and on return (interface/host_fp_guard.h).
// The others only move integers and bytes, so they leave the state as the host has it.
//
// No exception crosses this boundary because nothing below it throws, so the wrappers have no
// handler: every core function is noexcept and reports failure as a value (a status, a bool,
// a host refusal passed on); memory comes only from try_allocate (common/memory.h), which
// bounds the count and gives null instead of throwing; the core keeps its texts in fixed
// arrays and uses no throwing container. The static_asserts below hold each call made here
// to that, and tests/pe/check_core_throws_nothing.cmake checks the core library for throwing
// calls. The interfaces the core calls (HostServices, ByteSource) must not throw either: a
// throw there would end the process at the core's noexcept instead of unwinding into the host.
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "eh4/convert.h"
#include "header/fields.h"
#include "interface/host_table.h"
#include "interface/import_driver.h"
#include "interface/orv_abi.h"
#include "interface/probe.h"

namespace orv {
namespace {

// Constant module data that PluginInfo points at, valid while the library is loaded.
// Three separate 4-byte labels and the filter in its 160-byte field: 107 characters, a zero
// byte, 52 blanks.
constexpr char label1[4] = "EH4";
constexpr char label2[4] = "EH4";
constexpr char label3[4] = "EH4";
constexpr auto make_filter_field() {
    std::array<char, plugin_info::filter_field_bytes> field{};
    for (auto& c : field) c = ' ';
    for (size_t i = 0; i < sizeof(file_dialog_filter); ++i) field[i] = file_dialog_filter[i];
    return field;
}
constexpr std::array<char, plugin_info::filter_field_bytes> filter_field = make_filter_field();
static_assert(filter_field[107] == '\0' && filter_field[108] == ' ' && filter_field[159] == ' ');

uint32_t address_word(const void* p) noexcept { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
template <class T>
T* word_address(int32_t word) noexcept {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(static_cast<uint32_t>(word)));
}

static_assert(noexcept(put_int32(std::declval<std::span<std::byte>>(), 0, 0)));
static_assert(noexcept(put_int64(std::declval<std::span<std::byte>>(), 0, 0)));
static_assert(noexcept(get_int32(std::declval<std::span<const std::byte>>(), 0)));
static_assert(noexcept(host_table.bind(0, nullptr, 0)));
static_assert(noexcept(probe_file(nullptr, nullptr, 0, nullptr, nullptr)));
static_assert(noexcept(ImportBatch{}));
static_assert(noexcept(HostFpGuard()));
static_assert(noexcept(BoundHost(host_table, std::declval<HostFpGuard&>())));
static_assert(noexcept(run_import(std::declval<HostServices&>(), std::declval<const ImportBatch&>())));
static_assert(noexcept(release_work_arrays()));

} // namespace
} // namespace orv

using namespace orv;

// Describes the plug-in: writes all 32 bytes of the PluginInfo at `info`; reads nothing.
//   info  at least 32 writable bytes, owned by the host
//   ->    0
// [any time]
extern "C" int32_t ORV_STDCALL ORV_GetInfo(void* info) noexcept {
    if (info == nullptr) return 0;
    const std::span<std::byte> rec(static_cast<std::byte*>(info), plugin_info::record_bytes);
    put_int32(rec, plugin_info::size_offset, static_cast<int32_t>(plugin_info::record_bytes));
    put_int32(rec, plugin_info::info_kind_offset, plugin_info::info_kind);
    put_int32(rec, plugin_info::label1_offset, static_cast<int32_t>(address_word(label1)));
    put_int32(rec, plugin_info::label2_offset, static_cast<int32_t>(address_word(label2)));
    put_int32(rec, plugin_info::filter_offset, static_cast<int32_t>(address_word(filter_field.data())));
    put_int32(rec, plugin_info::label3_offset, static_cast<int32_t>(address_word(label3)));
    put_int64(rec, plugin_info::code_offset, plugin_info::code);
    return 0;
}

// Binds the host's services: copies min(service_count, 19) pointers from `services`.
//   interface_version  must be 1
//   services           the host's array of function pointers, read during this call only
//   service_count      entries in `services`; fewer than 12 is refused
//   ->                 0 bound, 1 refused (a refusal unbinds but keeps earlier pointers)
// [any time] [no re-entry]
extern "C" int32_t ORV_STDCALL ORV_Init(int32_t interface_version, const HostSlot* services,
                                       int32_t service_count) noexcept {
    return host_table.bind(interface_version, services, service_count) ? 0 : 1;
}

// Tests one path; see probe.h. Calls no host service.
//   path            host string or null, read during this call only
//   label_buffer    receives "UNKNOWN" cut to label_capacity - 1 and a zero byte (may be null)
//   time_out        receives the last-write time in Unix seconds (may be null)
//   kind_out        receives 2 (may be null)
//   ->              1 accepted, 0 not (then nothing is written)
// [any time] [no re-entry]; also from another thread while an import runs
extern "C" int32_t ORV_STDCALL ORV_Probe(const char* path, char* label_buffer, int32_t label_capacity,
                                        int32_t* time_out, int32_t* kind_out) noexcept {
    return probe_file(path, label_buffer, label_capacity, time_out, kind_out);
}

// Imports a batch of files; see import_driver.h. Before a successful ORV_Init it returns at
// once and calls no service.
//   request  an ImportRequest owned by the host, read during this call only
//   ->       0
// [bound] [no re-entry]
extern "C" int32_t ORV_STDCALL ORV_Import(const void* request) noexcept {
    if (host_table.bound == 0 || request == nullptr) return 0;
    HostFpGuard fp; // the scan, the item and the samples are computed in the plug-in's own state
    const std::span<const std::byte> rec(static_cast<const std::byte*>(request), import_request::record_bytes);
    ImportBatch batch;
    batch.path_prefix = word_address<const char>(get_int32(rec, import_request::path_prefix_offset));
    batch.file_count = get_int32(rec, import_request::file_count_offset);
    batch.file_names = word_address<const char* const>(get_int32(rec, import_request::file_names_offset));
    batch.messages_on = get_int32(rec, import_request::message_enable_offset) != 0;
    batch.progress_callback = reinterpret_cast<ProgressCallback>(
        static_cast<uintptr_t>(static_cast<uint32_t>(get_int32(rec, import_request::progress_callback_offset))));
    batch.progress_context = static_cast<uint32_t>(get_int32(rec, import_request::progress_context_offset));
    batch.end_result_out = word_address<int32_t>(get_int32(rec, import_request::end_result_out_offset));
    batch.host_fp = &fp;
    BoundHost host(host_table, fp);
    run_import(host, batch);
    return 0;
}

// Releases the work arrays; does not unbind. [any time]
extern "C" void ORV_STDCALL ORV_Shutdown() noexcept {
    release_work_arrays();
}
