// orv-host: the reference host. Loads a plug-in DLL of the Orvane import kind by path and
// drives it as the host application does: describe (info), test files (probe), import.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_name.h"
#include "header/fields.h"
#include "tools/lib/command_line.h"
#include "tools/lib/file_access.h"
#include "tools/lib/integer.h"
#include "tools/lib/item_folder.h"
#include "tools/lib/native_path.h"
#include "tools/lib/plugin_path.h"
#include "tools/lib/text_forms.h"
#include "tools/lib/utc_time.h"
#include "tools/lib/version.h"
#include "tools/lib/windows_api.h"
#include "tools/orv-host/code_page.h"
#include "tools/orv-host/host_abi.h"
#include "tools/orv-host/import_session.h"
#include "tools/orv-host/plugin_library.h"

using namespace orv;
using namespace orv::host;
using orv::tools::iso_utc;
using orv::tools::printable;
using orv::tools::utf8_from_ansi;

namespace {

// Exit codes.
constexpr int exit_ok = 0;
constexpr int exit_error = 1;        // usage, loading, missing export, refused binding, output
constexpr int exit_some_files = 2;   // a file not accepted (probe) or not converted (import)
// Outranks exit_some_files: run_import tests for a breach before it counts skipped files, and
// run_probe overwrites a 2 with this code but never the reverse. In run_info and run_import an
// exit_error still comes before it.
constexpr int exit_protocol = 3;     // the plug-in broke the calling protocol (warnings printed)

// Goes to stdout with status 0 when help is asked for, and to stderr with status 1 when no command
// was typed at all; run() makes that choice.
constexpr char program_help[] =
    "usage: orv-host COMMAND PLUGIN [options] [FILE...]\n"
    "Loads an Orvane import plug-in DLL by path and drives it as the host does.\n"
    "\n"
    "commands:\n"
    "  info PLUGIN                 the plug-in's self-description and its ten exports\n"
    "  probe PLUGIN FILE...        which files the plug-in accepts, with time, label and kind\n"
    "  import PLUGIN [options] FILE...\n"
    "                              import the files in one batch and summarise every item\n"
    "  help [COMMAND]              this text, or a command's\n"
    "\n"
    "Every command takes --help (or /?); 'orv-host --version' gives the version. Wildcards in\n"
    "FILE (* and ?) are expanded, in the --prefix folder for import.\n"
    "exit status: 0 success; 1 usage error, a DLL that does not load, a missing export, a refused\n"
    "binding or an output error; 2 some file not accepted (probe) or not converted (import);\n"
    "3 the plug-in broke the calling protocol (each breach is a warning on stderr).\n";

constexpr char info_help[] =
    "usage: orv-host info PLUGIN\n"
    "Calls ORV_GetInfo and prints the record: size, info kind, the three labels, the file-dialog\n"
    "filter split into description/pattern pairs, and the code. Lists the ten exports, each by\n"
    "name and by ordinal (1 .. 10), and whether the plain and decorated names reach the same\n"
    "function.\n"
    "exit status: 0; 1 when the DLL does not load or an export is missing.\n";

constexpr char probe_help[] =
    "usage: orv-host probe PLUGIN FILE...\n"
    "Calls ORV_Probe for each FILE (the plug-in need not be bound) and prints per file\n"
    "'accepted' with the last-write time (UTC, ISO 8601, and Unix seconds), label and kind (this\n"
    "plug-in gives every accepted file the label UNKNOWN and kind 2), or 'not accepted'. The\n"
    "probe looks only at the path's attributes and last-write time, not at whether it is a file,\n"
    "its name or its content (a folder is accepted and said to be one): 'orv-host import' and\n"
    "'eh4 info FILE' tell whether the file imports.\n"
    "exit status: 0 all accepted; 2 some not accepted; 1 usage or loading error.\n";

// The option names, the 19 slots and the meaning of each exit status are written out here by hand,
// while run_import parses and decides on its own. A change to either has to be carried over to the
// other.
constexpr char import_help[] =
    "usage: orv-host import PLUGIN [--prefix DIR] [--out DIR] [--quiet] FILE...\n"
    "Binds the 19 host services (interface version 1), imports the FILEs in one ORV_Import batch\n"
    "(names passed as given), prints each progress message and a progress line per converted\n"
    "file, then per item: channel count, item rate (Hz), start time, the channels (name, kind\n"
    "E/H, axis x/y, azimuth in degrees, dipole length in metres, gain pair), the rate groups\n"
    "(name, rate in Hz, segments, samples per channel; group 1 is the whole-file group of two\n"
    "frames, 0.0 and 1.0) and per channel the minimum, maximum and mean of the samples received\n"
    "in groups 2 and up (counts x 0.30517578125, as the plug-in sends them).\n"
    "\n"
    "  --prefix DIR   passed as path_prefix: the plug-in opens DIR followed by each name\n"
    "                 (no separator is added: give DIR with its trailing \\ or /)\n"
    "  --out DIR      write item-<n>.json (decoded header, channels, groups, segments) and one\n"
    "                 item-<n>-g<group>-s<segment>.f32 per segment: little-endian float32,\n"
    "                 frames x channels, channel fastest; in numpy:\n"
    "                 np.fromfile(f, dtype='<f4').reshape(frames, channels). The folder is made\n"
    "                 if need be, at the first item (none when nothing converts); item files\n"
    "                 of an earlier run in it are removed then, nothing else; each file takes\n"
    "                 its name only once it is completely written.\n"
    "  --quiet        no message or progress lines; summaries only\n"
    "  --interface-version N, --service-count N\n"
    "                 bind with another version or slot count (to try the plug-in's checks),\n"
    "                 decimal or 0x hexadecimal\n"
    "Options take their value as '--out DIR' or '--out=DIR'.\n"
    "\n"
    "The plug-in skips a file without saying why. After each skip this host prints 'skipped\n"
    "NAME: REASON' with what it finds out itself: a file that is missing or a folder, or the\n"
    "verdict of the tools library on the file (as eh4 info gives it): 'is a folder' for a folder,\n"
    "'name refused: ...' for a\n"
    "name outside the EH4 name rule (the last part starts with Y or y and ends in a dot and\n"
    "digits, such as Y0001.123), 'not converted: ...' with the reason. A converted file the\n"
    "verdict calls damaged (its usable part ends early, or blocks of another channel count are\n"
    "passed over) is named on stderr as imported only in part, with the verdict; stray bytes\n"
    "after the last record, fewer than a record header, lose nothing.\n"
    "This host checks the plug-in: every field of each item's dataset header against its own\n"
    "table of the header layout and the values the file gives, and the blocks and bytes that\n"
    "arrive against what the file's scan says the host must receive; a difference is a warning.\n"
    "Names are 8-bit strings in the system's ANSI code page; a path with characters outside it\n"
    "(CJK under a Western code page) cannot reach the plug-in, and this host says so; so is a path\n"
    "longer than the 259 characters Windows' 8-bit file calls take (too long for the plug-in).\n"
    "Wildcards in FILE are expanded in the --prefix folder, as the names the plug-in is given.\n"
    "exit status: 0 every file converted in full; 2 some file skipped or imported only in part\n"
    "(named on stderr); 1 usage, loading, binding or output error; 3 the plug-in broke the\n"
    "calling protocol.\n";

// A line on stderr, after what stdout holds so far (both may go to one file).
void report(const std::string& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "orv-host: %s\n", line.c_str());
}

