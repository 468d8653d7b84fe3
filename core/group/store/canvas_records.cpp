#include "core/group/store/canvas_records.h"

namespace velmora::group::store {

namespace {

template <class T>
std::expected<std::pair<T, ByteView>, CodecError> read_front(ByteView body) {
    Reader r(body);
    T value{};
    if (!r.read(value)) return std::unexpected(r.error());
    return std::pair{std::move(value), body.subspan(r.position())};
}

}  // namespace

std::expected<std::pair<CanvasMessage, ByteView>, CodecError> read_canvas_message(ByteView body) {
    if (body.size() > kMaxCanvasMessageBytes) return std::unexpected(CodecError::UnknownLength);
    return read_front<CanvasMessage>(body);
}

std::expected<std::pair<TwoIdBody, ByteView>, CodecError> read_two_id_body(ByteView body) {
    if (body.size() >= kTwoIdBodyLimit) return std::unexpected(CodecError::UnknownLength);
    return read_front<TwoIdBody>(body);
}

}  // namespace velmora::group::store
