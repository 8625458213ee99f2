// The words users type: a Windows command line split as the C runtime splits it, with cmd's
// "folder\" read as the folder; names between UTF-16 and UTF-8 and back, lone surrogates
// included; wildcards matched and expanded as Windows users know them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/support/temp_dir.h"
#include "tools/lib/command_line.h"
#include "tools/lib/file_access.h"
#include "tools/lib/text_forms.h"
#include "tools/lib/utf16.h"

namespace orv::tools {
namespace {

std::vector<std::string> split(const std::u16string& line) {
    std::vector<std::string> out;
    for (const std::u16string& w : split_command_line(line)) out.push_back(utf8_from_utf16(w));
    return out;
}

TEST(command_line, splits_as_the_runtime_does_and_takes_a_folder_as_cmd_users_type_it) {
    struct Case {
        const char* name;
        std::u16string line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"plain words, runs of blanks and tabs", u"eh4.exe info  a.001\tb.001 ", {"info", "a.001", "b.001"}},
        {"a quoted program name with a blank", u"\"C:\\Program Files\\eh4.exe\" info x", {"info", "x"}},
        {"quotes group blanks", u"eh4 info \"D:\\MT 2024\\Y0001.001\"", {"info", "D:\\MT 2024\\Y0001.001"}},
        {"backslashes before no quote are themselves", u"eh4 \\\\server\\share\\a", {"\\\\server\\share\\a"}},
        {"cmd's folder\\\" at the end of the line", u"eh4 survey \"D:\\MT 2024\\site 3\\\"",
         {"survey", "D:\\MT 2024\\site 3\\"}},
        {"cmd's folder\\\" before more words", u"orv-host import p.dll --prefix \"D:\\MT 2024\\site 3\\\" Y0001.001",
         {"import", "p.dll", "--prefix", "D:\\MT 2024\\site 3\\", "Y0001.001"}},
        {"cmd's folder\\\" before a quoted word", u"eh4 survey \"D:\\a b\\\" \"E:\\c d\\\"", {"survey", "D:\\a b\\", "E:\\c d\\"}},
        {"a drive's root quoted", u"eh4 survey \"C:\\\"", {"survey", "C:\\"}},
        {"two backslashes before the closing quote", u"eh4 \"D:\\a b\\\\\" x", {"D:\\a b\\", "x"}},
        {"an escaped quote inside a word stays a quote", u"eh4 --comments \"say \\\"hi\\\"now\"", {"--comments", "say \"hi\"now"}},
        {"an escaped quote outside quotes", u"eh4 a\\\"b", {"a\"b"}},
        {"a doubled quote inside quotes", u"eh4 \"a\"\"b\"", {"a\"b"}},
        {"an empty quoted word", u"eh4 \"\" x", {"", "x"}},
        {"UTF-16 beyond the code page", u"eh4 info Y_M\u00fcller.001 Y\u6d4b.001", {"info", "Y_M\xc3\xbcller.001", "Y\xe6\xb5\x8b.001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split(c.line), c.words);
    }
}

TEST(command_line, names_go_from_utf16_to_utf8_and_back_unchanged) {
    struct Case {
        const char* name;
        std::u16string wide;
        std::string utf8;
        bool shown_as_bytes; // not UTF-8: the text forms show it as \xNN, JSON adds path_hex
    };
    const Case cases[] = {
        {"ASCII", u"Y0001.001", "Y0001.001", false},
        {"Latin-1", u"\u00dcbung\\Y_M\u00fcller.001", "\xc3\x9c" "bung\\Y_M\xc3\xbcller.001", false},
        {"a pair beyond the BMP", u"Y\U0001F600.001", "Y\xf0\x9f\x98\x80.001", false},
        {"a lone high surrogate", std::u16string(u"Y") + char16_t(0xD800) + u".001", "Y\xed\xa0\x80.001", true},
        {"a lone low surrogate at the end", std::u16string(u"Y.00") + char16_t(0xDC01), "Y.00\xed\xb0\x81", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_from_utf16(c.wide), c.utf8);
        EXPECT_EQ(utf16_from_utf8(c.utf8), c.wide);
        EXPECT_EQ(printable(c.utf8) != c.utf8, c.shown_as_bytes) << printable(c.utf8);
    }
    // Bytes that are no UTF-8 at all (not from the system's UTF-16) stand as U+FFFD.
    EXPECT_EQ(utf16_from_utf8("Y\xff.001"), u"Y\uFFFD.001");
}

TEST(command_line, help_words) {
    for (const char* w : {"-h", "--help", "/?"}) EXPECT_TRUE(is_help_word(w)) << w;
    for (const char* w : {"?", "/h", "-?", "help", "/??"}) EXPECT_FALSE(is_help_word(w)) << w;
}

TEST(command_line, wildcards_match_as_windows_users_know_them) {
    struct Case {
        const char* name;
        const char* pattern;
        const char* file;
        bool matches;
    };
    const Case cases[] = {
        {"star and question mark", "Y*.0?1", "Y0001.001", true},
        {"question mark is one character", "Y?.001", "Y12.001", false},
        {"question mark takes a whole UTF-8 character", "Y_M?ller.001", "Y_M\xc3\xbcller.001", true},
        {"letters in either case", "y*.001", "Y0001.001", true},
        {"star runs over dots", "*.001", "Y0001.bak.001", true},
        {"the last part only", "Y*", "sub/Y1.001", true},
        {"a pattern that must end", "Y*.00", "Y0001.001", false},
        {"*.* is every name", "*.*", "notes", true},
        {"Y*.* takes a name without a dot", "Y*.*", "Yfolder", true},
        {"but still its first letter", "Y*.*", "notes", false},
        {"backtracking over several stars", "*a*b*c", "xaxbxbxc", true},
        {"empty name", "*", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matches_wildcard(c.file, c.pattern), c.matches);
    }
}

TEST(command_line, wildcards_expand_to_sorted_names_in_their_folder_or_stay) {
    const test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_FALSE(make_folders(dir / "site 3/sub"));
    for (const char* name : {"site 3/Y0002.001", "site 3/y0001.001", "site 3/notes.txt", "site 3/Y0003.002", "site 3/sub/Y9.001"})
        std::ofstream(dir / name) << "x";
    const std::string site = dir / "site 3/";
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string base;
        std::vector<std::string> expanded;
    };
    const Case cases[] = {
        {"a pattern in a folder, the folder kept as typed", {site + "Y*.001"}, "", {site + "y0001.001", site + "Y0002.001"}},
        {"in the prefix folder, the prefix left out", {"Y*.00?", "sub"}, site, {"y0001.001", "Y0002.001", "Y0003.002", "sub"}},
        {"a folder part under the prefix", {"sub/*"}, site, {"sub/Y9.001"}},
        {"the prefix without its separator", {"3/notes*"}, dir / "site ", {"3/notes.txt"}},
        {"nothing matches: the word stays", {site + "X*.001", "--out"}, "", {site + "X*.001", "--out"}},
        {"no wildcard: left alone", {site + "Y0404.001"}, "", {site + "Y0404.001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expand_wildcards(c.words, c.base), c.expanded);
    }
}

TEST(file_access, folders_are_listed_each_before_what_it_holds_and_made_whole) {
    const test::TempDir dir;
    ASSERT_FALSE(make_folders(dir / "a/b/c"));
    std::ofstream(dir / "a/Y1.001") << "x";
    std::ofstream(dir / "a/b/c/Y2.001") << "xy";
    std::vector<FolderEntry> flat, deep;
    EXPECT_FALSE(list_folder(dir / "a", false, flat));
    EXPECT_FALSE(list_folder(dir / "a/", true, deep));
    EXPECT_EQ(flat.size(), 2u);
    std::vector<std::string> paths;
    for (const FolderEntry& e : deep) paths.push_back(e.path + (e.folder ? " (folder)" : ""));
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{dir / "a/Y1.001", dir / "a/b (folder)", dir / "a/b/c (folder)",
                                               dir / "a/b/c/Y2.001"}));
    EXPECT_EQ(path_info(dir / "a/b/c/Y2.001").size, 2);
    EXPECT_EQ(path_info(dir / "a/b").kind, PathKind::folder);
    EXPECT_EQ(path_info(dir / "a/none").kind, PathKind::missing);
    EXPECT_TRUE(make_folders(dir / "a/Y1.001/d").has_value()) << "a file where a folder must go";
    EXPECT_TRUE(list_folder(dir / "absent", false, flat).has_value());
    EXPECT_TRUE(same_file(dir / "a/Y1.001", dir / "a/b/../Y1.001"));
    EXPECT_FALSE(same_file(dir / "a/Y1.001", dir / "a/b/c/Y2.001"));
}

#ifndef _WIN32
TEST(file_access, a_folder_that_cannot_be_read_is_a_problem_not_an_empty_list) {
    const test::TempDir dir;
    ASSERT_FALSE(make_folders(dir / "locked/inside"));
    std::ofstream(dir / "locked/Y1.001") << "x";
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
    // Root reads any folder: the listing runs as nobody then.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(10);
        std::vector<FolderEntry> flat, deep;
        const bool flat_told = list_folder(dir / "locked", false, flat).has_value();
        const bool deep_told = list_folder(dir / "locked", true, deep).has_value();
        ::_exit(flat_told && deep_told && flat.empty() && deep.empty() ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod((dir / "locked").c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: setuid failed; 11: listed without a problem";
}
#endif

} // namespace
} // namespace orv::tools
