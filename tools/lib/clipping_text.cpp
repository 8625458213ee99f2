// The clipping of a recording in words and as JSON.
#include "tools/lib/clipping_text.h"

#include "tools/lib/channel_names.h"
#include "tools/lib/text_forms.h"

namespace orv::tools {

std::string clipped_channels_text(const Clipping& c) {
    std::string text;
    for (size_t k = 0; k < c.channels.size(); ++k) {
        const int64_t n = c.channels[k].at_limits();
        if (n == 0) continue;
        text += (text.empty() ? "" : ", ") + channel_name(static_cast<int32_t>(k)) + " " + std::to_string(n) +
                (text.empty() ? (n == 1 ? " sample (" : " samples (") : " (") + percent_text(c.share(k)) + ")";
    }
    return text;
}

std::string clipping_per_channel_text(const Clipping& c) {
    std::string text;
    for (size_t k = 0; k < c.channels.size(); ++k) {
        const int64_t n = c.channels[k].at_limits();
        text += (k == 0 ? "" : ", ") + channel_name(static_cast<int32_t>(k)) + " " + std::to_string(n);
        if (n > 0) text += " (" + percent_text(c.share(k)) + ")";
    }
    return text + " of " + std::to_string(c.samples_per_channel) + " samples per channel";
}

std::string clipping_json(const Clipping& c) {
    std::string out = "{\"samples_per_channel\":" + std::to_string(c.samples_per_channel) + ",\"channels\":[";
    for (size_t k = 0; k < c.channels.size(); ++k) {
        const ChannelClipping& ch = c.channels[k];
        out += (k == 0 ? "{\"channel\":" : ",{\"channel\":") + std::to_string(k + 1) +
               ",\"name\":" + json_string(channel_name(static_cast<int32_t>(k)));
        out += ",\"at_limits\":" + std::to_string(ch.at_limits()) + ",\"at_min\":" + std::to_string(ch.at_min) +
               ",\"at_max\":" + std::to_string(ch.at_max) + ",\"share\":" + json_number(c.share(k)) + "}";
    }
    return out + "]}";
}

} // namespace orv::tools
