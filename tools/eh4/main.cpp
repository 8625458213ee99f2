// eh4: looks into, writes and draws EH4 recordings with the plug-in's own scan.
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/eh4/cli.h"
#include "tools/eh4/commands.h"
#include "tools/lib/command_line.h"
#include "tools/lib/native_path.h"
#include "tools/lib/output_file.h"
#include "tools/lib/version.h"

namespace {

constexpr const char* usage_text =
    "usage: eh4 COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  info FILE... [--json] [--all]   list the blocks, rate groups and end of usable data\n"
    "  gen OUT [options]               write a synthetic EH4 recording\n"
    "  plot FILE -o OUT.svg            draw each rate group's channels against time\n"
    "  export FILE... --out DIR        write the samples as the host receives them (float32 or CSV)\n"
    "  survey PATH... [--recursive] [--json | --csv] [--html OUT.html]\n"
    "                                  check a campaign's files, bands, holes and settings\n"
    "  mth5 PATH... -o STATION.h5 --survey ID --station ID ...\n"
    "                                  write a station's recordings as MTH5 for MT processing\n"
    "  tf PATH... [--coil FILE] [--json | --csv] [-o PLOT.svg]\n"
    "                                  a site's apparent resistivity and phase, per band\n"
    "\n"
    "Run 'eh4 COMMAND --help' (or /?) for the options of a command; 'eh4 --version' for the version.\n"
    "Exit codes: 0 success (every file clean); 1 bad command line; 2 a file that cannot be used,\n"
    "read or written, or that the import does not convert; 3 a file the import converts only in\n"
    "part (damaged: info, export, survey, mth5, tf).\n"
    "Outputs never replace an existing file unless --force, and never a file the command reads\n"
    "(an input, a file of a folder it reads, --coil, --metadata, --stations) or a file named like\n"
    "a recording (Y*.<digits>); a file that appears at the name while a run writes is not\n"
    "replaced either.\n"
    "Each output is written to NAME.PID-N.tmp beside it and renamed once complete. A run stopped\n"
    "by Ctrl-C, SIGINT, SIGTERM or SIGHUP removes that file and ends by the signal (status 130,\n"
    "143, 129 in a shell); on Windows Ctrl-C, Ctrl-Break and closing the console end it with 130.\n"
    "One killed outright leaves it, and the next run that writes that name removes it.\n";

int run(std::span<char* const> words) {
    using namespace orv::eh4_tool;
    if (words.empty()) return usage_error("", "missing command: info, gen, plot, export, survey, mth5 or tf");
    const std::string_view command = words[0];
    const std::span<char* const> rest = words.subspan(1);
    if (orv::tools::is_help_word(command) || command == "help") {
        std::fputs(usage_text, stdout);
        return exit_ok;
    }
    if (command == "--version") {
        std::printf("%s\n", orv::tools::version_line("eh4").c_str());
        return exit_ok;
    }
    if (command == "info") return run_info(rest);
    if (command == "gen") return run_gen(rest);
    if (command == "plot") return run_plot(rest);
    if (command == "export") return run_export(rest);
    if (command == "survey") return run_survey(rest);
    if (command == "mth5") return run_mth5(rest);
    if (command == "tf") return run_tf(rest);
    return usage_error("", "unknown command '" + std::string(command) + "': expected info, gen, plot, export, survey, mth5 or tf");
}

} // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // A file size limit fails the write (and the output file is dropped) instead of killing
    // the program half-way through it.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // A stopped run removes the file it was writing; a file a killed run left is removed by
    // the next run that writes its target, and said.
    orv::tools::remove_temporaries_when_stopped("eh4");
    orv::tools::set_output_notice([](const std::string& line) { orv::eh4_tool::print_error("", line); });
    orv::tools::use_utf8_console();
    // Messages go out as they are written, also to a file (Windows' C runtime buffers stderr
    // there), so that with 2>&1 they stand where they belong among the output.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // A failure the commands did not foresee still ends in one line, never an abort.
    try {
        // The words as typed: on Windows from the UTF-16 command line (see command_line.h).
        std::vector<std::string> words = orv::tools::program_arguments(argc, argv);
        std::vector<char*> pointers;
        for (std::string& w : words) pointers.push_back(w.data());
        const int status = run(pointers);
        return orv::tools::stop_requested() ? orv::tools::stopped_status : status;
    } catch (const std::bad_alloc&) {
        orv::eh4_tool::print_error("", "out of memory");
    } catch (const std::exception& e) {
        orv::eh4_tool::print_error("", std::string("internal error: ") + e.what());
    } catch (...) {
        orv::eh4_tool::print_error("", "internal error");
    }
    return orv::eh4_tool::exit_bad_file;
}
