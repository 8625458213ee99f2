// The words a user types: the command line split, wildcards expanded.
#include "tools/lib/command_line.h"

#include <algorithm>

#include "tools/lib/file_access.h"
#include "tools/lib/path_text.h"
#include "tools/lib/utf16.h"
#include "tools/lib/utf8.h"
#include "tools/lib/windows_api.h"

namespace orv::tools {
namespace {

bool is_blank(char16_t c) noexcept { return c == u' ' || c == u'\t'; }

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length of the character at the start of `text` (a byte that begins no UTF-8 sequence
// counts as one).
size_t character_length(std::string_view text) noexcept {
    char32_t cp = 0;
    const size_t n = utf8_sequence(text, cp);
    return n == 0 ? 1 : n;
}

bool matches_from(std::string_view name, std::string_view pattern) noexcept {
    // The usual walk with one point to come back to: the last * and where its run ended.
    size_t n = 0, p = 0;
    size_t star = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            star_n = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            n += character_length(name.substr(n));
            ++p;
        } else if (p < pattern.size() && ascii_lower(pattern[p]) == ascii_lower(name[n])) {
            ++n;
            ++p;
        } else if (star != std::string_view::npos) {
            star_n += character_length(name.substr(star_n));
            n = star_n;
            p = star;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool name_before(const std::string& a, const std::string& b) {
    const auto lower = [](const std::string& s) {
        std::string out(s);
        for (char& c : out) c = ascii_lower(c);
        return out;
    };
    const std::string la = lower(a), lb = lower(b);
    return la != lb ? la < lb : a < b;
}

} // namespace

std::vector<std::u16string> split_command_line(std::u16string_view line) {
    std::vector<std::u16string> words;
    size_t i = 0;
    // The program's name: up to the first blank outside quotes; backslashes are plain there.
    bool quoted = false;
    for (; i < line.size() && (quoted || !is_blank(line[i])); ++i)
        if (line[i] == u'"') quoted = !quoted;
    while (true) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i >= line.size()) break;
        std::u16string word;
        quoted = false;
        while (i < line.size() && (quoted || !is_blank(line[i]))) {
            if (line[i] == u'\\') {
                size_t run = 0;
                while (i < line.size() && line[i] == u'\\') {
                    ++run;
                    ++i;
                }
                if (i >= line.size() || line[i] != u'"') {
                    word.append(run, u'\\');
                    continue;
                }
                const bool quote_ends_word = i + 1 >= line.size() || is_blank(line[i + 1]);
                if (run % 2 == 1 && quoted && quote_ends_word) {
                    // cmd's "D:\folder\": the backslash ends the folder, the quote the word.
                    word.append((run + 1) / 2, u'\\');
                    quoted = false;
                    ++i;
                    continue;
                }
                word.append(run / 2, u'\\');
                if (run % 2 == 1) {
                    word += u'"';
                    ++i;
                }
                continue; // an even run: the quote is taken below
            }
            if (line[i] == u'"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    word += u'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            word += line[i++];
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> words;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    const wchar_t* line = GetCommandLineW();
    const std::wstring_view text = line != nullptr ? std::wstring_view(line) : std::wstring_view();
    for (const std::u16string& w : split_command_line(std::u16string(text.begin(), text.end())))
        words.push_back(utf8_from_utf16(w));
#else
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
#endif
    return words;
}

bool is_help_word(std::string_view word) noexcept { return word == "-h" || word == "--help" || word == "/?"; }

bool matches_wildcard(std::string_view name, std::string_view pattern) noexcept {
    name = name.substr(last_part_start(name));
    if (matches_from(name, pattern)) return true;
    // "Y*.*" takes "Y0001" too, as Windows has it.
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
           name.find('.') == std::string_view::npos && matches_from(name, pattern.substr(0, pattern.size() - 2));
}

std::vector<std::string> expand_wildcards(std::span<const std::string> words, std::string_view base) {
    std::vector<std::string> out;
    for (const std::string& word : words) {
        const std::string full = std::string(base) + word;
        const size_t start = last_part_start(full);
        const std::string pattern = full.substr(start);
        if (pattern.find_first_of("*?") == std::string::npos) {
            out.push_back(word);
            continue;
        }
        const std::string folder = full.substr(0, start);
        std::vector<FolderEntry> entries;
        (void)list_folder(folder.empty() ? std::string(".") : folder, false, entries);
        std::vector<std::string> names;
        for (const FolderEntry& e : entries) {
            const std::string name = e.path.substr(last_part_start(e.path));
            if (name != "." && name != ".." && matches_wildcard(name, pattern)) names.push_back(name);
        }
        if (names.empty()) {
            out.push_back(word);
            continue;
        }
        std::sort(names.begin(), names.end(), name_before);
        for (const std::string& name : names) out.push_back((folder + name).substr(std::min(base.size(), folder.size() + name.size())));
    }
    return out;
}

} // namespace orv::tools
