// Coil response tables.
#include "tools/mth5/coil_table.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace orv::mth5 {
namespace {

bool is_separator(char c) noexcept { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r'; }

// The numbers of one line, or nothing when a field is not a finite number.
std::optional<std::vector<double>> numbers_of(std::string_view line) {
    std::vector<double> values;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_separator(line[i])) ++i;
        if (i == line.size()) break;
        size_t j = i;
        while (j < line.size() && !is_separator(line[j])) ++j;
        const std::string field(line.substr(i, j - i));
        errno = 0;
        char* end = nullptr;
        const double v = std::strtod(field.c_str(), &end);
        if (end != field.c_str() + field.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
        values.push_back(v);
        i = j;
    }
    return values;
}

} // namespace

std::optional<std::string> read_coil_table(std::string_view text, CoilTable& out) {
    out = CoilTable{};
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    size_t line_number = 0;
    bool first_content = true;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        size_t lead = 0;
        while (lead < line.size() && is_separator(line[lead])) ++lead;
        line.remove_prefix(lead);
        if (line.empty() || line.front() == '#') continue;
        const std::string at = "line " + std::to_string(line_number) + ": ";
        const auto numbers = numbers_of(line);
        const bool heading = first_content && !numbers;
        first_content = false;
        if (heading) continue;
        if (!numbers || numbers->size() != 3)
            return at + "expected three numbers: frequency (Hz), amplitude (mV/nT), phase (degrees)";
        const double f = (*numbers)[0], a = (*numbers)[1], p = (*numbers)[2];
        if (f <= 0.0) return at + "the frequency must be above 0 Hz";
        if (!out.frequencies_hz.empty() && f <= out.frequencies_hz.back())
            return at + "the frequencies must increase from row to row";
        if (a <= 0.0) return at + "the amplitude must be above 0 mV/nT";
        if (p < -360.0 || p > 360.0) return at + "the phase must lie within -360 .. 360 degrees";
        out.frequencies_hz.push_back(f);
        out.amplitudes.push_back(a);
        out.phases_deg.push_back(p);
    }
    if (out.frequencies_hz.empty()) return "no rows: expected lines of frequency (Hz), amplitude (mV/nT), phase (degrees)";
    return std::nullopt;
}

} // namespace orv::mth5
