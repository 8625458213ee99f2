// The reference host's side of one ORV_Import batch: the 19 service slots handed to ORV_Init,
// the progress callback, the messages, and the items they produce. The services use the C
// calling convention and carry no context word, so one session at a time is active.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/lib/item_files.h"
#include "tools/lib/verdict.h"
#include "tools/orv-host/code_page.h"
#include "tools/orv-host/host_abi.h"

namespace orv::host {

struct ImportOptions {
    bool quiet = false;          // no message or progress lines
    std::string out_dir;         // empty: no files (UTF-8, as the user gave it)
    Argument prefix;             // the request's path_prefix (empty: none), put before each name
    std::vector<Argument> files; // the names of the batch, as handed to the plug-in
    std::vector<std::string> inputs; // the files of the batch (UTF-8): never written over by --out
};

class ImportSession {
public:
    ImportSession(ImportOptions options, std::FILE* out, std::FILE* err);
    ImportSession(const ImportSession&) = delete;
    ImportSession& operator=(const ImportSession&) = delete;
    ~ImportSession();

    // The array for ORV_Init: slot k at index k - 1. Slots the plug-in must not call answer 0
    // and are reported.
    [[nodiscard]] static std::array<ServiceSlot, service_slots> service_table() noexcept;
    [[nodiscard]] static ProgressFn progress_callback() noexcept;

    // After ORV_Import returned: closes the last item. `end_result` is what the plug-in stored
    // at end_result_out (the sentinel if it stored nothing).
    void finish(int32_t end_result, int32_t sentinel);

    [[nodiscard]] int32_t converted() const noexcept { return converted_; }
    [[nodiscard]] const std::vector<std::string>& skipped() const noexcept { return skipped_; }
    [[nodiscard]] int32_t items() const noexcept { return items_created_; }
    [[nodiscard]] bool interrupted() const noexcept { return interrupted_; }
    [[nodiscard]] int32_t warnings() const noexcept { return warnings_; }
    // Converted files the verdict calls damaged: imported only in part.
    [[nodiscard]] int32_t incomplete() const noexcept { return incomplete_; }
    [[nodiscard]] bool output_failed() const noexcept { return output_failed_; }
    // Item files of an earlier run removed from the --out folder when it was made ready.
    [[nodiscard]] int32_t removed_earlier() const noexcept { return removed_earlier_; }
    // The user's text (UTF-8) of a name the plug-in gives back in the host's code page.
    [[nodiscard]] std::string text_of(const std::string& host_name) const;

    // Service bodies, reached through the slot functions.
    void begin_import();
    int32_t write_samples(const void* values, int32_t channels, int32_t frames);
    void end_import();
    int32_t import_result();
    void show_message(const char* text);
    int32_t create_item(const void* header, char* item_text, int32_t group_count, const void* group_rates,
                        const void* group_names);
    int32_t begin_segment(int32_t group, int32_t start_time, int32_t word3, int32_t word4);
    int32_t progress(int32_t converted, const char* result_text, uint32_t context);
    void unexpected_slot(int32_t slot);

    static ImportSession* active;
    static constexpr uint32_t context_word = 0x4F525648;  // "HVRO": checked on every callback

private:
    void warn(const std::string& what);
    void close_item(bool converted);
    // The file the plug-in opens for `host_name`: the prefix and the name, as UTF-8.
    [[nodiscard]] std::string path_of(const std::string& host_name) const;
    // Whether the name, or the prefix before it, has characters the host's code page lost.
    [[nodiscard]] bool lost_characters(const std::string& host_name) const;
    // The name of the batch the plug-in means by `host_name`, or nullptr.
    [[nodiscard]] const Argument* argument_of(const std::string& host_name) const;
    [[nodiscard]] std::string skip_reason(const std::string& name);
    void check_header(std::span<const std::byte, 2048> header, double first_group_rate);
    void check_delivery(const tools::ItemRecord& item);
    // The --out folder for the item about to be made: made and cleared of an earlier run's item
    // files the first time. -> the folder to write into, empty for none
    std::string item_folder();
    // Says why an output file cannot be written, and remembers that one could not.
    void output_failure(const std::string& problem);
    bool in_batch(const char* service);

    ImportOptions options_;
    tools::ReadFiles reads_; // the files of the batch, by identity: never written over by --out
    std::FILE* out_;
    std::FILE* err_;
    enum class Phase { before, running, ended } phase_ = Phase::before;
    int32_t begin_calls_ = 0;
    int32_t end_calls_ = 0;
    int32_t result_calls_ = 0;
    int32_t converted_ = 0;
    int32_t items_created_ = 0;
    bool interrupted_ = false;
    int32_t warnings_ = 0;
    int32_t incomplete_ = 0;
    bool output_failed_ = false;
    enum class Folder { untried, ready, failed } folder_ = Folder::untried; // --out, made at the first item
    int32_t removed_earlier_ = 0;
    std::string current_file_;  // from the latest import message
    std::vector<std::string> skipped_;
    std::unique_ptr<tools::ItemRecord> item_;
    std::string item_file_;
    tools::FileVerdict item_verdict_; // the tools library's verdict on the item's file, judged at create_item
};

} // namespace orv::host
