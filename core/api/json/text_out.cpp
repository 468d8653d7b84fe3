#include <charconv>
#include <cmath>

#include "core/api/json/kit.h"

namespace velmora::api::json {

namespace {

// Shortest text that reads back to v; a whole number keeps ".0", as the JSON library writes it.
template <class F>
void append_float(std::string& buf, F v) {
    char tmp[40];
    auto r = std::to_chars(tmp, tmp + sizeof tmp - 2, v);
    bool whole = true;
    for (const char* p = tmp; p != r.ptr; ++p)
        if (*p == '.' || *p == 'e') whole = false;
    buf.append(tmp, r.ptr);
    if (whole) buf += ".0";
}

// Length of the valid UTF-8 sequence at s[i] (a byte >= 0x80), or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) -> unsigned {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
    };
    auto cont = [&](std::size_t k) { return (at(k) & 0xc0) == 0x80; };
    unsigned c = at(0);
    if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
    if (c == 0xe0) return at(1) >= 0xa0 && at(1) <= 0xbf && cont(2) ? 3 : 0;
    if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xed) return at(1) >= 0x80 && at(1) <= 0x9f && cont(2) ? 3 : 0;
    if (c == 0xf0) return at(1) >= 0x90 && at(1) <= 0xbf && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xf1 && c <= 0xf3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xf4) return at(1) >= 0x80 && at(1) <= 0x8f && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

// Bytes of the longest start of a valid sequence at s[i] that an invalid sequence has, at least
// one: each such piece becomes one U+FFFD, as the JSON library's dump replaces them.
std::size_t invalid_run(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) -> unsigned {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
    };
    unsigned c = at(0);
    std::size_t n = 0;
    unsigned lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf)
        n = 2;
    else if (c == 0xe0)
        n = 3, lo = 0xa0;
    else if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef)
        n = 3;
    else if (c == 0xed)
        n = 3, hi = 0x9f;
    else if (c == 0xf0)
        n = 4, lo = 0x90;
    else if (c >= 0xf1 && c <= 0xf3)
        n = 4;
    else if (c == 0xf4)
        n = 4, hi = 0x8f;
    else
        return 1;
    if (at(1) < lo || at(1) > hi) return 1;
    std::size_t k = 2;
    while (k < n && (at(k) & 0xc0) == 0x80) ++k;
    return k;
}

}  // namespace

void TextOut::f64(double v) {
    if (!std::isfinite(v)) return null();
    value_start();
    append_float(buf_, v);
}

void TextOut::f32(float v) {
    if (!std::isfinite(v)) return null();
    value_start();
    append_float(buf_, v);
}

void TextOut::append_escaped(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    buf_ += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t run = i;
        while (i < s.size()) {
            auto c = static_cast<unsigned char>(s[i]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++i;
        }
        buf_.append(s.data() + run, i - run);
        if (i == s.size()) break;
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            std::size_t n = utf8_length(s, i);
            if (n == 0) {
                buf_ += "\xef\xbf\xbd";
                i += invalid_run(s, i);
            } else {
                buf_.append(s.data() + i, n);
                i += n;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                buf_ += "\\\"";
                break;
            case '\\':
                buf_ += "\\\\";
                break;
            case '\b':
                buf_ += "\\b";
                break;
            case '\f':
                buf_ += "\\f";
                break;
            case '\n':
                buf_ += "\\n";
                break;
            case '\r':
                buf_ += "\\r";
                break;
            case '\t':
                buf_ += "\\t";
                break;
            default:
                buf_ += "\\u00";
                buf_ += kHex[c >> 4];
                buf_ += kHex[c & 0xf];
        }
    }
    buf_ += '"';
}

}  // namespace velmora::api::json
