// The strict JSON parser shared by the document and the value builders (internal to this
// folder). One pass over the text, one event per token; the builder decides what to keep.
// Nesting is bounded by the caller's limit, so recursion is bounded too.
#pragma once

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/api/json/document.h"

namespace velmora::api::json::detail {

// Builder events:
//   null(end) boolean(b, end) unsigned_(u, end) signed_(i, end) floating(d, end)
//   string(std::string&&, end) begin_array() end_array(count, end) begin_object()
//   key(std::string&&) end_object(count, end)
template <class Builder>
class Parser {
  public:
    Parser(std::string_view text, const Limits& limits, Builder& b)
        : text_(text), limits_(limits), b_(b) {}

    ReadResult<void> run() {
        if (text_.size() > limits_.max_bytes)
            return std::unexpected(ReadError{"JSON text of " + std::to_string(text_.size()) +
                                                 " bytes is over the limit of " +
                                                 std::to_string(limits_.max_bytes),
                                             ReadErrorKind::Syntax});
        if (!value(0)) return std::unexpected(std::move(error_));
        skip_ws();
        if (pos_ != text_.size()) {
            fail_at(kTrailingCharacters, pos_ + 1);
            return std::unexpected(std::move(error_));
        }
        return {};
    }

  private:
    bool fail_at(std::string_view what, std::size_t offset) {
        error_ = syntax_error(std::string(what) + position_suffix(text_, offset));
        return false;
    }
    bool fail(std::string_view what) { return fail_at(what, pos_ + 1); }
    bool fail_eof(std::string_view what) { return fail_at(what, text_.size()); }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    uint32_t end32() const { return static_cast<uint32_t>(pos_); }

