// The plug-in's binary interface with the host: calling conventions, the export macro and
// the host's fixed records as byte layouts. Only interface/ includes this file.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define ORV_STDCALL __attribute__((stdcall))
#define ORV_CDECL __attribute__((cdecl))
#else
#define ORV_STDCALL
#define ORV_CDECL
#endif
#if defined(_WIN32)
#define ORV_EXPORT __declspec(dllexport)
#else
#define ORV_EXPORT __attribute__((visibility("default")))
#endif

namespace orv {

// When each call may come. The host calls the entry points one call at a time, from any
// thread; the import's state is module-level, the plug-in takes no locks and starts no
// threads, and it calls the host's services and the progress callback on the calling thread,
// inside the entry point that is running. ORV_Probe keeps its working storage on its own
// stack, so it may also come from another thread while an import runs. The contracts in
// interface/ add tags:
//   [any time]    bound or not, before the first ORV_Init too
//   [bound]       only after a successful ORV_Init; a refused ORV_Init unbinds, ORV_Shutdown
//                 does not
//   [no re-entry] not from inside a host service or callback that the plug-in is calling

// PluginInfo, written whole by ORV_GetInfo (32 bytes, little-endian):
//   offset  width  field      value
//        0      4  size       32
//        4      4  info_kind  1
//        8      4  label1     address of "EH4"
//       12      4  label2     address of "EH4"
//       16      4  filter     address of the file-dialog filter (160-byte field)
//       20      4  label3     address of "EH4"
//       24      8  code       122
namespace plugin_info {
inline constexpr size_t record_bytes = 32;
inline constexpr size_t size_offset = 0, info_kind_offset = 4, label1_offset = 8, label2_offset = 12;
inline constexpr size_t filter_offset = 16, label3_offset = 20, code_offset = 24;
inline constexpr int32_t info_kind = 1;
inline constexpr int64_t code = 122;
inline constexpr size_t filter_field_bytes = 160;
static_assert(code_offset + 8 == record_bytes);
} // namespace plugin_info

inline constexpr char file_dialog_filter[] =
    "EH4 files(Y*.nnn)|Y*.0??;Y*.1??;Y*.2??;Y*.3??;Y*.4??;Y*.5??;Y*.6??;Y*.7??;Y*.8??;Y*.9??|All files(*.*)|*.*|";
static_assert(sizeof(file_dialog_filter) - 1 == 107);

// ImportRequest, read field by field by ORV_Import (little-endian 4-byte words; addresses are
// the host's 32-bit pointers):
//   offset  width  field              meaning
//        0      4  -                  not read
//        4      4  path_prefix        host string or null, put before every name
//        8      4  file_count         number of names; <= 0: none
//       12      4  file_names         array of file_count host-string addresses
//       16      4  message_enable     non-null: progress messages on
//       20      8  -                  not read
//       28      4  progress_callback  cdecl int(int count, char* result_text, int context), or null
//       32      4  progress_context   handed to the callback unchanged
//       36      4  end_result_out     int32 address or null: receives service 9's result
namespace import_request {
inline constexpr size_t path_prefix_offset = 4;
inline constexpr size_t file_count_offset = 8;
inline constexpr size_t file_names_offset = 12;
inline constexpr size_t message_enable_offset = 16;
inline constexpr size_t progress_callback_offset = 28;
inline constexpr size_t progress_context_offset = 32;
inline constexpr size_t end_result_out_offset = 36;
inline constexpr size_t record_bytes = 40;
} // namespace import_request

inline constexpr int32_t interface_version = 1;
inline constexpr int32_t host_slots = 19;
inline constexpr int32_t required_host_slots = 12;

// The import's progress callback: files converted so far, the 512-byte result text, context.
//   -> 0 go on, anything else: stop the batch
using ProgressCallback = int32_t(ORV_CDECL*)(int32_t converted, char* result_text, uint32_t context);

} // namespace orv
