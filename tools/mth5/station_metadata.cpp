// Station metadata from options and a metadata file.
#include "tools/mth5/station_metadata.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <span>
#include <utility>

#include "tools/lib/path_text.h"
#include "tools/lib/utf8.h"

namespace orv::mth5 {

// What a text file not in UTF-8 is told, at the line of its first such byte.
constexpr const char* not_utf8_text =
    "not UTF-8 (saved in another encoding, such as Windows-1252?): save it as UTF-8";
namespace {

std::optional<size_t> key_index(std::string_view key) noexcept {
    for (size_t i = 0; i < required_keys.size(); ++i)
        if (required_keys[i] == key) return i;
    for (size_t i = 0; i < optional_keys.size(); ++i)
        if (optional_keys[i] == key) return required_keys.size() + i;
    return std::nullopt;
}

std::string_view trimmed(std::string_view s) noexcept {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A finite decimal number, the whole text.
std::optional<double> parse_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Where a value is given: an option or the metadata file, or a column of a table's row.
std::string where(std::string_view key, std::string_view row) {
    if (!row.empty() && key != "survey") return "the " + std::string(key) + " column (" + std::string(row) + ")";
    return option_of(key) + " (or " + std::string(key) + " = ... in the --metadata file)";
}

} // namespace

std::string option_of(std::string_view key) {
    std::string name = "--" + std::string(key);
    for (char& c : name)
        if (c == '_') c = '-';
    return name;
}

void MetadataValues::set(std::string_view key, std::string value) {
    if (const auto i = key_index(key)) values_[*i] = std::move(value);
}

const std::string* MetadataValues::get(std::string_view key) const noexcept {
    const auto i = key_index(key);
    return i && values_[*i] ? &*values_[*i] : nullptr;
}

std::optional<std::string> MetadataValues::read_file_text(std::string_view text) {
    // A byte-order mark, as Windows editors write it, is not part of the first key.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::array<bool, required_keys.size() + optional_keys.size()> seen{};
    size_t line_number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        const std::string at = "line " + std::to_string(line_number) + ": ";
        // A file saved in a Windows code page: its accents are bytes UTF-8 does not allow.
        if (!tools::is_utf8(line)) return at + not_utf8_text;
        if (line.empty() || line.front() == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return at + "expected key = value";
        const std::string_view key = trimmed(line.substr(0, equals));
        const auto i = key_index(key);
        if (!i) return at + "unknown key '" + std::string(key) + "'";
        if (seen[*i]) return at + "'" + std::string(key) + "' is given twice";
        seen[*i] = true;
        values_[*i] = std::string(trimmed(line.substr(equals + 1)));
    }
    return std::nullopt;
}

std::optional<std::string> mth5_id(std::string_view given, std::string& id) {
    id.clear();
    for (const char c : given) {
        if (c == ',') continue;
        id += c == ' ' ? '_' : c;
    }
    if (id.empty()) return "is empty";
    for (const char c : id) {
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (alphanumeric) continue;
        const auto u = static_cast<unsigned char>(c);
        std::string shown;
        if (u >= 0x80) shown = "a character outside ASCII";
        else if (u < 0x20 || u == 0x7F) shown = "a control character";
        else shown = std::string("'") + c + "'";
        return "holds " + shown + ": an mth5 id is ASCII letters, digits and '_' (blanks become '_', commas are dropped)";
    }
    return std::nullopt;
}

std::optional<std::string> MetadataValues::resolve(StationMetadata& out, std::string_view row) const {
    const auto where = [row](std::string_view key) { return mth5::where(key, row); };
    for (const std::string_view key : required_keys)
        if (get(key) == nullptr || get(key)->empty())
            return row.empty() || key == "survey" ? "missing " + where(key) : where(key) + " is empty";
    for (const auto& [key, id] : {std::pair{std::string_view("survey"), &StationMetadata::survey},
                                  std::pair{std::string_view("station"), &StationMetadata::station}}) {
        if (const auto problem = mth5_id(*get(key), out.*id)) {
            const std::string& given = *get(key);
            return "the " + std::string(key) + " id '" + (tools::is_utf8(given) ? given : "(not UTF-8)") + "' " +
                   *problem + "; give another with " + where(key);
        }
    }
    struct Range {
        std::string_view key;
        double min, max;
        double StationMetadata::*field;
    };
    const Range ranges[] = {
        {"latitude", -90.0, 90.0, &StationMetadata::latitude},
        {"longitude", -180.0, 360.0, &StationMetadata::longitude},
        {"elevation", -12000.0, 9000.0, &StationMetadata::elevation},
        {"declination", -180.0, 180.0, &StationMetadata::declination},
        {"azimuth", -360.0, 360.0, &StationMetadata::azimuth},
    };
    for (const Range& r : ranges) {
        if (get(r.key) == nullptr) continue; // optional
        const auto v = parse_number(*get(r.key));
        if (!v) return "bad value for " + where(r.key) + ": '" + *get(r.key) + "' (expected a number)";
        if (*v < r.min || *v > r.max)
            return "bad value for " + where(r.key) + ": " + *get(r.key) + " is outside " +
                   std::to_string(static_cast<int>(r.min)) + " .. " + std::to_string(static_cast<int>(r.max));
        out.*r.field = *v;
    }
    out.survey_given = *get("survey");
    out.station_given = *get("station");
    std::string StationMetadata::*texts[] = {&StationMetadata::project, &StationMetadata::geographic_name,
                                             &StationMetadata::acquired_by, &StationMetadata::comments};
    for (size_t i = 0; i < std::size(texts); ++i) {
        const std::string* v = get(optional_keys[i]);
        if (v == nullptr) continue;
        if (!tools::is_utf8(*v)) return "the value of " + where(optional_keys[i]) + " is not well-formed UTF-8";
        out.*texts[i] = *v;
    }
    return std::nullopt;
}

} // namespace orv::mth5

namespace orv::mth5 {
namespace {

// The fields of one CSV record from `text` at `at` (moved past its line end). -> nothing, or
// the problem ("a quote is not closed")
std::optional<std::string> csv_record(std::string_view text, size_t& at, std::vector<std::string>& fields,
                                      size_t& lines) {
    fields.assign(1, std::string());
    bool quoted = false;
    lines = 1;
    while (at < text.size()) {
        const char c = text[at++];
        if (quoted) {
            if (c == '"' && at < text.size() && text[at] == '"') {
                fields.back() += '"';
                ++at;
            } else if (c == '"') {
                quoted = false;
            } else {
                if (c == '\n') ++lines;
                fields.back() += c;
            }
        } else if (c == '"' && fields.back().empty()) {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            break;
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    if (quoted) return "a quote is not closed";
    for (std::string& f : fields) f = std::string(trimmed(f));
    return std::nullopt;
}

} // namespace

std::optional<std::string> read_station_table(std::string_view text, std::string_view name,
                                              const MetadataValues& survey, std::vector<StationRow>& rows) {
    rows.clear();
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::string table(name);
    if (!tools::is_utf8(text)) {
        size_t line = 1;
        for (size_t start = 0;;) {
            const size_t end = text.find('\n', start);
            if (!tools::is_utf8(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
                break;
            start = end + 1;
            ++line;
        }
        return "line " + std::to_string(line) + " of " + table + ": " + not_utf8_text;
    }
    size_t at = 0, line = 1, lines = 0;
    std::vector<std::string> fields;
    const auto on_line = [&](size_t n) { return "line " + std::to_string(n) + " of " + table; };
    // The header: the first line that is not blank.
    std::vector<std::string> columns;
    while (at < text.size() && columns.empty()) {
        const size_t first = line;
        if (const auto problem = csv_record(text, at, fields, lines)) return on_line(first) + ": " + *problem;
        line += lines;
        if (fields.size() == 1 && fields[0].empty()) continue;
        columns = fields;
        for (size_t i = 0; i < columns.size(); ++i) {
            const std::string& c = columns[i];
            const bool known = std::find(table_columns.begin(), table_columns.end(), c) != table_columns.end() ||
                               std::find(table_optional_columns.begin(), table_optional_columns.end(), c) !=
                                   table_optional_columns.end();
            if (!known) {
                std::string all;
                for (const auto& list : {std::span<const std::string_view>(table_columns),
                                         std::span<const std::string_view>(table_optional_columns)})
                    for (const std::string_view k : list) all += (all.empty() ? "" : ", ") + std::string(k);
                return on_line(first) + ": unknown column '" + c + "' (the columns are " + all + ")";
            }
            if (std::find(columns.begin(), columns.begin() + static_cast<ptrdiff_t>(i), c) !=
                columns.begin() + static_cast<ptrdiff_t>(i))
                return on_line(first) + ": the column '" + c + "' is given twice";
        }
        for (const std::string_view c : table_columns)
            if (std::find(columns.begin(), columns.end(), c) == columns.end())
                return on_line(first) + ": no column '" + std::string(c) + "' (the header row names the columns: " +
                       "folder,station,latitude,longitude,elevation,declination)";
    }
    if (columns.empty()) return table + ": no header row";
    while (at < text.size()) {
        const size_t first = line;
        const std::string here = on_line(first);
        if (const auto problem = csv_record(text, at, fields, lines)) return here + ": " + *problem;
        line += lines;
        if (fields.size() == 1 && fields[0].empty()) continue;
        if (fields.size() != columns.size())
            return here + ": " + std::to_string(fields.size()) + " fields, the header has " +
                   std::to_string(columns.size()) + " columns (a field holding a comma is quoted: \"Davos, GR\")";
        StationRow row;
        row.line = first;
        MetadataValues values = survey;
        for (size_t i = 0; i < columns.size(); ++i) {
            const bool required =
                std::find(table_columns.begin(), table_columns.end(), columns[i]) != table_columns.end();
            if (columns[i] == "folder") row.folder = fields[i];
            else if (required || !fields[i].empty()) values.set(columns[i], fields[i]); // an empty optional: not given
        }
        if (row.folder.empty()) return here + ": empty folder column";
        std::string part;
        const auto add_part = [&] {
            if (!part.empty() && part != ".") row.folder_parts.push_back(part);
            part.clear();
        };
        for (const char c : row.folder) {
            if (tools::is_path_separator(c)) add_part();
            else part += c;
        }
        add_part();
        const bool absolute = tools::is_path_separator(row.folder.front()) ||
                              (row.folder.size() >= 2 && row.folder[1] == ':');
        if (absolute || std::find(row.folder_parts.begin(), row.folder_parts.end(), "..") != row.folder_parts.end())
            return here + ": the folder '" + row.folder + "' is not inside the campaign's folder (give it relative to it)";
        if (row.folder_parts.empty())
            return here + ": the folder '" + row.folder + "' is the campaign's folder itself (give each station's folder)";
        if (const auto problem = values.resolve(row.station, here)) return *problem;
        for (const StationRow& earlier : rows) {
            if (earlier.station.station == row.station.station)
                return here + ": the station " + row.station.station + " is named twice (also on line " +
                       std::to_string(earlier.line) + ")";
            if (earlier.folder_parts == row.folder_parts)
                return here + ": the folder '" + row.folder + "' is named twice (also on line " +
                       std::to_string(earlier.line) + ")";
        }
        rows.push_back(std::move(row));
    }
    if (rows.empty()) return table + ": no stations (only the header row)";
    return std::nullopt;
}

} // namespace orv::mth5