// Returns exit_error so that a caller can report and leave in one statement. `command` picks the
// help the hint points to: "info" gives "try 'orv-host info --help'", and nullptr, for an error
// outside any command, gives "try 'orv-host --help'".
int usage_error(const std::string& what, const char* command) {
    report(what + " (try 'orv-host " + (command ? std::string(command) + " " : std::string()) + "--help')");
    return exit_error;
}

// A decimal or 0x-prefixed hexadecimal 32-bit integer; a leading zero is still decimal.
std::optional<int32_t> parse_int(const std::string& s) {
    // The bounds are those of int32_t, so a value inside them passes the cast below unchanged. An
    // empty result means the text is no such integer, and the caller words the message.
    const auto v = orv::tools::parse_integer(s, INT32_MIN, INT32_MAX);
    if (!v) return std::nullopt;
    return static_cast<int32_t>(*v);
}

// A name for messages: the user's text (UTF-8) with control bytes escaped.
std::string shown(const std::string& text) { return printable(text); }

// Loads the plug-in after a look at what the file is: one that is no DLL at all (a recording
// given in its place, say) is named for what it is, not by the loader's "Bad EXE format".
// `files` are the command's other words, for telling a swap.
std::optional<PluginLibrary> load_plugin(const std::string& path, const std::vector<std::string>& files = {}) {
    // The check comes before the loader sees the file, and a reason found here ends the load.
    // `swapped` only decides whether a hint is added to the message; it never changes the outcome.
    if (const auto what = not_a_plugin_dll(path)) {
        bool swapped = orv::is_eh4_file_name(std::span<const char>(path.data(), path.size()));
        for (const std::string& f : files) {
            // A name shorter than four characters is compared whole, because size() - 4 would wrap
            // round to a huge unsigned offset and substr would throw. For "orvane.dll" the tail is
            // ".dll", which marks the words as swapped.
            const std::string tail = f.size() >= 4 ? f.substr(f.size() - 4) : f;
            if (tail == ".dll" || tail == ".DLL" || tail == ".Dll") swapped = true;
        }
        // The hint about a swap is given only with the reason that begins "is not a DLL". With
        // another reason the words may well stand in the right order, so the reason goes out
        // alone. The test depends on the exact wording not_a_plugin_dll returns.
        const bool no_program = what->starts_with("is not a DLL");
        report(shown(path) + " " + *what +
               (swapped && no_program
                    ? " (did you swap the plug-in and the file? the plug-in comes first: orv-host COMMAND PLUGIN FILE...)"
                    : ""));
        return std::nullopt;
    }
    std::string error;
    auto plugin = PluginLibrary::open(path, error);
    if (!plugin) report(shown(path) + ": the DLL does not load: " + error);
    return plugin;
}

