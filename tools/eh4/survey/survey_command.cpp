// eh4 survey: gathers the files of the given paths and folders, checks each as the import
// would, and prints the campaign as a table, JSON or CSV, with an optional HTML page.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "common/file_name.h"
#include "tools/eh4/calibration_options.h"
#include "tools/eh4/cli.h"
#include "tools/eh4/commands.h"
#include "tools/eh4/input_files.h"
#include "tools/eh4/survey/survey.h"
#include "tools/eh4/tf/tf_report.h"
#include "tools/lib/file_access.h"
#include "tools/lib/native_path.h"
#include "tools/lib/path_text.h"
#include "tools/lib/output_file.h"
#include "tools/lib/progress.h"
#include "tools/mth5/coil_table.h"
#include "tools/tf/estimator.h"

namespace orv::eh4_tool {
namespace {

constexpr std::string_view command = "survey";

constexpr const char* help_text =
    "usage: eh4 survey PATH... [--recursive] [--json | --csv [--bom]] [--html OUT.html [--force]\n"
    "                  [--coil FILE | --coil-hx FILE --coil-hy FILE]]\n"
    "\n"
    "Checks every file given, and every file in each folder given, the way the import does, and\n"
    "prints one row per file, grouped by folder and in time order within each: the name (relative\n"
    "to the folder surveyed), size, start (the file's last-write time, also for a file that does\n"
    "not convert), end of the last block, span, channel count, blocks per band, the gains and\n"
    "dipole lengths of the first record, and the verdict, whose first word says what the import\n"
    "does with the file: clean; damaged (it converts, but the usable part ends early or blocks are\n"
    "passed over for their channel count: the share of the bytes and the seconds of recording\n"
    "lost, and any band emptied); or not converted, with the reason. Files whose name the import\n"
    "turns away (name refused) are listed apart. Warnings follow the verdict: samples at the\n"
    "int16 limits (-32768, 32767) per channel, and a last-write time that cannot be the\n"
    "recorder's: in the future; a recording overlapping another of its folder by more than a\n"
    "minute; one of files of a folder written within 10 s of each other though each lasts a\n"
    "minute or more (a copy in one go); or more than 30 days from the median file time of its\n"
    "folder (of three files or more). A file recorded today is no sign of a copy.\n"
    "\n"
    "Each folder is a site: its files are compared with each other only, for holes, overlaps,\n"
    "settings and file times. A campaign summary follows: blocks and recorded time per band,\n"
    "holes (gaps above 2 s) and overlaps between consecutive files of a folder, where the\n"
    "folders' usual channels, gains and dipoles differ (one line per folder), every setting that\n"
    "differs from its folder's most common value (marked *), the gains and dipoles that change\n"
    "inside a file (the import labels every block with the first record's), and the warnings.\n"
    "Long lists show their first 5 entries; --json lists every one. Every sample of the blocks\n"
    "sent is read once.\n"
    "\n"
    "  --recursive     also look into the folders inside each folder (without it, the survey\n"
    "                  says how many it left out)\n"
    "  --json          one JSON document instead of the table\n"
    "  --csv           one CSV row per file instead of the table (UTF-8; the gains as E(20,1)\n"
    "                  and H(2,1), which a spreadsheet keeps as text)\n"
    "  --bom           begin the CSV with a UTF-8 byte-order mark, by which Excel reads names\n"
    "                  such as Sud-Hang with their accents (default: no mark, for other programs)\n"
    "  --html OUT      also write a self-contained HTML page: summary, timeline, table, and\n"
    "                  a detail view per file, with a sketch of its samples for the first 200\n"
    "                  that convert. An existing OUT is replaced only with --force, and never\n"
    "                  when it is a file the survey reads (any file of a folder surveyed, but\n"
    "                  for a page of an earlier survey) or has a name the import takes for a\n"
    "                  recording.\n"
    "  --force         replace an existing OUT\n"
    "  --coil FILE     with --html: the coils' response table (as eh4 tf and eh4 mth5 read it;\n"
    "                  --coil-hx and --coil-hy for each): the page then shows each site's\n"
    "                  quick-look apparent resistivity and phase (eh4 tf's) under the timeline\n"
    "\n"
    "Progress is shown on stderr when it is a terminal.\n"
    "A path that does not exist is an error before anything is printed, and so is a survey that\n"
    "finds no recording (no file with a name the import takes).\n"
    "Exit codes: 0 every file clean, 1 bad command line, 2 some file not converted, a path that\n"
    "does not exist or gave no file, no recording at all, or a page that cannot be written;\n"
    "otherwise 3 some file damaged. Files whose names the import turns away are listed apart\n"
    "and leave the exit code alone, and so do warnings: a clipped file or a copied file time is\n"
    "reported, never counted as damage.\n";

const OptionSpec options[] = {{"recursive"}, {"json"}, {"csv"}, {"bom"}, {"html", true}, {"force"},
                              {"coil", true}, {"coil-hx", true}, {"coil-hy", true}};

// Whether the file `path` is a page the survey wrote: it begins as every such page does.
bool is_survey_page(const std::string& path) {
    std::ifstream in(path_from_text(path), std::ios::binary);
    std::string start(survey_page_opening.size(), '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    return in.gcount() == static_cast<std::streamsize>(start.size()) && start == survey_page_opening;
}

// CSV rows end in CR LF whatever the platform; Windows' text mode would make that CR CR LF.
void write_bytes_unchanged_to_stdout() noexcept {
#ifdef _WIN32
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

// The folder or file `arg` names, in full, as the title shows it (UTF-8).
std::string full_name(const std::string& arg) { return full_path_text(arg); }

// What the survey is of: the one path given in full, else the paths as given.
std::string place_of(const std::vector<std::string>& args) {
    if (args.size() == 1) return full_name(args.front());
    std::string text;
    constexpr size_t named = 3;
    for (size_t i = 0; i < args.size() && i < named; ++i) text += (i == 0 ? "" : ", ") + args[i];
    if (args.size() > named) text += " and " + std::to_string(args.size() - named) + " more";
    return text;
}

// The last part of a full name: "site 3" of "D:\MT 2024\site 3".
std::string last_part(const std::string& full) {
    const size_t cut = tools::last_separator(full);
    return cut == std::string::npos || cut + 1 == full.size() ? full : full.substr(cut + 1);
}

// `found`, a file gather_folder found in `folder`, relative to it.
std::string relative_name(const std::string& found, const std::string& folder) {
    if (!found.starts_with(folder) || found.size() == folder.size()) return found;
    std::string rest = found.substr(folder.size());
    while (!rest.empty() && tools::is_path_separator(rest.front())) rest.erase(0, 1);
    return rest.empty() ? found : rest;
}

// The files whose sketch the page draws: the first page_sketches that convert in the order of
// the listing. Every other sketch is let go as soon as it is known not to be one of them, so
// that a campaign of any size keeps at most that many.
class SketchKeeper {
public:
    explicit SketchKeeper(std::vector<SurveyFile>& files)
        : files_(files), kept_([this](size_t a, size_t b) { return listed_before(files_[a], files_[b]); }) {}
    void consider(size_t i) {
        if (files_[i].sketch.empty()) return;
        kept_.insert(i);
        if (kept_.size() <= page_sketches) return;
        const auto last = std::prev(kept_.end());
        files_[*last].sketch = {};
        kept_.erase(last);
    }

private:
    std::vector<SurveyFile>& files_;
    std::multiset<size_t, std::function<bool(size_t, size_t)>> kept_;
};

} // namespace

int run_survey(std::span<char* const> args) {
    ParsedArgs parsed;
    if (const auto done = parse_command(command, args, options, help_text, parsed)) return *done;
    if (parsed.positional.empty()) return usage_error(command, "missing PATH (a file or a folder)");
    if (parsed.has("json") && parsed.has("csv")) return usage_error(command, "--json and --csv exclude each other");
    if (parsed.has("bom") && !parsed.has("csv")) return usage_error(command, "--bom goes with --csv");
    const std::string* html = parsed.value("html");
    if (html && html->empty()) return usage_error(command, "--html needs a file name");
    if (!html && parsed.has("force")) return usage_error(command, "--force goes with --html");
    // The quick-look curves: with both coils' tables, for the page.
    const bool any_coil = parsed.has("coil") || parsed.has("coil-hx") || parsed.has("coil-hy");
    if (any_coil && !html) return usage_error(command, "--coil goes with --html");
    if (const auto done = check_coil_pair(command, parsed)) return *done;
    mth5::CoilTable coil_hx, coil_hy;
    tf::TfOptions curve_options;
    if (const auto done = read_coil_options(command, parsed, coil_hx, coil_hy, curve_options.calibration)) return *done;

    Survey survey;
    survey.time = now_unix_seconds();
    survey.place = place_of(parsed.positional);
    if (parsed.positional.size() == 1) survey.top_name = last_part(survey.place);
    std::vector<std::string> paths, shown;
    // A path that does not exist is a mistyped name: said before any work, with nothing printed.
    for (const std::string& arg : parsed.positional)
        if (!path_info(arg).name_exists) return file_error(command, arg, "no such file or folder");
    // Files named on the command line first, then those found in folders.
    for (const std::string& arg : parsed.positional) {
        if (path_info(arg).kind == PathKind::folder) continue;
        paths.push_back(arg);
        shown.push_back(arg);
    }
    const size_t named = paths.size();
    // The files of a folder surveyed alone are named relative to it; of several, as found.
    const bool one_folder = parsed.positional.size() == 1;
    for (const std::string& arg : parsed.positional) {
        if (path_info(arg).kind != PathKind::folder) continue;
        const size_t before = paths.size();
        gather_folder(arg, parsed.has("recursive"), paths, survey.notes, &survey.subfolders_skipped);
        for (size_t i = before; i < paths.size(); ++i) shown.push_back(one_folder ? relative_name(paths[i], arg) : paths[i]);
    }
    // Without a single file the import takes by name there is no campaign to show: say why
    // (a folder with no files, or only other files), and no table.
    if (std::none_of(paths.begin(), paths.end(), [](const std::string& p) {
            return is_eh4_file_name(std::span<const char>(p.data(), p.size()));
        })) {
        for (const std::string& note : survey.notes) print_error(command, note);
        if (!paths.empty() || survey.notes.empty()) {
            std::string which = paths.empty() ? "" : ": " + plural(paths.size(), "file", "files") + ", none with a name the "
                                                     "import takes (Y or y, anything, a dot, digits: Y0001.123)";
            print_error(command, printable(survey.place) + ": no recordings" + which);
        }
        return exit_bad_file;
    }

    // A page written into a surveyed folder by an earlier run is not part of the campaign (a
    // name the import takes for a recording is no such page: it stays an input), and is known
    // by its first bytes: any other file of the folder is the user's, and is never written over.
    std::set<std::string> seen;
    if (html && !is_eh4_file_name(std::span<const char>(html->data(), html->size())) && is_survey_page(*html)) {
        for (size_t i = named; i < paths.size(); ++i)
            if (same_file(*html, paths[i])) seen.insert(paths[i]);
    }
    ReadFiles reads(std::span<const std::string>(paths).first(named));
    for (size_t i = named; i < paths.size(); ++i)
        if (!seen.contains(paths[i])) reads.add(paths[i], "a file of the folder it surveys");
    for (const auto& [option, what] : {std::pair<const char*, const char*>{"coil", "the --coil table"},
                                       {"coil-hx", "the --coil-hx table"},
                                       {"coil-hy", "the --coil-hy table"}})
        if (const std::string* file = parsed.value(option)) reads.add(*file, what);
    // The page's target is refused before any file is read, not after the work.
    const OutputRules page_rules{&reads, parsed.has("force"), false};
    if (html) {
        if (const auto refusal = output_refusal(*html, page_rules)) return file_error(command, *html, *refusal);
    }
    std::map<std::string, std::unique_ptr<tf::TfEstimator>> estimators; // per folder
    {
        SampleReading reading;
        reading.sketch = html != nullptr;
        if (any_coil)
            reading.also = [&](const std::string& folder, const BlockEntry& block, std::span<const int16_t> samples) {
                auto& e = estimators[folder];
                if (!e) e = std::make_unique<tf::TfEstimator>(curve_options);
                e->add_block(block, samples);
            };
        SketchKeeper sketches(survey.files);
        tools::ProgressLine progress(command, paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            if (seen.insert(paths[i]).second) {
                survey.files.push_back(survey_file(paths[i], shown[i], reading));
                sketches.consider(survey.files.size() - 1);
            }
            progress.step(i + 1);
        }
    }
    summarize(survey);
    for (const FolderGroup& g : survey.folders) {
        const auto found = estimators.find(g.folder);
        if (found == estimators.end()) continue;
        const std::string site = g.folder.empty() ? survey.top_name : g.folder;
        survey.curves.emplace_back(site, tf_svg(found->second->estimate(), site, 440));
    }

    if (html) {
        const std::string text = survey_html(survey);
        if (const auto problem = write_whole_file(*html, page_rules, text)) return file_error(command, *html, *problem);
    }

    const std::string out = parsed.has("json") ? survey_json(survey) : parsed.has("csv") ? survey_csv(survey)
                                                                                         : survey_text(survey);
    if (parsed.has("csv")) write_bytes_unchanged_to_stdout();
    if (parsed.has("bom")) std::fputs("\xEF\xBB\xBF", stdout);
    std::fputs(out.c_str(), stdout);
    if (std::fflush(stdout) != 0) {
        print_error(command, "cannot write the output");
        return exit_bad_file;
    }
    for (const std::string& note : survey.notes) print_error(command, note);
    int status = survey.notes.empty() ? exit_ok : exit_bad_file;
    // A name outside the rule is not a damaged recording: a notes file beside the data must not
    // make a clean campaign look broken. Warnings (clipping, copied file times) leave it alone.
    for (const SurveyFile& f : survey.files)
        if (f.kind() != VerdictKind::name_refused) status = worse_status(status, status_of(f.verdict));
    return status;
}

} // namespace orv::eh4_tool
