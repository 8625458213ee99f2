// The text forms: one name, every form, the same way in each tool.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tools/lib/text_forms.h"
#include "tools/lib/utc_time.h"

namespace orv::tools {
namespace {

TEST(text_forms, write_any_name_the_same_way_in_each_form) {
    struct Case {
        const char* name;
        std::string text;
        std::string terminal;
        std::string json;  // json_text_field("path", text)
        std::string xml;
        std::string csv;
    };
    const Case cases[] = {
        {"a byte outside UTF-8 and a control byte", "Y\xff\x01.001", "Y\\xFF\\x01.001",
         "\"path\":\"Y\\ufffd\\u0001.001\",\"path_hex\":\"59ff012e303031\"", "Y\\xFF\\x01.001", "Y\xff\x01.001"},
        {"valid UTF-8 kept", "Y_M\xc3\xb6ss_\xe6\xb8\xac.005", "Y_M\xc3\xb6ss_\xe6\xb8\xac.005",
         "\"path\":\"Y_M\xc3\xb6ss_\xe6\xb8\xac.005\"", "Y_M\xc3\xb6ss_\xe6\xb8\xac.005", "Y_M\xc3\xb6ss_\xe6\xb8\xac.005"},
        {"markup and quotes", "Y<&\"'>,.006", "Y<&\"'>,.006", "\"path\":\"Y<&\\\"'>,.006\"",
         "Y&lt;&amp;&quot;'&gt;,.006", "\"Y<&\"\"'>,.006\""},
        {"a cut UTF-8 sequence", "Y\xe4\xb8.003", "Y\\xE4\\xB8.003",
         "\"path\":\"Y\\ufffd\\ufffd.003\",\"path_hex\":\"59e4b82e303033\"", "Y\\xE4\\xB8.003", "Y\xe4\xb8.003"},
        {"an encoded surrogate", "Y\xed\xa0\x80", "Y\\xED\\xA0\\x80",
         "\"path\":\"Y\\ufffd\\ufffd\\ufffd\",\"path_hex\":\"59eda080\"", "Y\\xED\\xA0\\x80", "Y\xed\xa0\x80"},
        {"a C1 control that moves a terminal", "Y\xc2\x9b" "2J", "Y\\xC2\\x9B2J", "\"path\":\"Y\xc2\x9b" "2J\"",
         "Y\xc2\x9b" "2J", "Y\xc2\x9b" "2J"},
        {"tab and new line", "a\tb\nc", "a\\x09b\\x0Ac", "\"path\":\"a\\u0009b\\u000ac\"", "a&#9;b&#10;c", "\"a\tb\nc\""},
        {"a formula", "=HYPERLINK(1+1).001", "=HYPERLINK(1+1).001", "\"path\":\"=HYPERLINK(1+1).001\"",
         "=HYPERLINK(1+1).001", "\"'=HYPERLINK(1+1).001\""},
        {"a leading minus", "-3.txt", "-3.txt", "\"path\":\"-3.txt\"", "-3.txt", "\"'-3.txt\""},
        {"a trailing blank", "Yb.001 ", "Yb.001 ", "\"path\":\"Yb.001 \"", "Yb.001 ", "\"Yb.001 \""},
        {"empty", "", "", "\"path\":\"\"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printable(c.text), c.terminal);
        EXPECT_EQ(json_text_field("path", c.text), c.json);
        EXPECT_EQ(xml_text(c.text), c.xml);
        EXPECT_EQ(csv_cell(c.text), c.csv);
    }
    // The item files' spaced form keeps the separator after the comma too.
    EXPECT_EQ(json_text_field("file", "Y\xff", ": "), "\"file\": \"Y\\ufffd\", \"file_hex\": \"59ff\"");
}

TEST(text_forms, numbers_read_back_as_themselves) {
    struct Case {
        const char* name;
        double value;
        const char* text;
    };
    const Case cases[] = {
        {"a tenth", 0.1, "0.1"},
        {"a whole rate", 12000.0, "12000"},
        {"the count scale", 0.30517578125, "0.30517578125"},
        {"a float widened", static_cast<double>(0.1f), "0.10000000149011612"},
        {"an item rate", 2.0 / 6.0000625, "0.3333298611472797"},
        {"large", 1e300, "1e+300"},
        {"negative zero", -0.0, "-0"},
        {"NaN", std::nan(""), "null"},
        {"infinity", std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_number(c.value), c.text);
    }
}

TEST(utc_time, writes_and_reads_iso_8601_at_the_edges) {
    struct Case {
        const char* name;
        int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {"the first usable file time", 1, "1970-01-01T00:00:01Z"},
        {"the last usable file time", 2147483646, "2038-01-19T03:14:06Z"},
        {"a leap day", 951782400, "2000-02-29T00:00:00Z"},
        {"before 1970", -1, "1969-12-31T23:59:59Z"},
        {"the first ISO second", first_iso_second, "0001-01-01T00:00:00Z"},
        {"the last ISO second", last_iso_second, "9999-12-31T23:59:59Z"},
        {"before year 1", first_iso_second - 1, "out-of-range"},
        {"after year 9999", last_iso_second + 1, "out-of-range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(iso_utc(c.seconds), c.text);
        if (std::string(c.text) != "out-of-range") {
            EXPECT_EQ(parse_utc_time(c.text), c.seconds);
        }
    }
    EXPECT_EQ(iso_utc_centiseconds(1714564822.5), "2024-05-01T12:00:22.50Z");
    EXPECT_EQ(iso_utc_centiseconds(-0.25), "1969-12-31T23:59:59.75Z");
    EXPECT_EQ(parse_utc_time("2024-05-01 12:00:00"), 1714564800);
    EXPECT_EQ(parse_utc_time("2024-05-01"), 1714521600);
    EXPECT_EQ(parse_utc_time("1714564800"), 1714564800);
    EXPECT_FALSE(parse_utc_time("2023-02-29"));
    EXPECT_FALSE(parse_utc_time("noon"));
}

} // namespace
} // namespace orv::tools
