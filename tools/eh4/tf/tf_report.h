// eh4 tf's outputs: the estimate as console text, JSON and CSV, and as an SVG plot of apparent
// resistivity and phase against period (log axes, error bars, one colour per band).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/tf/estimator.h"

namespace orv::eh4_tool {

// What the estimate was made from, said with it.
struct TfSource {
    std::vector<std::string> files;          // the files read
    std::vector<std::string> verdicts_json;  // the verdict on each, as verdict_json gives it
    std::vector<std::string> notes;          // one line each: a damaged file, a file left out
    bool physical = false;                   // both coil tables given
    double mv_per_count = 0.0;
};

[[nodiscard]] std::string tf_text(const tf::TfEstimate& e, const TfSource& source);
[[nodiscard]] std::string tf_json(const tf::TfEstimate& e, const TfSource& source);
[[nodiscard]] std::string tf_csv(const tf::TfEstimate& e);

// The plot, `width` pixels wide (the height follows), titled `title`.
[[nodiscard]] std::string tf_svg(const tf::TfEstimate& e, std::string_view title, int32_t width);

// "not enough windows", "coherence too low", "H in one direction only", or "" for ok.
[[nodiscard]] std::string_view quality_text(tf::PeriodQuality q) noexcept;

} // namespace orv::eh4_tool
