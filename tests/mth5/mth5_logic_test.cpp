// The logic of the MTH5 export that needs no HDF5: station metadata, coil tables, the filter
// chain of a block's channels, run ids and times.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_source.h"
#include "tests/eh4/eh4_test_util.h"
#include "tools/mth5/channels.h"
#include "tools/mth5/coil_table.h"
#include "tools/mth5/mth5_writer.h"
#include "tools/mth5/station_metadata.h"

namespace orv::mth5 {
namespace {

const char* complete =
    "survey = Alps 2024\nstation = S01\nlatitude = 47.5\nlongitude = 8.25\nelevation = 420\ndeclination = 2.5\n";

TEST(station_metadata, every_required_value_or_an_error_naming_its_option) {
    struct Case {
        const char* name;
        const char* file;
        std::vector<std::pair<const char*, const char*>> options;
        const char* error; // substring, or nullptr for success
    };
    const Case cases[] = {
        {"complete file", complete, {}, nullptr},
        {"options only",
         "",
         {{"survey", "A"}, {"station", "B"}, {"latitude", "1"}, {"longitude", "2"}, {"elevation", "3"}, {"declination", "0"}},
         nullptr},
        {"option overrides the file", complete, {{"latitude", "not a number"}}, "bad value for --latitude"},
        {"missing declination", "survey = A\nstation = B\nlatitude = 1\nlongitude = 2\nelevation = 3\n", {},
         "missing --declination"},
        {"missing survey", "", {{"station", "B"}}, "missing --survey"},
        {"latitude out of range", complete, {{"latitude", "91"}}, "outside -90 .. 90"},
        {"declination out of range", complete, {{"declination", "-200"}}, "--declination"},
        {"station with a slash", complete, {{"station", "S/1"}}, "the station id 'S/1' holds '/'"},
        {"station not UTF-8", complete, {{"station", "M\xFCller"}}, "the station id '(not UTF-8)' holds a character outside ASCII"},
        {"station of letters outside ASCII", complete, {{"station", "M\xC3\xBCller"}}, "outside ASCII: an mth5 id is ASCII letters, digits and"}, // and says the option,
        {"survey of commas only", complete, {{"survey", ",,"}}, "the survey id ',,' is empty; give another with --survey"},
        {"text not UTF-8", complete, {{"geographic_name", "Z\xFCrich"}}, "not well-formed UTF-8"},
        {"azimuth", complete, {{"azimuth", "-30"}}, nullptr},
        {"azimuth out of range", complete, {{"azimuth", "361"}}, "bad value for --azimuth (or azimuth = ... in the --metadata file): 361 is outside -360 .. 360"},
        {"azimuth not a number", complete, {{"azimuth", "N30E"}}, "bad value for --azimuth"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataValues values;
        ASSERT_FALSE(values.read_file_text(c.file));
        for (const auto& [key, value] : c.options) values.set(key, value);
        StationMetadata m;
        const auto problem = values.resolve(m);
        if (c.error == nullptr) {
            EXPECT_FALSE(problem) << *problem;
        } else {
            ASSERT_TRUE(problem);
            EXPECT_NE(problem->find(c.error), std::string::npos) << *problem;
        }
    }
    MetadataValues values;
    ASSERT_FALSE(values.read_file_text(std::string("\xEF\xBB\xBF# field sheet\n") + complete + "\r\nproject = p\r\n"));
    StationMetadata m;
    ASSERT_FALSE(values.resolve(m));
    EXPECT_EQ(m.survey, "Alps_2024");
    EXPECT_EQ(m.survey_given, "Alps 2024");
    EXPECT_EQ(m.azimuth, 0.0);
    EXPECT_EQ(m.longitude, 8.25);
    EXPECT_EQ(m.project, "p");
}

TEST(station_metadata, ids_as_mth5_names_them) {
    // mth5's rule: each blank to '_', commas dropped; then ASCII letters, digits and '_'.
    const std::pair<const char*, const char*> made[] = {
        {"Alps 2024", "Alps_2024"}, {"S01", "S01"}, {"Alps, 2024", "Alps_2024"}, {" S 1 ", "_S_1_"},
        {"a,b,,c", "abc"},          {"MT_001", "MT_001"}, {"20240501T120000_dec4", "20240501T120000_dec4"},
    };
    for (const auto& [given, expected] : made) {
        SCOPED_TRACE(given);
        std::string id;
        const auto problem = mth5_id(given, id);
        EXPECT_FALSE(problem) << *problem;
        EXPECT_EQ(id, expected);
    }
    const std::pair<const char*, const char*> refused[] = {
        {"", "is empty"},        {",", "is empty"},       {"MT-01", "holds '-'"},      {"S.1", "holds '.'"},
        {"S/1", "holds '/'"},    {"M\xC3\xBCller", "outside ASCII"}, {"S\t1", "a control character"},
    };
    for (const auto& [given, expected] : refused) {
        SCOPED_TRACE(given);
        std::string id;
        const auto problem = mth5_id(given, id);
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find(expected), std::string::npos) << *problem;
    }
}

TEST(station_metadata, file_errors_name_the_line) {
    const std::pair<const char*, const char*> cases[] = {
        {"survey = A\nstation\n", "line 2: expected key = value"},
        {"survey = A\nsurvey = B\n", "line 2: 'survey' is given twice"},
        {"\n\nheight = 3\n", "line 3: unknown key 'height'"},
        // Saved by an editor in Windows-1252: "Zürich" with a lone 0xFC.
        {"survey = A\n# notes\ngeographic_name = Z\xFCrich\n",
         "line 3: not UTF-8 (saved in another encoding, such as Windows-1252?): save it as UTF-8"},
        {"# Z\xFCrich\n", "line 1: not UTF-8 (saved in another encoding, such as Windows-1252?): save it as UTF-8"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        MetadataValues values;
        const auto problem = values.read_file_text(text);
        ASSERT_TRUE(problem);
        EXPECT_EQ(*problem, error);
    }
}

TEST(station_table, rows_over_the_survey_values) {
    MetadataValues survey;
    survey.set("survey", "Alps 2024");
    survey.set("geographic_name", "Grisons");
    std::vector<StationRow> rows;
    const auto problem = read_station_table(
        "\xEF\xBB\xBF" "folder,station,latitude,longitude,elevation,declination,geographic_name,azimuth\r\n"
        "site 1,S01,46.8,9.8,1500,2.9,\"Davos, \"\"GR\"\"\",\r\n"
        "\n"
        "./site 2/day 1/,S 02,46.9,9.9,1600,2.9,,-30\n",
        "t.csv", survey, rows);
    ASSERT_FALSE(problem) << *problem;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].line, 2u);
    EXPECT_EQ(rows[0].folder, "site 1");
    EXPECT_EQ(rows[0].station.survey, "Alps_2024");
    EXPECT_EQ(rows[0].station.geographic_name, "Davos, \"GR\"");
    EXPECT_EQ(rows[0].station.azimuth, 0.0);
    EXPECT_EQ(rows[1].line, 4u);
    EXPECT_EQ(rows[1].folder_parts, (std::vector<std::string>{"site 2", "day 1"}));
    EXPECT_EQ(rows[1].station.station, "S_02");
    EXPECT_EQ(rows[1].station.geographic_name, "Grisons"); // empty: the survey's
    EXPECT_EQ(rows[1].station.azimuth, -30.0);
    EXPECT_EQ(rows[1].station.elevation, 1600.0);
}

TEST(station_table, every_kind_of_bad_row_names_its_line) {
    const std::string header = "folder,station,latitude,longitude,elevation,declination\n";
    const std::string good = "a,S01,46.8,9.8,1500,2.9\n";
    const std::pair<std::string, const char*> cases[] = {
        {"", "t.csv: no header row"},
        {header, "t.csv: no stations (only the header row)"},
        {"folder,station,latitude,longitude,elevation\n" + good, "line 1 of t.csv: no column 'declination'"},
        {"folder,station,latitude,longitude,elevation,declination,height\n", "line 1 of t.csv: unknown column 'height'"},
        {"folder,station,station,latitude,longitude,elevation,declination\n", "line 1 of t.csv: the column 'station' is given twice"},
        {header + good + "b,S02,46.8,9.8,1500\n", "line 3 of t.csv: 5 fields, the header has 6 columns"},
        {header + "b,S02,46.8,9.8,1500,2.9,x\n", "line 2 of t.csv: 7 fields, the header has 6 columns"},
        {header + "\"b,S02,46.8,9.8,1500,2.9\n", "line 2 of t.csv: a quote is not closed"},
        {header + ",S02,46.8,9.8,1500,2.9\n", "line 2 of t.csv: empty folder column"},
        {header + "b,,46.8,9.8,1500,2.9\n", "the station column (line 2 of t.csv) is empty"},
        {header + "b,S02,north,9.8,1500,2.9\n", "bad value for the latitude column (line 2 of t.csv): 'north' (expected a number)"},
        {header + "b,S02,46.8,9.8,1500,200\n", "bad value for the declination column (line 2 of t.csv): 200 is outside -180 .. 180"},
        {"folder,station,latitude,longitude,elevation,declination,azimuth\nb,S02,46.8,9.8,1500,2,400\n",
         "bad value for the azimuth column (line 2 of t.csv): 400 is outside -360 .. 360"},
        {header + "b,MT-02,46.8,9.8,1500,2.9\n", "the station id 'MT-02' holds '-'"},
        {header + good + "b,S01,46.8,9.8,1500,2.9\n", "line 3 of t.csv: the station S01 is named twice (also on line 2)"},
        {header + good + "b,S 1,1,1,1,1\nc,S_1,1,1,1,1\n", "line 4 of t.csv: the station S_1 is named twice (also on line 3)"},
        {header + good + "./a/,S02,46.8,9.8,1500,2.9\n", "line 3 of t.csv: the folder './a/' is named twice (also on line 2)"},
        {header + "/data/a,S02,46.8,9.8,1500,2.9\n", "line 2 of t.csv: the folder '/data/a' is not inside the campaign's folder"},
        {header + "../a,S02,46.8,9.8,1500,2.9\n", "line 2 of t.csv: the folder '../a' is not inside the campaign's folder"},
        {header + ".,S02,46.8,9.8,1500,2.9\n", "line 2 of t.csv: the folder '.' is the campaign's folder itself"},
        {header + "b,S02,46.8,9.8,1500,2.9,\n" + "\xFF",
         "line 3 of t.csv: not UTF-8 (saved in another encoding, such as Windows-1252?): save it as UTF-8"},
    };
    MetadataValues survey;
    survey.set("survey", "A");
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        std::vector<StationRow> rows;
        const auto problem = read_station_table(text, "t.csv", survey, rows);
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find(error), std::string::npos) << *problem;
    }
    // The survey id is the command line's: without it, its option is named.
    std::vector<StationRow> rows;
    const auto problem = read_station_table(header + good, "t.csv", MetadataValues{}, rows);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("missing --survey"), std::string::npos) << *problem;
}

