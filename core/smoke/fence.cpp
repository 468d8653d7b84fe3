#include "core/smoke/fence.h"

#include <algorithm>
#include <string>

#include "core/smoke/records.h"

namespace velmora {

bool Codec<smoke::FenceKind>::read(Reader& r, smoke::FenceKind& out) {
    uint64_t index = 0;
    if (!r.varint<32>(index)) return false;
    out = index < 3 ? static_cast<smoke::FenceKind>(index) : smoke::FenceKind::Other;
    return true;
}

bool Codec<smoke::Id16Text>::read(Reader& r, smoke::Id16Text& out) {
    std::string text;
    if (!r.read(text)) return false;
    auto id = id_from_base58<Id16>(text);
    if (!id) return r.fail(CodecError::UnknownVariant);
    out.id = *id;
    return true;
}

bool Codec<smoke::CallMembers>::read(Reader& r, smoke::CallMembers& out) {
    uint64_t n = 0;
    if (!r.varint<64>(n)) return false;
    out.members.clear();
    out.members.reserve(std::min<uint64_t>(n, smoke::CallMembers::kKept));
    for (uint64_t i = 0; i < n; ++i) {
        smoke::CallMember m;
        if (!r.read(m)) return false;
        if (out.members.size() < smoke::CallMembers::kKept) out.members.push_back(m);
    }
    return true;
}

}  // namespace velmora