    void skip_ws() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
            ++pos_;
        }
    }

    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) {
            // Point at the first byte that differs.
            std::size_t i = 0;
            while (pos_ + i < text_.size() && i < word.size() && text_[pos_ + i] == word[i]) ++i;
            if (pos_ + i >= text_.size()) return fail_eof("EOF while parsing a value");
            pos_ += i;
            return fail("expected ident");
        }
        pos_ += word.size();
        return true;
    }

    bool value(std::size_t depth) {
        skip_ws();
        if (at_end()) return fail_eof("EOF while parsing a value");
        switch (peek()) {
            case 'n':
                if (!literal("null")) return false;
                b_.null(end32());
                return true;
            case 't':
                if (!literal("true")) return false;
                b_.boolean(true, end32());
                return true;
            case 'f':
                if (!literal("false")) return false;
                b_.boolean(false, end32());
                return true;
            case '"': {
                std::string s;
                if (!string(s)) return false;
                b_.string(std::move(s), end32());
                return true;
            }
            case '[':
                return array(depth + 1);
            case '{':
                return object(depth + 1);
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
                return fail("expected value");
        }
    }

    bool array(std::size_t depth) {
        if (depth >= limits_.max_depth) return fail(kRecursionLimit);
        ++pos_;
        b_.begin_array();
        uint32_t count = 0;
        skip_ws();
        if (!at_end() && peek() == ']') {
            ++pos_;
            b_.end_array(0, end32());
            return true;
        }
        for (;;) {
            if (!value(depth)) return false;
            ++count;
            skip_ws();
            if (at_end()) return fail_eof("EOF while parsing a list");
            char c = peek();
            if (c == ']') {
                ++pos_;
                b_.end_array(count, end32());
                return true;
            }
            if (c != ',') return fail("expected `,` or `]`");
            ++pos_;
            skip_ws();
            if (!at_end() && peek() == ']') return fail("trailing comma");
        }
    }

    bool object(std::size_t depth) {
        if (depth >= limits_.max_depth) return fail(kRecursionLimit);
        ++pos_;
        b_.begin_object();
        uint32_t count = 0;
        skip_ws();
        if (!at_end() && peek() == '}') {
            ++pos_;
            b_.end_object(0, end32());
            return true;
        }
        for (;;) {
            skip_ws();
            if (at_end()) return fail_eof("EOF while parsing an object");
            if (peek() != '"') return fail("key must be a string");
            std::string k;
            if (!string(k)) return false;
            b_.key(std::move(k));
            skip_ws();
            if (at_end()) return fail_eof("EOF while parsing an object");
            if (peek() != ':') return fail("expected `:`");
            ++pos_;
            if (!value(depth)) return false;
            ++count;
            skip_ws();
            if (at_end()) return fail_eof("EOF while parsing an object");
            char c = peek();
            if (c == '}') {
                ++pos_;
                b_.end_object(count, end32());
                return true;
            }
            if (c != ',') return fail("expected `,` or `}`");
            ++pos_;
            skip_ws();
            if (!at_end() && peek() == '}') return fail("trailing comma");
        }
    }

    bool number() {
        std::size_t start = pos_;
        bool negative = peek() == '-';
        if (negative) ++pos_;
        auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
        if (!digit())
            return at_end() ? fail_eof("EOF while parsing a value") : fail("invalid number");
        bool integer = true;
        if (peek() == '0') {
            ++pos_;
            if (digit()) return fail("invalid number");
        } else {
            while (digit()) ++pos_;
        }
        if (!at_end() && peek() == '.') {
            integer = false;
            ++pos_;
            if (!digit())
                return at_end() ? fail_eof("EOF while parsing a value") : fail("invalid number");
            while (digit()) ++pos_;
        }
        bool negative_exponent = false;
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integer = false;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-'))
                negative_exponent = peek() == '-', ++pos_;
            if (!digit())
                return at_end() ? fail_eof("EOF while parsing a value") : fail("invalid number");
            while (digit()) ++pos_;
        }
        std::string_view lexeme = text_.substr(start, pos_ - start);
        if (integer) {
            std::string_view digits = negative ? lexeme.substr(1) : lexeme;
            uint64_t u = 0;
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
            if (ec == std::errc() && p == digits.data() + digits.size()) {
                if (!negative) {
                    b_.unsigned_(u, end32());
                    return true;
                }
                constexpr uint64_t kMinMagnitude = uint64_t(1) << 63;
                if (u <= kMinMagnitude) {
                    int64_t i = u == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                                   : -static_cast<int64_t>(u);
                    b_.signed_(i, end32());
                    return true;
                }
            }
        }
        double d = 0;
        auto [p, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
        if (ec == std::errc::result_out_of_range) {
            // Below the smallest double reads as zero; above the largest has no value.
            if (!negative_exponent) return fail_at(kNumberOutOfRange, pos_);
            d = negative ? -0.0 : 0.0;
        } else if (ec != std::errc() || !std::isfinite(d)) {
            return fail_at(kNumberOutOfRange, pos_);
        }
        b_.floating(d, end32());
        return true;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u"; pos_ is at the first.
    bool hex4(uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fail_eof("EOF while parsing a string");
            int h = hex(peek());
            if (h < 0) return fail("invalid escape");
            out = out * 16 + static_cast<uint32_t>(h);
            ++pos_;
        }
        return true;
    }

    static void put_utf8(std::string& s, uint32_t cp) {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xc0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xe0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            s += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            s += static_cast<char>(0xf0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            s += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }

    // Length of the valid UTF-8 sequence at pos_ (lead byte >= 0x80), or 0.
    std::size_t utf8_length() const {
        auto at = [&](std::size_t i) -> unsigned {
            return pos_ + i < text_.size() ? static_cast<unsigned char>(text_[pos_ + i]) : 0u;
        };
        auto cont = [&](std::size_t i) { return (at(i) & 0xc0) == 0x80; };
        unsigned c = at(0);
        if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
        if (c == 0xe0) return at(1) >= 0xa0 && at(1) <= 0xbf && cont(2) ? 3 : 0;
        if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) return cont(1) && cont(2) ? 3 : 0;
        if (c == 0xed) return at(1) >= 0x80 && at(1) <= 0x9f && cont(2) ? 3 : 0;  // no surrogates
        if (c == 0xf0) return at(1) >= 0x90 && at(1) <= 0xbf && cont(2) && cont(3) ? 4 : 0;
        if (c >= 0xf1 && c <= 0xf3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
        if (c == 0xf4) return at(1) >= 0x80 && at(1) <= 0x8f && cont(2) && cont(3) ? 4 : 0;
        return 0;
    }

    bool string(std::string& out) {
        ++pos_;  // the opening quote
        for (;;) {
            std::size_t run = pos_;
            while (pos_ < text_.size()) {
                auto c = static_cast<unsigned char>(text_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++pos_;
            }
            out.append(text_.data() + run, pos_ - run);
            if (at_end()) return fail_eof("EOF while parsing a string");
            auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20)
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (c >= 0x80) {
                std::size_t n = utf8_length();
                if (n == 0) return fail("invalid UTF-8 in string");
                out.append(text_.data() + pos_, n);
                pos_ += n;
                continue;
            }
            // A backslash.
            ++pos_;
            if (at_end()) return fail_eof("EOF while parsing a string");
            char e = peek();
            ++pos_;
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xdc00 && cp <= 0xdfff)
                        return fail_at("lone leading surrogate in hex escape", pos_);
                    if (cp >= 0xd800 && cp <= 0xdbff) {
                        if (text_.substr(pos_, 2) != "\\u")
                            return fail("unexpected end of hex escape");
                        pos_ += 2;
                        uint32_t low = 0;
                        if (!hex4(low)) return false;
                        if (low < 0xdc00 || low > 0xdfff)
                            return fail_at("lone leading surrogate in hex escape", pos_);
                        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                    }
                    put_utf8(out, cp);
                    break;
                }
                default:
                    --pos_;
                    return fail("invalid escape");
            }
        }
    }

    std::string_view text_;
    const Limits& limits_;
    Builder& b_;
    std::size_t pos_ = 0;
    ReadError error_;
};

}  // namespace velmora::api::json::detail
