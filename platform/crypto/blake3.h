// BLAKE3: hash, keyed hash, key derivation and extendable output of any length.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/secret.h"

namespace velmora::crypto {

ByteArray<32> blake3(ByteView data);
ByteArray<32> blake3_keyed(const ByteArray<32>& key, ByteView data);
// derive_key mode: the context string is a fixed label such as "velmora/msgid/v1".
Secret<32> blake3_derive_key(std::string_view context, ByteView key_material);

// Incremental hasher; finalize does not change the state, so more input may follow.
class Blake3 {
public:
    Blake3();                                   // hash mode
    explicit Blake3(const ByteArray<32>& key);  // keyed mode
    static Blake3 derive_key(std::string_view context);
    ~Blake3();
    Blake3(const Blake3&);
    Blake3& operator=(const Blake3&);

    void update(ByteView data);
    ByteArray<32> finalize() const;
    // Extendable output: out.size() bytes starting at byte `seek` of the output stream.
    void finalize_xof(MutByteView out, uint64_t seek = 0) const;

private:
    struct State;
    State* s_;
};

}  // namespace velmora::crypto
