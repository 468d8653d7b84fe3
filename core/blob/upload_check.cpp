#include "core/blob/upload_check.h"

namespace velmora::blob {

std::expected<ByteArray<16>, UploadRefusal> require_staged_id(
    const std::optional<ByteArray<16>>& staged) {
    if (!staged) return std::unexpected(UploadRefusal{UploadRefusalKind::NotFound, kUploadGone});
    return *staged;
}

std::expected<ByteView, UploadRefusal> require_piece_bytes(const std::optional<Bytes>& piece) {
    if (!piece) return std::unexpected(UploadRefusal{UploadRefusalKind::InvalidInput, kPieceEmpty});
    return ByteView(*piece);
}

std::expected<void, UploadRefusal> check_upload_step(std::string_view step,
                                                     const std::optional<ByteArray<16>>& staged,
                                                     const std::optional<Bytes>& piece) {
    const bool needs_id =
        step == "index" || step == "segment" || step == "finish" || step == "abort";
    const bool needs_bytes = step == "begin" || step == "index" || step == "segment";
    if (needs_id) {
        if (auto r = require_staged_id(staged); !r) return std::unexpected(r.error());
    }
    if (needs_bytes) {
        if (auto r = require_piece_bytes(piece); !r) return std::unexpected(r.error());
    }
    return {};
}

}  // namespace velmora::blob
