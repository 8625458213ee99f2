// Station metadata from options and a metadata file.
#include "tools/mth5/station_metadata.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "tools/lib/utf8.h"

namespace orv::mth5 {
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

std::string where(std::string_view key) {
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
        if (line.empty() || line.front() == '#') continue;
        const std::string at = "line " + std::to_string(line_number) + ": ";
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

std::optional<std::string> MetadataValues::resolve(StationMetadata& out) const {
    for (const std::string_view key : required_keys)
        if (get(key) == nullptr || get(key)->empty()) return "missing " + where(key);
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
