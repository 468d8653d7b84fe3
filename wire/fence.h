// The fence record: which device of a Ghost holds the main role, signed by that device. Stored in
// the vault and carried in Smoke frames.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/codec.h"

namespace velmora::wire {

// Three written kinds; Other stands for any larger index read from storage or a peer and is never
// written (encoding it is refused), so an unknown kind cannot be written back as a known one.
enum class FenceKind : uint8_t { Kind0, Kind1, Kind2, Other };

struct FenceRecord {
    Id16 holder;
    uint64_t counter = 0;
    uint64_t value = 0;
    Id16 id;
    FenceKind kind = FenceKind::Kind0;
    ByteArray<64> signature{};
    VELMORA_RECORD(FenceRecord, holder, counter, value, id, kind, signature);
};

}  // namespace velmora::wire

template <>
struct velmora::Codec<velmora::wire::FenceKind> {
    static constexpr bool may_refuse = true;
    template <class W>
    static void write(W& w, velmora::wire::FenceKind k) {
        if (k == velmora::wire::FenceKind::Other) return w.fail(CodecError::CannotWrite);
        w.byte(static_cast<uint8_t>(k));
    }
    static bool read(Reader& r, velmora::wire::FenceKind& out);
};