TEST(coil_table, rows_heading_and_errors) {
    CoilTable t;
    ASSERT_FALSE(read_coil_table("freq,amp,phase\n# sheet 17\n1, 0.2, 90\n10;2.0;45.5\n\n100\t20\t-3\n", t));
    EXPECT_EQ(t.frequencies_hz, (std::vector<double>{1, 10, 100}));
    EXPECT_EQ(t.amplitudes, (std::vector<double>{0.2, 2.0, 20}));
    EXPECT_EQ(t.phases_deg, (std::vector<double>{90, 45.5, -3}));
    const std::pair<const char*, const char*> bad[] = {
        {"", "no rows"},
        {"1 2 3\n1 2 3\n", "line 2: the frequencies must increase"},
        {"1 2\n", "line 1: expected three numbers"},
        {"1 2 3\nx y z\n", "line 2: expected three numbers"},
        {"0 2 3\n", "line 1: the frequency must be above 0 Hz"},
        {"1 -2 3\n", "line 1: the amplitude must be above 0"},
        {"1 2 400\n", "line 1: the phase must lie within"},
    };
    for (const auto& [text, error] : bad) {
        SCOPED_TRACE(text);
        const auto problem = read_coil_table(text, t);
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find(error), std::string::npos) << *problem;
    }
}

