#include "wire/fence.h"

#include <algorithm>
#include <string>

#include "wire/smoke_records.h"

namespace velmora {

bool Codec<wire::FenceKind>::read(Reader& r, wire::FenceKind& out) {
    uint64_t index = 0;
    if (!r.varint<32>(index)) return false;
    out = index < 3 ? static_cast<wire::FenceKind>(index) : wire::FenceKind::Other;
    return true;
}

bool Codec<wire::Id16Text>::read(Reader& r, wire::Id16Text& out) {
    std::string text;
    if (!r.read(text)) return false;
    auto id = id_from_base58<Id16>(text);
    if (!id) return r.fail(CodecError::UnknownVariant);
    out.id = *id;
    return true;
}

bool Codec<wire::CallMembers>::read(Reader& r, wire::CallMembers& out) {
    uint64_t n = 0;
    if (!r.varint<64>(n)) return false;
    out.members.clear();
    out.members.reserve(std::min<uint64_t>(n, wire::CallMembers::kKept));
    for (uint64_t i = 0; i < n; ++i) {
        wire::CallMember m;
        if (!r.read(m)) return false;
        if (out.members.size() < wire::CallMembers::kKept) out.members.push_back(m);
    }
    return true;
}

}  // namespace velmora
