#include "core/group/store/typed_payload.h"

namespace velmora::group::store {

namespace {

template <class T>
TypedGroupPayload decode_bounded(uint16_t type, bool accept, ByteView body, std::size_t limit) {
    if (body.size() > limit) return PayloadRefused{type, false};
    auto value = decode_exact<T>(body);
    if (!value || !accept) return PayloadRefused{type, true};
    return std::move(*value);
}

}  // namespace

TypedGroupPayload decode_typed_group_payload(uint16_t type, bool accept, ByteView body) {
    switch (type) {
        case 260:
            return decode_bounded<MemberBlocks>(type, accept, body, kMaxMemberBlocksBody);
        case 261:
            return decode_bounded<SeqMarker>(type, accept, body, kMaxSeqMarkerBody);
        case 262:
            return decode_bounded<RefList>(type, accept, body, kMaxTaggedRefBody);
        default:
            return PayloadNotHandled{};
    }
}

}  // namespace velmora::group::store