BlockEntry block_with(int32_t channels, int32_t gain_flags, int32_t ex, int32_t ey) {
    BlockEntry b{};
    b.rate_code = 4;
    b.sample_count = 16;
    b.channel_count = static_cast<uint8_t>(channels);
    b.gain_flags = static_cast<uint16_t>(gain_flags);
    b.ex_dipole = static_cast<uint16_t>(ex);
    b.ey_dipole = static_cast<uint16_t>(ey);
    return b;
}

double chain_gain(const ChannelPlan& c) {
    double g = 1.0;
    for (const FilterStage& f : c.filters) g *= f.gain;
    return g;
}

TEST(channels, from_the_channel_description_with_the_filter_chain) {
    // E gain 20:1 (bits 0, 2), H gain 2:1 (bit 9), dipoles 50 m and 48.01 m.
    const auto channels = describe_channels(block_with(4, 0x0205, 5000, 4801), Calibration{});
    ASSERT_EQ(channels.size(), 4u);
    struct Expected {
        const char* component;
        ChannelKind kind;
        double azimuth, dipole;
        std::vector<std::string> filters;
    };
    const Expected expected[] = {
        {"hy", ChannelKind::magnetic, 90, 0, {"eh4_h_gain_2_1", "eh4_converter"}},
        {"ex", ChannelKind::electric, 0, 50, {"dipole_50.00m", "eh4_e_gain_20_1", "eh4_converter"}},
        {"hx", ChannelKind::magnetic, 0, 0, {"eh4_h_gain_2_1", "eh4_converter"}},
        {"ey", ChannelKind::electric, 90, 48.01, {"dipole_48.01m", "eh4_e_gain_20_1", "eh4_converter"}},
    };
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(expected[k].component);
        const ChannelPlan& c = channels[k];
        EXPECT_EQ(c.component, expected[k].component);
        EXPECT_EQ(c.number, static_cast<int32_t>(k + 1));
        EXPECT_EQ(c.kind, expected[k].kind);
        EXPECT_EQ(c.azimuth_deg, expected[k].azimuth);
        EXPECT_EQ(c.dipole_m, expected[k].dipole);
        std::vector<std::string> names;
        for (const FilterStage& f : c.filters) names.push_back(f.name);
        EXPECT_EQ(names, expected[k].filters);
        EXPECT_EQ(c.filters.back().units_out, unit_counts);
        EXPECT_EQ(c.filters.front().units_in, c.kind == ChannelKind::electric ? unit_mv_per_km : unit_millivolts);
    }
    // Counts divided by the chain give the physical value: 1000 counts, gain 20, 50 m -> 305.17578125 mV/km.
    EXPECT_DOUBLE_EQ(1000.0 / chain_gain(channels[1]), 1000 * 0.30517578125 / 20 / 0.05);
    EXPECT_DOUBLE_EQ(1000.0 / chain_gain(channels[0]), 1000 * 0.30517578125 / 2);
}

