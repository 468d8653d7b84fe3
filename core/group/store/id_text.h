// A 16-byte identifier stored as its Base58 text, as some frame and conversation records keep it.
#pragma once

#include "base/base58.h"
#include "base/bytes.h"
#include "base/codec.h"

namespace velmora::group::store {

struct IdText16 {
    Id16 id;
    friend bool operator==(const IdText16&, const IdText16&) = default;
};

}  // namespace velmora::group::store

// Written as the text of the id in Base58; a text outside the alphabet, or one that decodes to
// anything but 16 bytes, fails the read.
template <>
struct velmora::Codec<velmora::group::store::IdText16> {
    template <class W>
    static void write(W& w, const velmora::group::store::IdText16& v) {
        w.write(base58_encode(v.id.view()));
    }
    static bool read(Reader& r, velmora::group::store::IdText16& out) {
        std::string text;
        if (!r.read(text)) return false;
        auto bytes = base58_decode(text);
        if (!bytes || bytes->size() != 16) return r.fail(CodecError::UnknownVariant);
        out.id = Id16::from(*bytes);
        return true;
    }
};
