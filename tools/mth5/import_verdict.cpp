// What the import does with one file.
#include "tools/mth5/import_verdict.h"

#include <set>

#include "common/file_name.h"
#include "eh4/convert.h"

namespace orv::mth5 {
namespace {

std::string end_reason(const ScanEnd& e) {
    const std::string bytes = std::to_string(e.ignored_bytes) + " byte" + (e.ignored_bytes == 1 ? "" : "s");
    if (e.start_time_overflow)
        return "the blocks from record " + std::to_string(e.record_number) + " (offset " + std::to_string(e.offset) +
               ") on would start after 2038-01-19T03:14:07Z: " + bytes + " left out";
    if (e.reason == RecordCheck::valid)
        return bytes + " after the last record, fewer than a record header, left out";
    return "the usable part ends at record " + std::to_string(e.record_number) + " (offset " + std::to_string(e.offset) +
           "): " + std::string(record_check_name(e.reason)) + "; " + bytes + " from there on left out";
}

} // namespace

ImportVerdict judge_import(std::string_view path, const ScanLoader& load) {
    ImportVerdict v;
    if (!is_eh4_file_name(std::span<const char>(path.data(), path.size()))) {
        v.verdict = FileVerdict::name_refused;
        v.reason = "not an EH4 name (Y or y, anything, a dot, digits: Y0001.123)";
        return v;
    }
    const FileScan* loaded = nullptr;
    if (auto problem = load(loaded); problem || loaded == nullptr) {
        v.verdict = FileVerdict::not_converted;
        v.reason = problem ? *problem : "cannot be opened";
        return v;
    }
    const FileScan& scan = *loaded;
    // The core's own account of what a host that accepts every call receives.
    const ConvertResult result = expected_result(scan, scan.blocks().empty() ? 1 : scan.blocks().front().start_time);
    v.blocks_sent = result.blocks_sent;
    v.blocks_passed_over = result.blocks_passed_over;
    std::set<int32_t> other_counts;
    for (const BlockEntry& b : scan.blocks())
        if (!is_sent(scan, b)) other_counts.insert(b.channel_count);
    std::string reason;
    if (result.end.ignored_bytes > 0) reason = end_reason(result.end);
    if (v.blocks_passed_over > 0) {
        std::string counts;
        size_t k = 0;
        for (const int32_t c : other_counts)
            counts += (k++ == 0 ? "" : k == other_counts.size() ? " or " : ", ") + std::to_string(c);
        reason += (reason.empty() ? "" : "; ") + std::to_string(v.blocks_passed_over) + " block" +
                  (v.blocks_passed_over == 1 ? "" : "s") + " of " + counts + " channels passed over (the first record has " +
                  std::to_string(scan.dataset_channels) + ")";
    }
    v.verdict = reason.empty() ? FileVerdict::whole : FileVerdict::damaged;
    v.reason = reason;
    return v;
}

} // namespace orv::mth5
