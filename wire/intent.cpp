#include "wire/intent.h"

namespace velmora {

bool Codec<wire::AccessList>::read(Reader& r, wire::AccessList& out) {
    uint64_t n = 0;
    if (!r.varint<64>(n)) return false;
    if (n > wire::AccessList::kMaxRoles) return r.fail(CodecError::UnknownVariant);
    if (!read_items(r, n, out.roles)) return false;
    if (!r.varint<64>(n)) return false;
    if (n > wire::AccessList::kMaxMembers) return r.fail(CodecError::UnknownVariant);
    return read_items(r, n, out.members);
}

}  // namespace velmora
