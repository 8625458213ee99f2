// The plug-in's binary interface as a host sees it: the stdcall entry points, their export
// names and ordinals, the host's service slots, and the byte layouts of PluginInfo and
// ImportRequest. The host keeps its own copy of this layout so that it checks the plug-in
// rather than sharing its mistakes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__i386__)
#define ORV_STDCALL __attribute__((stdcall))
#define ORV_CDECL __attribute__((cdecl))
#else
#define ORV_STDCALL
#define ORV_CDECL
#endif

namespace orv::host {

// Entry points: every argument is a 4-byte word, the callee removes them.
using GetInfoFn = int32_t(ORV_STDCALL*)(void* info);
using InitFn = int32_t(ORV_STDCALL*)(int32_t interface_version, const void* services, int32_t service_count);
using ProbeFn = int32_t(ORV_STDCALL*)(const char* path, char* label_buffer, int32_t label_capacity,
                                      int32_t* time_out, int32_t* kind_out);
using ImportFn = int32_t(ORV_STDCALL*)(const void* request);
using ShutdownFn = void(ORV_STDCALL*)();

// The import's progress callback (cdecl): files converted so far, the 512-byte result text,
// the context word. -> 0 go on, anything else stops the batch.
using ProgressFn = int32_t(ORV_CDECL*)(int32_t converted, const char* result_text, uint32_t context);

// One service slot as it sits in the array handed to ORV_Init.
using ServiceSlot = void (*)();

struct ExportName {
    int32_t ordinal;
    const char* name;
    int32_t argument_words;
};
// Ordinals 1 .. 10: each entry point under its plain and its decorated stdcall name.
inline constexpr std::array<ExportName, 10> export_names{{
    {1, "ORV_GetInfo", 1},
    {2, "_ORV_GetInfo@4", 1},
    {3, "ORV_Import", 1},
    {4, "_ORV_Import@4", 1},
    {5, "ORV_Init", 3},
    {6, "_ORV_Init@12", 3},
    {7, "ORV_Probe", 5},
    {8, "_ORV_Probe@20", 5},
    {9, "ORV_Shutdown", 0},
    {10, "_ORV_Shutdown@0", 0},
}};

inline constexpr int32_t interface_version = 1;
inline constexpr int32_t service_slots = 19;

// Service slots (1-based) that a plug-in of this kind calls; the others are never called.
namespace slot {
inline constexpr int32_t begin_import = 1;
inline constexpr int32_t write_samples = 3;
inline constexpr int32_t end_import = 7;
inline constexpr int32_t import_result = 9;
inline constexpr int32_t show_message = 10;
inline constexpr int32_t create_item = 11;
inline constexpr int32_t begin_segment = 12;
} // namespace slot

// PluginInfo, filled by ORV_GetInfo (32 bytes, little-endian):
//   offset  width  field
//        0      4  size       int32
//        4      4  info_kind  int32
//        8      4  label1     address of a zero-terminated text
//       12      4  label2     address of a zero-terminated text
//       16      4  filter     address of the file-dialog filter ("desc|pattern|...|")
//       20      4  label3     address of a zero-terminated text
//       24      8  code       int64
namespace plugin_info {
inline constexpr size_t record_bytes = 32;
inline constexpr size_t size_offset = 0, info_kind_offset = 4, label1_offset = 8, label2_offset = 12;
inline constexpr size_t filter_offset = 16, label3_offset = 20, code_offset = 24;
static_assert(code_offset + 8 == record_bytes);
} // namespace plugin_info

// ImportRequest, built by the host and read by ORV_Import (little-endian 4-byte words):
//   offset  width  field
//        0      4  -                  unused
//        4      4  path_prefix        host string or 0
//        8      4  file_count         int32
//       12      4  file_names         address of file_count host-string addresses
//       16      4  message_enable     non-zero: progress messages on
//       20      8  -                  unused
//       28      4  progress_callback  ProgressFn or 0
//       32      4  progress_context   handed to the callback
//       36      4  end_result_out     address of an int32 or 0
namespace import_request {
inline constexpr size_t path_prefix_offset = 4;
inline constexpr size_t file_count_offset = 8;
inline constexpr size_t file_names_offset = 12;
inline constexpr size_t message_enable_offset = 16;
inline constexpr size_t progress_callback_offset = 28;
inline constexpr size_t progress_context_offset = 32;
inline constexpr size_t end_result_out_offset = 36;
inline constexpr size_t record_bytes = 40;
static_assert(end_result_out_offset + 4 == record_bytes);
} // namespace import_request

inline constexpr size_t item_text_bytes = 512;
inline constexpr size_t result_text_bytes = 512;
inline constexpr size_t group_name_bytes = 4;

} // namespace orv::host
