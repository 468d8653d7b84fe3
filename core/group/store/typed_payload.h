// The typed group payloads the distribution code hands over by type code (260, 261, 262): each
// body bounded by its type's size, decoded whole, and answered as its value, a refusal or "not
// one of these".
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "core/group/store/join_records.h"
#include "core/group/store/sub_records.h"

namespace velmora::group::store {

inline constexpr std::size_t kMaxMemberBlocksBody = 57'344;
inline constexpr std::size_t kMaxRefListKeys = 4;

// The type-262 body: at most 4 keys; a longer list fails the decode.
struct RefKeys {
    std::vector<ByteArray<32>> keys;
    friend bool operator==(const RefKeys&, const RefKeys&) = default;
};
struct RefList {
    uint64_t first = 0;
    Id32 id;
    uint64_t second = 0;
    RefKeys keys;
    VELMORA_RECORD(RefList, first, id, second, keys);
};

struct PayloadRefused {
    uint16_t type = 0;
    bool malformed = false;  // clear: over the type's size limit
    friend bool operator==(const PayloadRefused&, const PayloadRefused&) = default;
};
struct PayloadNotHandled {
    friend bool operator==(const PayloadNotHandled&, const PayloadNotHandled&) = default;
};
using TypedGroupPayload =
    std::variant<MemberBlocks, SeqMarker, RefList, PayloadRefused, PayloadNotHandled>;

// A well-formed body is answered as its value only when `accept` is set; otherwise it is refused
// exactly like a malformed one.
TypedGroupPayload decode_typed_group_payload(uint16_t type, bool accept, ByteView body);

}  // namespace velmora::group::store

template <>
struct velmora::Codec<velmora::group::store::RefKeys> {
    template <class W>
    static void write(W& w, const velmora::group::store::RefKeys& k) {
        w.write(k.keys);
    }
    static bool read(Reader& r, velmora::group::store::RefKeys& out) {
        uint64_t n = 0;
        if (!r.varint<64>(n)) return false;
        if (n > velmora::group::store::kMaxRefListKeys) return r.fail(CodecError::UnknownVariant);
        return read_items(r, n, out.keys);
    }
};
