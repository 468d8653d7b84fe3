// Helpers of this folder's tests: read a type from text over both sources, and compare error
// texts with the position suffix of the text side taken off.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/api/json/value.h"

namespace velmora::api::json::testing {

template <class T>
ReadResult<T> from_value(std::string_view text) {
    auto p = parse_value(text, Limits{});
    if (!p) return std::unexpected(p.error());
    return read_value<T>(*p);
}

template <class T>
ReadResult<T> from_text(std::string_view text) {
    return read_text<T>(text, Limits{});
}

// Where " at line {} column {}" starts in a text, or npos.
inline std::size_t position_start(std::string_view t) {
    auto digits_back = [&](std::size_t end) {
        std::size_t i = end;
        while (i > 0 && t[i - 1] >= '0' && t[i - 1] <= '9') --i;
        return i == end ? std::string_view::npos : i;
    };
    std::size_t c = digits_back(t.size());
    constexpr std::string_view kColumn = " column ";
    if (c == std::string_view::npos || c < kColumn.size() ||
        t.substr(c - kColumn.size(), kColumn.size()) != kColumn)
        return std::string_view::npos;
    std::size_t l = digits_back(c - kColumn.size());
    constexpr std::string_view kLine = " at line ";
    if (l == std::string_view::npos || l < kLine.size() ||
        t.substr(l - kLine.size(), kLine.size()) != kLine)
        return std::string_view::npos;
    return l - kLine.size();
}
// The error text without its position suffix.
inline std::string bare(const ReadError& e) {
    return e.text.substr(0, std::min(e.text.size(), position_start(e.text)));
}
inline bool has_position(const ReadError& e) {
    return position_start(e.text) != std::string_view::npos;
}

template <class T>
std::string value_error(std::string_view text) {
    auto r = from_value<T>(text);
    return r ? std::string("<read>") : r.error().text;
}

template <class T>
std::string text_error(std::string_view text) {
    auto r = from_text<T>(text);
    if (r) return "<read>";
    EXPECT_TRUE(has_position(r.error())) << r.error().text;
    return bare(r.error());
}

}  // namespace velmora::api::json::testing
