// The canvas's operations on characters and the group message bodies that carry them (kind 276),
// and the small two-id body of kinds 269, 271 and 272. Readers here check only the record; the
// caller checks the kind and the body length first and the extension block after.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"

namespace velmora::group::store {

inline constexpr std::size_t kMaxCanvasMessageBytes = 49'152;
// A body of kinds 269, 271 and 272 is shorter than this.
inline constexpr std::size_t kTwoIdBodyLimit = 82;

struct CanvasCharRef {
    Id32 author;
    uint32_t site = 0;
    uint64_t seq = 0;
    VELMORA_RECORD(CanvasCharRef, author, site, seq);
};

struct CanvasInsert {  // 0
    std::optional<CanvasCharRef> after;
    CanvasCharRef at;
    std::string text;
    VELMORA_RECORD(CanvasInsert, after, at, text);
};
struct CanvasDelete {  // 1
    CanvasCharRef from;
    uint32_t len = 0;
    VELMORA_RECORD(CanvasDelete, from, len);
};
struct CanvasThirdOp {  // 2
    std::optional<CanvasCharRef> first;
    CanvasCharRef second;
    uint32_t n = 0;
    VELMORA_RECORD(CanvasThirdOp, first, second, n);
};
using CanvasOp = std::variant<CanvasInsert, CanvasDelete, CanvasThirdOp>;

struct CanvasEdits {  // 0
    std::vector<CanvasOp> ops;
    VELMORA_RECORD(CanvasEdits, ops);
};
struct CanvasWant {  // 1
    VELMORA_RECORD(CanvasWant);
};
struct CanvasAnswer {  // 2
    Id32 id;
    uint16_t a = 0;
    uint16_t b = 0;
    bool flag = false;
    std::vector<CanvasOp> ops;
    VELMORA_RECORD(CanvasAnswer, id, a, b, flag, ops);
};
struct CanvasReset {  // 3
    VELMORA_RECORD(CanvasReset);
};
using CanvasStep = std::variant<CanvasEdits, CanvasWant, CanvasAnswer, CanvasReset>;

struct CanvasMessage {
    uint32_t generation = 0;
    CanvasStep step;
    VELMORA_RECORD(CanvasMessage, generation, step);
};

enum class TwoIdAction : uint8_t { A0, A1, A2, A3, A4, A5, A6, A7, A8 };
VELMORA_ENUM(TwoIdAction, A8);

struct TwoIdBody {
    Id32 first;
    TwoIdAction action = TwoIdAction::A0;
    Id32 second;
    VELMORA_RECORD(TwoIdBody, first, action, second);
};

// The record at the front of a body and the bytes after it (the extension block), or the decode
// failure. Bodies over their bounds are refused before reading.
std::expected<std::pair<CanvasMessage, ByteView>, CodecError> read_canvas_message(ByteView body);
std::expected<std::pair<TwoIdBody, ByteView>, CodecError> read_two_id_body(ByteView body);

}  // namespace velmora::group::store