// Keeps the low 32 bits of the address. That is the whole address only in a process with 4-byte
// pointers, which the import request relies on, as it carries each address in a 4-byte word.
uint32_t address_word(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Returns either a literal or `buffer` itself, so the result lives no longer than the caller's
// buffer, and two addresses in one printf need two buffers. The text takes 10 characters and a
// zero byte, which fits the 16.
const char* address_text(const void* p, char (&buffer)[16]) {
    if (p == nullptr) return "missing";
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(address_word(p)));
    return buffer;
}

// The address comes out of the plug-in's record, so it is read through read_host_string and not
// handed to printf directly. An address that cannot be read is printed as a number, and a text
// without a zero byte within `max_bytes` is printed as far as it was read and marked.
void print_text_field(const char* label, uint32_t address, size_t max_bytes) {
    bool terminated = false;
    const auto text = read_host_string(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), max_bytes,
                                       terminated);
    if (!text) {
        std::printf("%-10s (unreadable address 0x%08X)\n", label, static_cast<unsigned>(address));
        return;
    }
    std::printf("%-10s \"%s\"%s\n", label, shown(*text).c_str(), terminated ? "" : " (no zero byte)");
}

// Prints everything it can find out before it settles the status: the export table first, then the
// record of ORV_GetInfo. `missing` and `mismatched` collect the faulty exports on the way, and
// only the end of the function turns them into an exit code.
int run_info(const std::vector<std::string>& args) {
    if (args.empty()) return usage_error("info: missing PLUGIN", "info");
    if (args.size() > 1) return usage_error("info: unexpected argument '" + args[1] + "'", "info");
    const std::string& path = args[0];
    auto plugin = load_plugin(path);
    if (!plugin) return exit_error;

    std::printf("plug-in    %s\n", shown(plugin->module_path()).c_str());
    const auto rows = plugin->lookup_exports();
    std::string missing;
    std::string mismatched;
    std::printf("exports\n  ordinal  name               by name     by ordinal  check\n");
    // The partner of row i is row i ^ 1, which flips the lowest bit: 0 and 1 point at each other,
    // as do 2 and 3. This holds only while lookup_exports gives an even number of rows with the
    // two names of a function side by side.
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        // Rows come in pairs: plain name, then the decorated name of the same function.
        const auto& partner = rows[i ^ 1];
        const char* check = "ok";
        // The checks run from the worst down, and a row gets the first that applies. A row that
        // lacks both its name and its ordinal is listed once, by name; "ordinal N" appears in the
        // list only where the name was found.
        if (r.by_name == nullptr || r.by_ordinal == nullptr) {
            check = "missing";
            if (r.by_name == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(r.expected.name);
            else missing += (missing.empty() ? "ordinal " : ", ordinal ") + std::to_string(r.expected.ordinal);
        } else if (r.by_name != r.by_ordinal) {
            check = "name and ordinal differ";
            mismatched += (mismatched.empty() ? "" : ", ") + std::string(r.expected.name);
        } else if (partner.by_name != nullptr && partner.by_name != r.by_name) {
            // Reached only when this row's own name and ordinal agree. A partner without a name is
            // passed over here, since its own row already says "missing". If both rows are
            // consistent in themselves but lead to different functions, both names go into the
            // list.
            check = "plain and decorated names differ";
            mismatched += (mismatched.empty() ? "" : ", ") + std::string(r.expected.name);
        }
        char a[16];
        char b[16];
        std::printf("  %7d  %-17s  %-10s  %-10s  %s\n", r.expected.ordinal, r.expected.name, address_text(r.by_name, a),
                    address_text(r.by_ordinal, b), check);
    }

    const auto entry = plugin->entry_points();
    // Without this entry point the description is left out, and the status rests on the export
    // table alone.
    if (entry.get_info != nullptr) {
        // The record in a larger, patterned buffer: a write past 32 bytes shows in the guard.
        std::array<std::byte, 64> buffer;
        buffer.fill(std::byte{0xCC});
        const int32_t result = entry.get_info(buffer.data());
        const std::span<const std::byte> rec(buffer.data(), plugin_info::record_bytes);
        std::printf("description (ORV_GetInfo -> %d)\n", result);
        std::printf("%-10s %d\n", "size", get_int32(rec, plugin_info::size_offset));
        std::printf("%-10s %d\n", "info kind", get_int32(rec, plugin_info::info_kind_offset));
        // The labels are 4-byte address words in the record, not text, so each is followed to its
        // string. The plug-in must still be loaded at this point, which `plugin` in this scope
        // ensures.
        print_text_field("label1", static_cast<uint32_t>(get_int32(rec, plugin_info::label1_offset)), 256);
        print_text_field("label2", static_cast<uint32_t>(get_int32(rec, plugin_info::label2_offset)), 256);
        print_text_field("label3", static_cast<uint32_t>(get_int32(rec, plugin_info::label3_offset)), 256);
        std::printf("%-10s %lld\n", "code", static_cast<long long>(get_int64(rec, plugin_info::code_offset)));
        // The word goes through uint32_t before it is widened. A signed word with its top bit set,
        // such as 0x90000000, is negative and would otherwise be sign-extended where uintptr_t is
        // wider than 32 bits, giving another address.
        const auto filter_address = static_cast<uintptr_t>(static_cast<uint32_t>(get_int32(rec, plugin_info::filter_offset)));
        bool terminated = false;
        const auto filter = read_host_string(reinterpret_cast<const void*>(filter_address), 4096, terminated);
        if (!filter) {
            std::printf("%-10s (unreadable address 0x%08X)\n", "filter", static_cast<unsigned>(filter_address));
        } else {
            std::printf("%-10s \"%s\" (%zu characters%s)\n", "filter", printable(*filter).c_str(), filter->size(),
                        terminated ? "" : ", no zero byte");
            // Windows file-dialog form: description|pattern|description|pattern|...
            std::vector<std::string> parts;
            size_t start = 0;
            // Runs one step past the last character so that a final part with no bar after it is
            // still taken; the size test comes first and keeps that step from reading the string.
            // For "A|*.a|" the parts are "A" and "*.a": at i = 6 start is 6 too, so the closing
            // bar adds no empty part. An empty part between two bars is kept, so the pairs after
            // it stay aligned.
            for (size_t i = 0; i <= filter->size(); ++i) {
                if (i == filter->size() || (*filter)[i] == '|') {
                    if (i < filter->size() || i > start) parts.push_back(filter->substr(start, i - start));
                    start = i + 1;
                }
            }
            // Even indexes are descriptions and the next odd one is the pattern, so p = 0 prints
            // as filter 1 and p = 2 as filter 2. With an odd number of parts the last description
            // has no pattern, and the bound check prints "(missing)" in its place.
            for (size_t p = 0; p < parts.size(); p += 2) {
                std::printf("  filter %zu  description \"%s\"  pattern \"%s\"\n", p / 2 + 1,
                            printable(parts[p]).c_str(),
                            p + 1 < parts.size() ? printable(parts[p + 1]).c_str() : "(missing)");
            }
        }
        bool guard_intact = true;
        // Only the bytes behind the record are compared with the fill pattern; the record's own
        // bytes may hold anything.
        for (size_t i = plugin_info::record_bytes; i < buffer.size(); ++i)
            if (buffer[i] != std::byte{0xCC}) guard_intact = false;
        if (!guard_intact) report("warning: ORV_GetInfo wrote past the 32-byte record");
        // Both breaches are reported if both occurred. The protocol status is returned here only
        // when the export table was in order; otherwise control goes on to the export messages
        // below, which end in exit_error.
        if (!guard_intact || result != 0) {
            if (result != 0) report("warning: ORV_GetInfo returned " + std::to_string(result) + ", not 0");
            if (missing.empty() && mismatched.empty()) return exit_protocol;
        }
    }
    if (!missing.empty()) {
        report(shown(path) + ": missing export " + missing);
        return exit_error;
    }
    if (!mismatched.empty()) {
        report(shown(path) + ": exports lead to different functions: " + mismatched);
        return exit_error;
    }
    return exit_ok;
}

