#include "wire/intent.h"

namespace velmora {

bool Codec<wire::KeyLists>::read(Reader& r, wire::KeyLists& out) {
    uint64_t n = 0;
    if (!r.varint<64>(n)) return false;
    if (n > wire::KeyLists::kMaxNumbers) return r.fail(CodecError::UnknownVariant);
    if (!read_items(r, n, out.numbers)) return false;
    if (!r.varint<64>(n)) return false;
    if (n > wire::KeyLists::kMaxKeys) return r.fail(CodecError::UnknownVariant);
    return read_items(r, n, out.keys);
}

}  // namespace velmora
