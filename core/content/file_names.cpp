#include "core/content/file_names.h"

#include <array>

#include "base/unicode.h"
#include "core/content/checks.h"

namespace velmora::content {
namespace {

bool removed_char(char32_t c) noexcept {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    if (c >= 0x200B && c <= 0x200F) return true;
    if (c >= 0x202A && c <= 0x202E) return true;
    if (c >= 0x2060 && c <= 0x2064) return true;
    if (c >= 0x2066 && c <= 0x2069) return true;
    // The Arabic letter mark and the line and paragraph separators reorder or break a name
    // just as the marks above do.
    return c == 0xFEFF || c == 0x061C || c == 0x2028 || c == 0x2029;
}

bool ascii_letter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string strip_invisible_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = unicode::next_char(text, pos);
        if (!removed_char(c)) unicode::append_utf8(out, c);
    }
    return out;
}

std::string_view trim_name_end(std::string_view s) noexcept {
    while (!s.empty()) {
        if (s.back() == '.') {
            s.remove_suffix(1);
            continue;
        }
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t pos = start;
        if (!unicode::is_white_space(unicode::next_char(s, pos)) || pos != s.size()) break;
        s = s.substr(0, start);
    }
    return s;
}

std::string fold_digit_forms(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = unicode::next_char(text, pos);
        int digit = -1;
        if (c == 0x00B9)
            digit = 1;
        else if (c == 0x00B2 || c == 0x00B3)
            digit = static_cast<int>(c - 0x00B0);
        else if (c == 0x2070 || (c >= 0x2074 && c <= 0x2079))
            digit = static_cast<int>(c - 0x2070);
        else if (c >= 0x2080 && c <= 0x2089)
            digit = static_cast<int>(c - 0x2080);
        else if (c >= 0xFF10 && c <= 0xFF19)
            digit = static_cast<int>(c - 0xFF10);
        if (digit >= 0)
            out.push_back(static_cast<char>('0' + digit));
        else
            unicode::append_utf8(out, c);
    }
    return out;
}

bool is_reserved_device_name(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.remove_suffix(1);
    // Windows reads COM and LPT with a superscript digit as devices too.
    std::string s = fold_digit_forms(stem);
    if (s.size() != 3 && s.size() != 4) return false;
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (s.size() == 3) return s == "CON" || s == "PRN" || s == "AUX" || s == "NUL";
    return (s.starts_with("COM") || s.starts_with("LPT")) && s[3] >= '0' && s[3] <= '9';
}

std::string safe_file_name(std::string_view name) {
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name = name.substr(slash + 1);
    std::string out = strip_invisible_chars(name);
    if (out.size() >= 2 && ascii_letter(out[0]) && out[1] == ':') out.erase(0, 2);
    for (char& c : out)
        if (c == ':') c = '_';
    out.resize(trim_name_end(out).size());
    out = clip_file_name(std::move(out));
    if (out.empty() || is_reserved_device_name(out)) {
        std::string replaced = "attachment";
        const auto dot = out.rfind('.');
        if (dot != std::string::npos && dot != 0 && dot + 1 < out.size())
            replaced += out.substr(dot);
        out = clip_file_name(std::move(replaced));
    }
    return out;
}

namespace {

uint32_t be(ByteView b, std::size_t at, std::size_t n) noexcept {
    uint32_t v = 0;
    for (std::size_t k = 0; k < n; ++k) v = (v << 8) | b[at + k];
    return v;
}

bool png_matches(ByteView b, uint16_t w, uint16_t h) noexcept {
    static constexpr std::array<uint8_t, 8> sig = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // signature, chunk length 13, "IHDR", width, height
    if (b.size() < 24 || !std::equal(sig.begin(), sig.end(), b.begin())) return false;
    if (be(b, 8, 4) != 13 || b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R')
        return false;
    return be(b, 16, 4) == w && be(b, 20, 4) == h;
}

bool start_of_frame(uint8_t m) noexcept {
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
           (m >= 0xCD && m <= 0xCF);
}

bool jpeg_matches(ByteView b, uint16_t w, uint16_t h) noexcept {
    if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return false;
    std::size_t p = 2;
    for (;;) {
        if (p >= b.size() || b[p] != 0xFF) return false;
        while (p < b.size() && b[p] == 0xFF) ++p;  // fill bytes
        if (p >= b.size()) return false;
        const uint8_t m = b[p++];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;
        if (m == 0xDA || m == 0xD9) return false;
        if (p + 2 > b.size()) return false;
        const uint32_t len = be(b, p, 2);
        if (len < 2) return false;
        if (start_of_frame(m)) {
            // length, precision, height, width
            if (len < 7 || p + 7 > b.size()) return false;
            return be(b, p + 3, 2) == h && be(b, p + 5, 2) == w;
        }
        p += len;
    }
}

}  // namespace

bool thumb_matches(const Thumb& t) noexcept {
    if (t.w < 1 || t.w > kMaxThumbSide || t.h < 1 || t.h > kMaxThumbSide) return false;
    if (t.bytes.size() > kMaxThumbBytes) return false;
    return t.format == ThumbFormat::Png ? png_matches(t.bytes, t.w, t.h)
                                        : jpeg_matches(t.bytes, t.w, t.h);
}

}  // namespace velmora::content
