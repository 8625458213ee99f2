// Station metadata from options and a metadata file.
#include "tools/mth5/station_metadata.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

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

std::optional<std::string> id_problem(std::string_view id) {
    if (id.empty()) return "is empty";
    if (!tools::is_utf8(id)) return "is not well-formed UTF-8";
    if (id == "." || id == "..") return "cannot be . or ..";
    if (id.front() == ' ' || id.back() == ' ') return "starts or ends with a blank";
    for (const char c : id) {
        if (c == '/') return "holds a '/' (it names an HDF5 group)";
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "holds a control character";
    }
    return std::nullopt;
}

std::optional<std::string> MetadataValues::resolve(StationMetadata& out) const {
    for (const std::string_view key : required_keys)
        if (get(key) == nullptr || get(key)->empty()) return "missing " + where(key);
    for (const std::string_view key : {std::string_view("survey"), std::string_view("station")})
        if (const auto problem = id_problem(*get(key))) return "the " + std::string(key) + " id " + *problem;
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
    };
    for (const Range& r : ranges) {
        const auto v = parse_number(*get(r.key));
        if (!v) return "bad value for " + where(r.key) + ": '" + *get(r.key) + "' (expected a number)";
        if (*v < r.min || *v > r.max)
            return "bad value for " + where(r.key) + ": " + *get(r.key) + " is outside " +
                   std::to_string(static_cast<int>(r.min)) + " .. " + std::to_string(static_cast<int>(r.max));
        out.*r.field = *v;
    }
    out.survey = *get("survey");
    out.station = *get("station");
    std::string StationMetadata::*texts[] = {&StationMetadata::project, &StationMetadata::geographic_name,
                                             &StationMetadata::acquired_by, &StationMetadata::comments};
    for (size_t i = 0; i < optional_keys.size(); ++i) {
        const std::string* v = get(optional_keys[i]);
        if (v == nullptr) continue;
        if (!tools::is_utf8(*v)) return "the value of " + where(optional_keys[i]) + " is not well-formed UTF-8";
        out.*texts[i] = *v;
    }
    return std::nullopt;
}

} // namespace orv::mth5
