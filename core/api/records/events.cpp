#include "core/api/records/events.h"

namespace velmora::api {

std::optional<std::size_t> event_kind(std::string_view type) {
    const auto& tags = json::kInternal<Event>.tags;
    for (std::size_t i = 0; i < tags.size(); ++i)
        if (tags[i] == type) return i;
    return std::nullopt;
}

std::string_view event_type_name(const Event& e) {
    return json::kInternal<Event>.tags[e.index()];
}

std::string event_text(const Event& e) {
    std::string buf;
    buf.reserve(128);
    json::write_text(e, buf);
    return buf;
}

}  // namespace velmora::api