// Checks one entry point a command is about to call. Each command asks only for those it uses, so
// probe works with a plug-in that lacks ORV_Import, while info reports on the whole table.
bool require_export(const void* fn, const char* name, const std::string& path) {
    if (fn != nullptr) return true;
    report(shown(path) + ": missing export " + name);
    return false;
}

std::string code_page_problem(const Argument& a) {
    return shown(a.utf8) + ": " + unrepresentable_reason();
}

// The words of a command line that name files, with their wildcards expanded (in `base`, the
// import's prefix).
std::vector<std::string> file_words(std::span<const std::string> words, const std::string& base = {}) {
    // The names come back without `base`: run_import puts the prefix before each of them itself,
    // and hands the plug-in the prefix and the bare names separately.
    return orv::tools::expand_wildcards(words, base);
}

// Calls ORV_Probe once per file without binding any services first. The status starts at 0 and
// only rises: to 2 for a file not accepted, and to 3 for a breach of the protocol.
int run_probe(const std::vector<std::string>& args) {
    if (args.empty()) return usage_error("probe: missing PLUGIN", "probe");
    if (args.size() < 2) return usage_error("probe: missing FILE", "probe");
    const std::string& path = args[0];
    // "--" before the files: each word after it is a file, even one that reads like help.
    const size_t first = args.size() > 2 && args[1] == "--" ? 2 : 1;
    const std::vector<std::string> files = file_words(std::span(args).subspan(first));
    auto plugin = load_plugin(path, files);
    if (!plugin) return exit_error;
    const auto entry = plugin->entry_points();
    if (!require_export(reinterpret_cast<const void*>(entry.probe), "ORV_Probe", path)) return exit_error;

    int status = exit_ok;
    bool any_accepted = false;
    for (const std::string& file : files) {
        const Argument a = host_argument(file);
        // The outputs are filled afresh for each file with a pattern, so that after a refusal the
        // host can tell whether the plug-in wrote to them. The label's pattern holds no zero byte,
        // so a zero found in it later must have been written.
        constexpr int32_t untouched = 0x5A5A5A5A;
        char label[64];
        std::memset(label, 0x5A, sizeof label);
        int32_t time = untouched;
        int32_t kind = untouched;
        const int32_t result = entry.probe(a.host.c_str(), label, static_cast<int32_t>(sizeof label), &time, &kind);
        if (result == 1) {
            any_accepted = true;
            // The zero byte is looked for within the 64 bytes first, because building a string
            // straight from `label` would read past the array if the plug-in left it unterminated.
            const void* zero = std::memchr(label, 0, sizeof label);
            const std::string label_text =
                zero ? std::string(label, static_cast<size_t>(static_cast<const char*>(zero) - label)) : "(no zero byte)";
            // ORV_Probe accepts folders too, so the host looks at the path itself to add the
            // remark. It uses the user's UTF-8 text, not the code-page form given to the plug-in.
            const bool folder = orv::tools::path_info(file).kind == orv::tools::PathKind::folder;
            std::printf("accepted      %s  time %s (%d)  label %s  kind %d%s\n", shown(file).c_str(),
                        iso_utc(time).c_str(), time, shown(utf8_from_ansi(label_text)).c_str(), kind,
                        folder ? "  (a folder: the import skips it)" : "");
        } else {
            std::printf("not accepted  %s\n", shown(file).c_str());
            if (!a.representable) {
                report(code_page_problem(a));
            } else if (const auto problem = orv::tools::detail::plugin_path_problem(file)) {
                // The path alone, as the verdict holds it against the plug-in: the probe is a
                // quick look, and the file is not opened and scanned for this one line.
                report(shown(file) + ": " + *problem);
            }
            // Only a status of 0 is raised here, so a breach found with an earlier file keeps its
            // 3.
            if (status == exit_ok) status = exit_some_files;
            const bool touched = time != untouched || kind != untouched ||
                                 std::memchr(label, 0, sizeof label) != nullptr || label[0] != 0x5A;
            // A refusal must be a plain 0 with the outputs left alone. This branch also takes
            // results other than 0 and 1, so a return of 2, say, counts as not accepted and as a
            // breach.
            if (result != 0 || touched) {
                report("warning: ORV_Probe returned " + std::to_string(result) +
                       (touched ? " and wrote its outputs" : "") + " for " + shown(file));
                status = exit_protocol;
            }
        }
    }
    // The probe is the host's quick look before an import; say what it looked at.
    if (any_accepted)
        std::printf("(the probe checks only that the path exists and has a usable last-write time, not whether it\n"
                    "is a file, its name or its content: 'orv-host import PLUGIN FILE' or 'eh4 info FILE' tells\n"
                    "whether it imports)\n");
    return status;
}

