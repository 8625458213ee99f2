// eh4: looks into, writes and draws EH4 recordings with the plug-in's own scan.
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <span>
#include <string_view>

#include "tools/eh4/cli.h"
#include "tools/eh4/commands.h"
#include "tools/lib/native_path.h"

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
    "\n"
    "Run 'eh4 COMMAND --help' for the options of a command.\n"
    "Exit codes: 0 success (every file clean); 1 bad command line; 2 a file that cannot be used,\n"
    "read or written, or that the import does not convert; 3 a file the import converts only in\n"
    "part (damaged: info, export, survey, mth5). Outputs never replace an existing file unless --force,\n"
    "and never an input or a file named as a recording is.\n";

int run(int argc, char** argv) {
    using namespace orv::eh4_tool;
    if (argc < 2) return usage_error("", "missing command: info, gen, plot, export, survey or mth5");
    const std::string_view command = argv[1];
    const std::span<char* const> rest(argv + 2, static_cast<size_t>(argc - 2));
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(usage_text, stdout);
        return exit_ok;
    }
    if (command == "info") return run_info(rest);
    if (command == "gen") return run_gen(rest);
    if (command == "plot") return run_plot(rest);
    if (command == "export") return run_export(rest);
    if (command == "survey") return run_survey(rest);
    if (command == "mth5") return run_mth5(rest);
    return usage_error("", "unknown command '" + std::string(command) + "': expected info, gen, plot, export, survey or mth5");
}

} // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // A file size limit fails the write (and the output file is dropped) instead of killing
    // the program half-way through it.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    orv::tools::use_utf8_console();
    // A failure the commands did not foresee still ends in one line, never an abort.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        orv::eh4_tool::print_error("", "out of memory");
    } catch (const std::exception& e) {
        orv::eh4_tool::print_error("", std::string("internal error: ") + e.what());
    } catch (...) {
        orv::eh4_tool::print_error("", "internal error");
    }
    return orv::eh4_tool::exit_bad_file;
}
