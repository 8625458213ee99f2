// What an MTH5 station needs that an EH4 recording does not hold: survey and station ids,
// position and declination, and a few free texts. They come from command-line options or a
// small metadata file of "key = value" lines; every required value must be there.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::mth5 {

struct StationMetadata {
    std::string survey;        // survey id, as mth5 names it (mth5_id)
    std::string station;       // station id, as mth5 names it
    std::string survey_given;  // the survey id as it was given
    std::string station_given; // the station id as it was given
    double latitude = 0.0;     // degrees, WGS84, -90 .. 90
    double longitude = 0.0;    // degrees, WGS84, -180 .. 360
    double elevation = 0.0;    // metres
    double declination = 0.0;  // degrees east of true north, -180 .. 180
    // The layout's azimuth, degrees east of geographic north, -360 .. 360: ex and hx point
    // there, ey and hy 90 degrees further.
    double azimuth = 0.0;
    // Optional texts.
    std::string project;
    std::string geographic_name;
    std::string acquired_by;
    std::string comments;
};

// The keys, as option names (--survey) and as metadata file keys (survey = ...).
inline constexpr std::array<std::string_view, 6> required_keys = {"survey", "station", "latitude", "longitude",
                                                                  "elevation", "declination"};
inline constexpr std::array<std::string_view, 5> optional_keys = {"project", "geographic_name", "acquired_by",
                                                                  "comments", "azimuth"};

// The command-line option of a key: "--" and the key with "-" for "_" ("--geographic-name").
[[nodiscard]] std::string option_of(std::string_view key);

// Values gathered so far, by key; a later set() replaces an earlier one.
class MetadataValues {
public:
    void set(std::string_view key, std::string value);
    [[nodiscard]] const std::string* get(std::string_view key) const noexcept;

    // Reads "key = value" lines (UTF-8; blank lines and lines starting with # are skipped;
    // the value runs to the end of the line, blanks around it dropped). A key given twice or
    // unknown is an error. -> nothing, or the problem with its line number
    [[nodiscard]] std::optional<std::string> read_file_text(std::string_view text);

    // Checks every value and fills `out`. A missing required value names its option, e.g.
    // "missing --latitude (or latitude = ... in the --metadata file)", or with `row` (a
    // table's "line 4 of stations.csv") its column there. -> nothing, or the problem as one line
    [[nodiscard]] std::optional<std::string> resolve(StationMetadata& out, std::string_view row = {}) const;

private:
    std::array<std::optional<std::string>, required_keys.size() + optional_keys.size()> values_{};
};

// One station of a --stations table.
struct StationRow {
    size_t line = 0;            // in the table, from 1 (the header)
    std::string folder;         // as written: a folder inside the campaign's folder
    std::vector<std::string> folder_parts; // its names, without "." and empty ones
    StationMetadata station;
};

// The columns of a --stations table, in any order: every one of `table_columns`, and any of
// `table_optional_columns`.
inline constexpr std::array<std::string_view, 6> table_columns = {"folder",    "station",   "latitude",
                                                                  "longitude", "elevation", "declination"};
inline constexpr std::array<std::string_view, 4> table_optional_columns = {"geographic_name", "acquired_by",
                                                                           "comments", "azimuth"};

// Reads a --stations table named `name`: CSV in UTF-8 (a byte-order mark allowed), a header
// row of column names, then one row per station; a field may be quoted ("Davos, GR", "" for a
// quote in it); blank lines are skipped. `survey` holds the values every row starts from (the
// survey id, the optional texts); a row's own values take precedence. Every problem names its
// line and column: a column unknown, missing or given twice, a row of another number of
// fields, a value that is empty, no number or out of range, a station id the rule cannot
// make an mth5 id, a folder that is absolute or leads out (".."), a station or a folder named
// twice, a table without rows. -> nothing, or the first problem
[[nodiscard]] std::optional<std::string> read_station_table(std::string_view text, std::string_view name,
                                                            const MetadataValues& survey,
                                                            std::vector<StationRow>& rows);

// The id mth5 makes of a survey or station name, in `id`: every blank becomes '_' and every
// comma is dropped, as mth5 names its groups; what is left must be an alpha numeric id, as
// mt_metadata's standards have survey and station ids (ASCII letters and digits, and the '_'
// the blanks became). -> nothing, or why the name cannot be made one
[[nodiscard]] std::optional<std::string> mth5_id(std::string_view given, std::string& id);

} // namespace orv::mth5