// Works in a fixed order: parse the words, load the plug-in, bind the services with ORV_Init,
// build the request, run the batch, shut down, finish the session and only then count. Everything
// that can be refused from the command line or the exports is settled before the plug-in is
// called.
int run_import(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    // Optional, because an empty prefix and none at all differ for the plug-in: `--prefix=` passes
    // the address of an empty string, while leaving the option out passes 0.
    std::optional<std::string> prefix;
    ImportOptions options;
    int32_t version = interface_version;
    int32_t service_count = service_slots;
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty word count as positional, as does everything after "--". Options
        // may stand before, between or after the positional words, since only the order of the
        // positional ones matters: the plug-in first, then the files.
        if (options_done || a.empty() || a[0] != '-' || a == "-") {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
        } else if (a == "--quiet" || a == "-q") {
            options.quiet = true;
        } else if (const std::string name = a.substr(0, a.find('='));
                   name == "--prefix" || name == "--out" || name == "--interface-version" ||
                   name == "--service-count") {
            // "--name value" or "--name=value".
            std::string v;
            // `name` is shorter than the word only if there was a '='. "--out=C:\x" has the name
            // "--out" and the value from index 6, "C:\x". Otherwise the next word is the value
            // whatever it looks like, even with a leading dash, and ++i keeps the loop from
            // reading it again.
            if (name.size() < a.size()) {
                v = a.substr(name.size() + 1);
            } else {
                if (i + 1 >= args.size()) return usage_error("import: " + a + " needs a value", "import");
                v = args[++i];
            }
            if (name == "--prefix") {
                prefix = v;
            } else if (name == "--out") {
                if (v.empty()) return usage_error("import: --out needs a folder", "import");
                options.out_dir = v;
            } else {
                const auto n = parse_int(v);
                if (!n) return usage_error("import: " + name + " needs an integer, not '" + v + "'", "import");
                // The version is passed on unchecked, since trying odd versions is the option's
                // purpose. The count is limited to 64 because the service array is later enlarged
                // to it.
                if (name == "--interface-version") version = *n;
                else if (*n < 0 || *n > 64) return usage_error("import: --service-count must be 0 .. 64", "import");
                else service_count = *n;
            }
        } else {
            return usage_error("import: unknown option '" + a + "'", "import");
        }
    }
    if (positional.empty()) return usage_error("import: missing PLUGIN", "import");
    if (positional.size() < 2) return usage_error("import: missing FILE", "import");
    const std::string& path = positional[0];
    // Expanded before the plug-in is loaded, as load_plugin wants the names for its hint about
    // swapped words. From here on the batch and its totals are counted in expanded names.
    const std::vector<std::string> files =
        file_words(std::span(positional).subspan(1), prefix ? *prefix : std::string());

    auto plugin = load_plugin(path, files);
    if (!plugin) return exit_error;
    const auto entry = plugin->entry_points();
    if (!require_export(reinterpret_cast<const void*>(entry.init), "ORV_Init", path) ||
        !require_export(reinterpret_cast<const void*>(entry.import), "ORV_Import", path) ||
        !require_export(reinterpret_cast<const void*>(entry.shutdown), "ORV_Shutdown", path))
        return exit_error;
    // Plain joining, the same way the plug-in forms its paths: "C:\data\" and "Y0001.123" give
    // "C:\data\Y0001.123", while "C:\data" would give "C:\dataY0001.123". The session needs these
    // full paths to keep --out from writing over an input.
    for (const auto& f : files) options.inputs.push_back((prefix ? *prefix : std::string()) + f);
    // The folder itself is made at the first item, so that a batch with nothing to convert
    // leaves none behind; a file in its place is said before the import.
    if (!options.out_dir.empty()) {
        if (const auto problem = orv::tools::item_folder_problem(options.out_dir)) {
            report("--out: " + shown(options.out_dir) + " " + *problem);
            return exit_error;
        }
    }
    if (prefix) options.prefix = host_argument(*prefix);
    for (const auto& f : files) {
        options.files.push_back(host_argument(f));
        // The name is reported but stays in the batch, so the file count, the names handed over
        // and the totals keep matching the command line.
        if (!options.files.back().representable) report(code_page_problem(options.files.back()));
    }

    // The session takes its own copy of the options. The request below points into the strings of
    // the local `options`, so both have to stay alive until the import is over. The session also
    // has to exist before the services can be called, as they carry no context word and reach it
    // through `active`.
    ImportSession session(options, stdout, stderr);
    const auto table = ImportSession::service_table();
    std::vector<ServiceSlot> services(table.begin(), table.end());
    // A larger count is padded with null slots, so a plug-in that reads as many slots as it was
    // told stays inside the array: 25 gives the 19 real ones and 6 nulls. With a smaller count the
    // array keeps its 19 slots and only the number passed to ORV_Init changes.
    if (service_count > service_slots) services.resize(static_cast<size_t>(service_count), nullptr);
    const int32_t bound = entry.init(version, services.data(), service_count);
    if (bound != 0) {
        report(shown(path) + ": ORV_Init refused the binding (interface version " + std::to_string(version) + ", " +
               std::to_string(service_count) + " services): " + std::to_string(bound));
        return exit_error;
    }

    // The request: 4-byte words holding this process's own addresses, valid for the call.
    std::vector<uint32_t> name_words;
    name_words.reserve(options.files.size());
    // Each word is the address of a string's characters inside options.files. Adding to or moving
    // that vector after this point could leave the words pointing at freed or moved text.
    for (const Argument& f : options.files) name_words.push_back(address_word(f.host.c_str()));
    int32_t message_flag = -1;
    // A pattern put in `end_result` beforehand, so that finish() can tell a result the plug-in
    // stored from a place it never wrote to.
    constexpr int32_t sentinel = static_cast<int32_t>(0xA5A5A5A5u);
    int32_t end_result = sentinel;
    // Zero-filled, so a byte of the record that none of the writes below covers goes to the
    // plug-in as 0.
    std::array<std::byte, import_request::record_bytes> request{};
    const std::span<std::byte> rec(request);
    put_int32(rec, import_request::path_prefix_offset,
              static_cast<int32_t>(prefix ? address_word(options.prefix.host.c_str()) : 0));
    put_int32(rec, import_request::file_count_offset, static_cast<int32_t>(files.size()));
    put_int32(rec, import_request::file_names_offset, static_cast<int32_t>(address_word(name_words.data())));
    put_int32(rec, import_request::message_enable_offset, static_cast<int32_t>(address_word(&message_flag)));
    put_int32(rec, import_request::progress_callback_offset,
              static_cast<int32_t>(address_word(reinterpret_cast<const void*>(ImportSession::progress_callback()))));
    put_int32(rec, import_request::progress_context_offset, static_cast<int32_t>(ImportSession::context_word));
    put_int32(rec, import_request::end_result_out_offset, static_cast<int32_t>(address_word(&end_result)));

    // The whole batch runs inside this call: the service slots and the progress callback come back
    // into `session` before it returns. The request, name_words, message_flag and end_result are
    // all passed by address and must outlive it.
    const int32_t result = entry.import(request.data());
    std::fflush(stdout);
    if (result != 0) report("warning: ORV_Import returned " + std::to_string(result) + ", not 0");
    entry.shutdown();
    // Closes the last item, which may still add a warning or an output failure. The counts and
    // flags are therefore read only after this call.
    session.finish(end_result, sentinel);
    if (session.interrupted()) report("warning: the batch was interrupted, though this host never asks to stop");

    if (const int32_t removed = session.removed_earlier(); removed > 0 && !options.quiet)
        std::printf("removed %d item file%s of an earlier run from %s\n", removed, removed == 1 ? "" : "s",
                    shown(options.out_dir).c_str());
    const auto total = static_cast<int32_t>(files.size());
    std::printf("imported %d of %d files, %d items\n", session.converted(), total, session.items());
    std::fflush(stdout);
    // The order of these tests sets the exit code: an output error wins over a breach of the
    // protocol, and a breach over skipped files. On either early return the closing lines about
    // files not converted or imported in part are not printed.
    if (session.output_failed()) return exit_error;
    if (session.warnings() > 0 || result != 0 || session.interrupted()) return exit_protocol;
    if (session.converted() < total) {
        std::string names;
        // The skipped names are in the host's code page, so text_of turns them back into what the
        // user typed. With 3 of 5 files converted the line reads "2 of 5 files not converted"
        // followed by the names; if none were recorded, the colon is left out as well.
        for (const auto& n : session.skipped()) names += (names.empty() ? "" : ", ") + shown(session.text_of(n));
        report(std::to_string(total - session.converted()) + " of " + std::to_string(total) + " files not converted" +
               (names.empty() ? "" : ": ") + names);
    }
    if (session.incomplete() > 0)
        report(std::to_string(session.incomplete()) + " of " + std::to_string(total) + " files imported only in part");
    // A file imported only in part is among the converted ones, so it has to be tested separately:
    // a batch can convert 5 of 5 and still end with 2.
    return session.converted() < total || session.incomplete() > 0 ? exit_some_files : exit_ok;
}

