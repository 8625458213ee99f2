// eh4 tf: a quick-look magnetotelluric transfer function of one site from its EH4 recordings:
// apparent resistivity and phase per band (sample rate) from the blocks the import sends,
// estimated by the tools' estimator (tools/tf), printed as text, JSON or CSV and drawn as SVG.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "tools/eh4/calibration_options.h"
#include "tools/eh4/cli.h"
#include "tools/eh4/commands.h"
#include "tools/eh4/input_files.h"
#include "tools/eh4/tf/tf_report.h"
#include "tools/lib/native_path.h"
#include "tools/lib/output_file.h"
#include "tools/lib/recording.h"
#include "tools/mth5/coil_table.h"
#include "tools/tf/estimator.h"

namespace orv::eh4_tool {
namespace {

constexpr std::string_view command = "tf";

constexpr const char* help_text =
    "usage: eh4 tf PATH... [--coil FILE | --coil-hx FILE --coil-hy FILE] [--scale MV]\n"
    "              [--json | --csv] [-o PLOT.svg [--force]]\n"
    "\n"
    "Estimates the site's impedance from the EH4 files given (folders: the files in them), each\n"
    "band (sample rate) on its own, from the blocks the import sends, and prints per period the\n"
    "apparent resistivity rho_a = 0.2 T |Z|^2 and phase of Zxy and Zyx with their error bars\n"
    "(one deviation), the coherences and the windows used. Zxy = Ex / Hy, Zyx = Ey / Hx, time as\n"
    "exp(+i omega t); phi_yx is the phase of -Zyx, so both lie near 45 degrees over a uniform\n"
    "earth. Counts become mV/km and nT by the MTH5 export's chain: dipole, gain pair, converter\n"
    "scale, coil table.\n"
    "\n"
    "Windows of 128 samples at the band's rate and at rates decimated by 4, five periods per\n"
    "decade; least squares, windows of coherence under 0.5 rejected, then a Huber M-estimate;\n"
    "jackknife error bars. A period with fewer than 10 windows or a coherence under 0.5 is marked\n"
    "as such; windows holding a clipped sample are left out and counted.\n"
    "\n"
    "  --coil FILE        coil response table for Hx and Hy: lines of frequency (Hz), amplitude\n"
    "                     (mV/nT), phase (degrees), as eh4 mth5 reads them; --coil-hx and\n"
    "                     --coil-hy for each. Without them H stays in mV at the coil's output and\n"
    "                     rho_a is not physical\n"
    "  --scale MV         millivolts at the converter input per count (default 0.30517578125)\n"
    "  --json, --csv      the estimate for machines instead of the text\n"
    "  -o, --output PLOT  also draw rho_a and phase against period as SVG to PLOT\n"
    "  --width PX         width of the drawing, 400 .. 4000 (default 900)\n"
    "  --force            replace an existing PLOT (never a file read: an input or a coil\n"
    "                     table; nor a file named like a recording)\n"
    "  --recursive        the files of folders inside the folders given too\n"
    "\n"
    "Exit codes: 0 every file clean; 1 bad command line; 2 a file the import skips (the others\n"
    "are used) or no file to estimate from; 3 a damaged file (its blocks sent are used). Files\n"
    "whose names the import turns away (a coil table beside the recordings) are listed apart\n"
    "and leave the exit code alone.\n";

const OptionSpec options[] = {{"coil", true},  {"coil-hx", true}, {"coil-hy", true}, {"scale", true},
                              {"json", false}, {"csv", false},    {"output", true, 'o'}, {"width", true},
                              {"force", false}, {"recursive", false}};

} // namespace

int run_tf(std::span<char* const> args) {
    ParsedArgs parsed;
    if (const auto done = parse_command(command, args, options, help_text, parsed)) return *done;
    if (parsed.positional.empty()) return usage_error(command, "missing PATH (a file or a folder)");
    if (parsed.has("json") && parsed.has("csv")) return usage_error(command, "--json and --csv exclude one another");
    tf::TfOptions o;
    if (const auto done = read_scale_option(command, parsed, o.calibration)) return *done;
    if (const auto done = check_coil_pair(command, parsed)) return *done;
    mth5::CoilTable coil_hx, coil_hy;
    if (const auto done = read_coil_options(command, parsed, coil_hx, coil_hy, o.calibration)) return *done;
    int64_t width = 900;
    if (const std::string* text = parsed.value("width")) {
        const auto w = parse_integer(*text, 400, 4000);
        if (!w) return usage_error(command, "bad value for --width: '" + *text + "' (expected 400 .. 4000)");
        width = *w;
    }

    std::vector<std::string> inputs, notes;
    for (const std::string& arg : parsed.positional) {
        const PathInfo info = path_info(arg);
        if (info.kind == PathKind::folder) continue;
        if (info.name_exists) inputs.push_back(arg);
        else notes.push_back(arg + ": no such file or folder");
    }
    for (const std::string& arg : parsed.positional)
        if (path_info(arg).kind == PathKind::folder) gather_folder(arg, parsed.has("recursive"), inputs, notes);
    const std::string* output = parsed.value("output");
    if (output != nullptr && output->empty()) return usage_error(command, "missing PLOT after -o");
    if (output != nullptr && *output == "-")
        return usage_error(command, "-o - : the plot goes to a file (standard output has the estimate; ./- names a file '-')");
    // The plot: never a file the command reads (an input, a coil table) or a name the import
    // takes for a recording, and an existing file only with --force; refused before any file is read.
    ReadFiles reads(inputs);
    for (const auto& [option, what] : {std::pair<const char*, const char*>{"coil", "the --coil table"},
                                       {"coil-hx", "the --coil-hx table"},
                                       {"coil-hy", "the --coil-hy table"}})
        if (const std::string* file = parsed.value(option)) reads.add(*file, what);
    const OutputRules rules{&reads, parsed.has("force"), false};
    if (output != nullptr)
        if (const auto refusal = output_refusal(*output, rules)) return file_error(command, *output, *refusal);

    int status = exit_ok;
    for (const std::string& note : notes) {
        print_error(command, printable(note));
        status = exit_bad_file;
    }
    tf::TfEstimator estimator(o);
    TfSource source;
    source.physical = o.calibration.coil_hx != nullptr && o.calibration.coil_hy != nullptr;
    source.mv_per_count = o.calibration.mv_per_count;
    std::vector<std::byte> window;
    std::vector<std::string> refused; // names the import turns away: listed apart, the status left alone
    for (const std::string& path : inputs) {
        Recording r;
        const FileVerdict v = judge_file(path, r);
        if (v.kind == VerdictKind::name_refused) {
            refused.push_back(path);
            continue;
        }
        status = worse_status(status, status_of(v));
        if (!v.content_converts()) {
            print_error(command, printable(path) + ": " + verdict_text(v) + "; left out");
            continue;
        }
        if (v.kind == VerdictKind::damaged) source.notes.push_back(path + ": " + verdict_text(v) + "; its blocks sent are used");
        if (const auto problem = tf::add_recording(r, window, estimator)) {
            print_error(command, printable(path) + ": " + *problem);
            status = worse_status(status, exit_bad_file);
        }
        source.files.push_back(path);
        source.verdicts_json.push_back(verdict_json(v));
    }
    if (!refused.empty()) {
        std::string note = "not taken by name (" + std::to_string(refused.size()) + "): the import turns these away before opening them:";
        for (size_t i = 0; i < refused.size(); ++i) note += (i == 0 ? " " : ", ") + refused[i];
        source.notes.push_back(note);
    }
    if (source.files.empty()) {
        for (const std::string& note : source.notes) print_error(command, printable(note));
        print_error(command, "no file to estimate from");
        return worse_status(status, exit_bad_file);
    }
    const tf::TfEstimate estimate = estimator.estimate();
    const std::string text = parsed.has("json") ? tf_json(estimate, source)
                             : parsed.has("csv") ? tf_csv(estimate)
                                                 : tf_text(estimate, source);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0) return file_error(command, "-", "cannot write standard output");
    if (output != nullptr) {
        const std::string title = source.files.size() == 1 ? source.files[0] : plural(static_cast<long long>(source.files.size()), "file", "files") + " from " + source.files[0];
        if (const auto problem = write_whole_file(*output, rules, tf_svg(estimate, title, static_cast<int32_t>(width))))
            return file_error(command, *output, *problem);
    }
    return status;
}

} // namespace orv::eh4_tool
