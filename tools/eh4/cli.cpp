// Command-line plumbing shared by the eh4 commands.
#include "tools/eh4/cli.h"

#include <fstream>
#include <sstream>

#include "tools/lib/command_line.h"
#include "tools/lib/native_path.h"

namespace orv::eh4_tool {

int worse_status(int a, int b) noexcept {
    const auto rank = [](int s) { return s == exit_bad_file ? 2 : s == exit_damaged ? 1 : 0; };
    return rank(a) >= rank(b) ? a : b;
}

int status_of(const FileVerdict& v) noexcept {
    switch (v.kind) {
    case VerdictKind::clean: return exit_ok;
    case VerdictKind::damaged: return exit_damaged;
    case VerdictKind::not_converted:
    case VerdictKind::name_refused: return exit_bad_file;
    }
    return exit_bad_file;
}

void print_error(std::string_view command, std::string_view message) {
    // What was printed before comes first where both streams go to one file (2>&1).
    std::fflush(stdout);
    const std::string line = "eh4" + (command.empty() ? std::string() : " " + std::string(command)) + ": " +
                             printable(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

int usage_error(std::string_view command, std::string_view message) {
    const std::string help = command.empty() ? "eh4 --help" : "eh4 " + std::string(command) + " --help";
    print_error(command, std::string(message) + " (see " + help + ")");
    return exit_usage;
}

int file_error(std::string_view command, std::string_view path, std::string_view message) {
    print_error(command, std::string(path) + ": " + std::string(message));
    return exit_bad_file;
}

bool ParsedArgs::has(std::string_view name) const noexcept { return value(name) != nullptr; }

const std::string* ParsedArgs::value(std::string_view name) const noexcept {
    const std::string* found = nullptr;
    for (const auto& [key, v] : options)
        if (key == name) found = &v;
    return found;
}

std::optional<std::string> parse_args(std::span<char* const> args, std::span<const OptionSpec> specs,
                                      ParsedArgs& out) {
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (!options_done && is_help_word(arg)) {
            out.options.emplace_back("help", "");
            continue;
        }
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            out.positional.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        std::string_view inline_value;
        bool has_inline = false;
        if (arg.starts_with("--")) {
            std::string_view name = arg.substr(2);
            if (const size_t eq = name.find('='); eq != std::string_view::npos) {
                inline_value = name.substr(eq + 1);
                name = name.substr(0, eq);
                has_inline = true;
            }
            for (const OptionSpec& s : specs)
                if (s.name == name) spec = &s;
        } else if (arg.size() == 2) {
            for (const OptionSpec& s : specs)
                if (s.short_name != '\0' && s.short_name == arg[1]) spec = &s;
        }
        if (spec == nullptr) return "unknown option " + std::string(arg);
        if (!spec->takes_value) {
            if (has_inline) return "option --" + std::string(spec->name) + " takes no value";
            out.options.emplace_back(spec->name, "");
            continue;
        }
        if (has_inline) {
            out.options.emplace_back(spec->name, inline_value);
        } else if (i + 1 < args.size()) {
            out.options.emplace_back(spec->name, args[++i]);
        } else {
            return "option " + std::string(arg) + " needs a value";
        }
    }
    return std::nullopt;
}

std::optional<int> parse_command(std::string_view command, std::span<char* const> args, std::span<const OptionSpec> specs,
                                 const char* help_text, ParsedArgs& out) {
    if (const auto error = parse_args(args, specs, out)) return usage_error(command, *error);
    if (out.has("help")) {
        std::fputs(help_text, stdout);
        return exit_ok;
    }
    // Every command's words are the files and folders it reads, but gen's, which names a new
    // file: where the shell leaves wildcards to the program, they are expanded here.
    if (program_expands_wildcards && command != "gen") out.positional = expand_wildcards(out.positional);
    return std::nullopt;
}

std::optional<std::string> read_text_file(const std::string& path, std::string& out) {
    std::ifstream in(path_from_text(path), std::ios::binary);
    if (!in) return "cannot be opened for reading";
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return "cannot be read";
    out = text.str();
    return std::nullopt;
}

} // namespace orv::eh4_tool