int run(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fputs(program_help, stderr);
        return exit_error;
    }
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // A null here also means the command is unknown, which the test further down relies on. A new
    // command needs an entry here, one in the topic choice under "help" and a branch at the end,
    // where whatever is neither info nor probe runs as import.
    const char* help = command == "info" ? info_help : command == "probe" ? probe_help
                     : command == "import" ? import_help : nullptr;
    if (orv::tools::is_help_word(command)) {
        std::fputs(program_help, stdout);
        return exit_ok;
    }
    if (command == "--version") {
        std::printf("%s\n", orv::tools::version_line("orv-host").c_str());
        return exit_ok;
    }
    if (command == "help") {
        if (rest.empty()) {
            std::fputs(program_help, stdout);
            return exit_ok;
        }
        const std::string& topic = rest[0];
        const char* text = topic == "info" ? info_help : topic == "probe" ? probe_help
                         : topic == "import" ? import_help : nullptr;
        if (text == nullptr) return usage_error("help: unknown command '" + topic + "'", nullptr);
        std::fputs(text, stdout);
        return exit_ok;
    }
    if (help == nullptr) return usage_error("unknown command '" + command + "'", nullptr);
    // --help, -h or /? anywhere before "--" (no Windows name holds a ?).
    for (const auto& a : rest) {
        // This scan knows nothing of options that take a value, so in "--out --help" the second
        // word still brings up the help and nothing is imported. A file named like a help word has
        // to stand after "--".
        if (a == "--") break;
        if (orv::tools::is_help_word(a)) {
            std::fputs(help, stdout);
            return exit_ok;
        }
    }
    if (command == "info") return run_info(rest);
    if (command == "probe") return run_probe(rest);
    return run_import(rest);
}

} // namespace

int main(int argc, char** argv) {
    orv::tools::use_utf8_console();
    // Messages go out as they are written, also to a file (Windows' C runtime buffers stderr
    // there), so that with 2>&1 they stand where they belong among the output.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // A stopped import leaves no half-written item file; one a killed run left is removed and said.
    orv::tools::remove_temporaries_when_stopped("orv-host");
    // Notices from the tools library go through the same function as this program's own messages,
    // so they too carry the "orv-host:" prefix and come after the stdout text printed so far.
    orv::tools::set_output_notice(report);
    try {
        // The words as typed, from the UTF-16 command line (tools/lib/command_line.h).
        const int status = run(orv::tools::program_arguments(argc, argv));
        std::fflush(stdout);
        // A stop request overrides the status of the command, even when the command itself ended
        // normally.
        return orv::tools::stop_requested() ? orv::tools::stopped_status : status;
    } catch (const std::exception& e) {
        // An exception from any command ends here as one line on stderr and status 1, instead of
        // terminating the process without a message.
        report(e.what());
    } catch (...) {
        report("unexpected failure");
    }
    return exit_error;
}
