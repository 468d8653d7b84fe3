// The ChaCha20 stream cipher of RFC 8439 (32-byte key, 12-byte nonce, 32-bit block counter).
#pragma once

#include "base/bytes.h"
#include "base/secret.h"

namespace velmora::crypto {

// One 64-byte block of keystream for the given counter (RFC 8439 section 2.3).
ByteArray<64> chacha20_block(const Secret<32>& key, const ByteArray<12>& nonce, uint32_t counter);

// XORs data with the keystream starting at block `counter` (in place is allowed).
void chacha20_xor(const Secret<32>& key, const ByteArray<12>& nonce, uint32_t counter, ByteView in,
                  MutByteView out);

// A keystream that can be read from any byte offset.
class ChaCha20Keystream {
  public:
    ChaCha20Keystream(const Secret<32>& key, const ByteArray<12>& nonce);
    // Writes the keystream bytes [offset, offset + out.size()) into out. The whole range must
    // lie within the 2^32 blocks of one nonce (256 GiB); the caller keeps below that.
    void read(uint64_t offset, MutByteView out) const;

  private:
    Secret<32> key_;
    ByteArray<12> nonce_;
};

}  // namespace velmora::crypto
