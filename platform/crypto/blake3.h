// BLAKE3: hash, keyed hash, key derivation and extendable output of any length.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"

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

    struct State;  // the tree state; defined in blake3.cpp, which also uses it for one-shot hashes

  private:
    State* s_;
};

// Inputs of several chunks are hashed side by side with AVX2 or SSE4.1 when the CPU has them.
// Tests and benchmarks cap the choice to compare the code paths; the cap applies to the whole
// process and is Avx2 (no cap) by default.
enum class Blake3Backend { Portable, Sse41, Avx2 };
void blake3_limit_backend(Blake3Backend best);
// The code that inputs of several chunks go through now: the best one the CPU has, within the cap.
Blake3Backend blake3_backend();

}  // namespace velmora::crypto
