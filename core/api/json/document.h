// JSON text parsed for reading in document order: every member of an object in the order of the
// text (a key given twice is kept twice, so a reader can refuse it), every node with its place in
// the text for error positions. Built by the strict parser of parser.h; untrusted text always
// comes in through `parse_document` or `parse_value` with their limits, never another parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.h"
#include "core/api/json/texts.h"

namespace velmora::api::json {

// Limits of one parse; the byte limit is checked before any parsing.
struct Limits {
    std::size_t max_bytes = 1 << 20;
    // Arrays and objects nested this deep or deeper fail with "recursion limit exceeded".
    std::size_t max_depth = 128;
};

enum class NodeKind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

// One node in preorder. An array's elements follow it; an object's members follow it as a key
// node (a String) and then the value's subtree. `next` is the index just past the subtree.
struct DocNode {
    NodeKind kind = NodeKind::Null;
    bool flag = false;
    uint32_t count = 0;  // elements of an array, members of an object
    uint32_t next = 0;
    uint32_t end = 0;  // byte offset just past the value in the text
    union {
        uint64_t u;
        int64_t i;
        double d;
    } num{};
    std::string text;  // a string's text, escapes resolved
};

struct Document {
    std::string_view source;  // the parsed text, for positions; the caller keeps it alive
    std::vector<DocNode> nodes;

    // " at line {} column {}" for the byte just before `end`.
    std::string position(uint32_t end) const;
};

// Parses untrusted JSON text (RFC 8259, UTF-8 checked, lone surrogates refused) within `limits`.
// The document refers to `text` for positions.
ReadResult<Document> parse_document(std::string_view text, const Limits& limits);

// The first line and column suffix for an offset; both count from 1.
std::string position_suffix(std::string_view text, std::size_t offset);

}  // namespace velmora::api::json
