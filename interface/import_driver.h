// The import driver: walks a batch of file names, converts the EH4 ones, reports progress as
// one-line XML messages and lets the caller stop between files.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/fixed_text.h"
#include "common/host_services.h"
#include "interface/host_fp_guard.h"
#include "interface/orv_abi.h"

namespace orv {

// An ImportRequest with its words already taken apart.
struct ImportBatch {
    const char* path_prefix = nullptr;    // host string or null
    int32_t file_count = 0;               // <= 0: no file
    const char* const* file_names = nullptr;
    bool messages_on = false;             // message_enable was not null
    ProgressCallback progress_callback = nullptr;
    uint32_t progress_context = 0;
    int32_t* end_result_out = nullptr;
    // The host's floating-point state, given back around the progress callback, and the
    // plug-in's x87 control word put in force for each file's scan; null: neither.
    HostFpGuard* host_fp = nullptr;
};

// Runs one batch: service 1, every file in list order, service 7, then service 9 when
// end_result_out is set. Never fails as a whole. [bound] [no re-entry]
void run_import(HostServices& host, const ImportBatch& batch) noexcept;

} // namespace orv