TEST(channels, a_turned_layout_turns_every_channel) {
    // ex and hx at the layout's azimuth, ey and hy 90 degrees further, within 0 .. 360.
    const std::pair<double, std::array<double, 4>> cases[] = {
        {30, {120, 30, 30, 120}}, {-30, {60, 330, 330, 60}}, {300, {30, 300, 300, 30}}, {360, {90, 0, 0, 90}},
        {-360, {90, 0, 0, 90}}, {-90, {0, 270, 270, 0}}};
    for (const auto& [layout, expected] : cases) {
        SCOPED_TRACE(layout);
        const auto channels = describe_channels(block_with(4, 0, 5000, 5000), Calibration{}, layout);
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_DOUBLE_EQ(channels[k].azimuth_deg, expected[k]) << channels[k].component;
            EXPECT_FALSE(std::signbit(channels[k].azimuth_deg)) << channels[k].component; // never -0
        }
    }
}

TEST(channels, the_worked_example_of_the_guide) {
    // Gain 10 is bit 2 alone; 1000 counts at 50 m give 610.3515625 mV/km.
    const auto channels = describe_channels(block_with(4, 0x0004, 5000, 5000), Calibration{});
    EXPECT_DOUBLE_EQ(1000.0 / chain_gain(channels[1]), 610.3515625);
}

