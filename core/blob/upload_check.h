// The two presence checks of a companion's upload steps: the call must name its staged upload,
// and a piece step must carry the piece's bytes. Each check reads only its argument.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "base/bytes.h"

namespace velmora::blob {

enum class UploadRefusalKind : uint8_t { InvalidInput, NotFound };
struct UploadRefusal {
    UploadRefusalKind kind;
    std::string_view message;
    friend bool operator==(const UploadRefusal&, const UploadRefusal&) = default;
};

inline constexpr std::string_view kUploadGone =
    "That file is no longer on its way here. Send it again.";
inline constexpr std::string_view kPieceEmpty = "That piece has no bytes.";

std::expected<ByteArray<16>, UploadRefusal> require_staged_id(
    const std::optional<ByteArray<16>>& staged);
// A present piece of zero bytes passes; only a missing one is refused.
std::expected<ByteView, UploadRefusal> require_piece_bytes(const std::optional<Bytes>& piece);

// The checks of one step in their order: "begin" needs the bytes, "index" and "segment" the id
// then the bytes, "finish" and "abort" the id. Another step name passes untouched.
std::expected<void, UploadRefusal> check_upload_step(std::string_view step,
                                                     const std::optional<ByteArray<16>>& staged,
                                                     const std::optional<Bytes>& piece);

}  // namespace velmora::blob
