#include "core/group/intent.h"

namespace velmora {

bool Codec<group::KeyLists>::read(Reader& r, group::KeyLists& out) {
    uint64_t n = 0;
    if (!r.varint<64>(n)) return false;
    if (n > group::KeyLists::kMaxNumbers) return r.fail(CodecError::UnknownVariant);
    if (!read_items(r, n, out.numbers)) return false;
    if (!r.varint<64>(n)) return false;
    if (n > group::KeyLists::kMaxKeys) return r.fail(CodecError::UnknownVariant);
    return read_items(r, n, out.keys);
}

}  // namespace velmora