TEST(channels, reduced_pairs_other_scales_coils_and_other_channel_counts) {
    CoilTable coil;
    coil.frequencies_hz = {1};
    coil.amplitudes = {0.3};
    coil.phases_deg = {80};
    Calibration calibration;
    calibration.mv_per_count = 0.5;
    calibration.coil_hx = &coil;
    // E (20, 10) reduces to 2:1 as the channel record carries it; H (1, 10) stays 1:10.
    const auto channels = describe_channels(block_with(6, 0x100D, 100, 100), calibration);
    ASSERT_EQ(channels.size(), 6u);
    EXPECT_EQ(channels[1].filters[1].name, "eh4_e_gain_2_1");
    EXPECT_EQ(channels[0].filters[0].name, "eh4_h_gain_1_10");
    EXPECT_DOUBLE_EQ(channels[0].filters[0].gain, 0.1);
    EXPECT_EQ(channels[2].filters[0].name, "coil_hx");
    EXPECT_TRUE(channels[2].filters[0].frequency_table);
    EXPECT_EQ(channels[2].filters[0].units_in, unit_nanotesla);
    EXPECT_EQ(channels[0].filters.size(), 2u); // no coil given for hy
    EXPECT_EQ(channels[1].filters.back().name, "eh4_converter_0.5mv");
    EXPECT_DOUBLE_EQ(channels[1].filters.back().gain, 2.0);
    for (size_t k = 4; k < 6; ++k) {
        EXPECT_EQ(channels[k].component, "ch" + std::to_string(k + 1));
        EXPECT_EQ(channels[k].kind, ChannelKind::auxiliary);
        EXPECT_TRUE(channels[k].filters.empty());
    }
    const auto two = describe_channels(block_with(2, 0, 0, 0), Calibration{});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].component, "ex");
}

TEST(run_times, ids_sort_in_time_and_ends_are_the_last_samples) {
    EXPECT_EQ(run_id(1714564800, 4), "20240501T120000_dec4");
    EXPECT_EQ(run_id(1714564861, 12), "20240501T120101_de12");
    EXPECT_LT(run_id(1714564809, 2), run_id(1714564810, 0));
    EXPECT_LT(run_id(946684799, 4), run_id(946684800, 4)); // 1999 before 2000
    EXPECT_EQ(mt_time(0), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(mt_time(2147483646), "2038-01-19T03:14:06+00:00");
    // The time of the last sample, start + (n - 1) * 2^code / 192000 s, worked out by hand.
    struct Case {
        const char* name;
        int32_t code, samples;
        int64_t seconds, nanoseconds;
    };
    const Case cases[] = {
        {"one second after the first sample", 0, 192001, 1, 0},
        {"4095 periods of 12 kHz", 4, 4096, 0, 341250000},
        {"4095 periods of 23.4375 Hz", 13, 4096, 174, 720000000},
        {"65534 periods of code 20", 20, 65535, 357903, 18666667},   // .0186666666.. rounded up
        {"one period of code 20, 5.46 s", 20, 2, 5, 461333333},     // .4613333333.. rounded down
        {"one sample: its start", 0, 1, 0, 0},
        {"no sample: the start", 4, 0, 0, 0},
        {"one period of 192 kHz", 0, 2, 0, 5208},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t s = 0, ns = 0;
        last_sample_time(100, c.code, c.samples, s, ns);
        EXPECT_EQ(s, 100 + c.seconds);
        EXPECT_EQ(ns, c.nanoseconds);
    }
    EXPECT_EQ(mt_time(100, 341333333), "1970-01-01T00:01:40.341333333+00:00");
    EXPECT_EQ(mt_time(100, 480000000), "1970-01-01T00:01:40.48+00:00");
}

} // namespace
} // namespace orv::mth5
