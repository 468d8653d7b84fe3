#include "platform/crypto/chacha20.h"

#include <sodium.h>

#include <algorithm>

#include "base/fatal.h"
#include "platform/crypto/sodium_init.h"

namespace velmora::crypto {
namespace {

constexpr uint64_t kBlock = 64;
constexpr uint64_t kBlocksPerNonce = uint64_t{1} << 32;

// The 32-bit counter must not wrap: a wrapped counter repeats keystream under the same nonce.
void check_range(uint64_t first_block, uint64_t bytes) {
    uint64_t blocks = (bytes + kBlock - 1) / kBlock;
    if (first_block > kBlocksPerNonce || blocks > kBlocksPerNonce - first_block) {
        fatal("ChaCha20 keystream past the 32-bit block counter");
    }
}

}  // namespace

ByteArray<64> chacha20_block(const Secret<32>& key, const ByteArray<12>& nonce, uint32_t counter) {
    ensure_sodium();
    ByteArray<64> out{};
    crypto_stream_chacha20_ietf_xor_ic(out.data(), out.data(), out.size(), nonce.data(), counter,
                                       key.data());
    return out;
}

void chacha20_xor(const Secret<32>& key, const ByteArray<12>& nonce, uint32_t counter, ByteView in,
                  MutByteView out) {
    if (in.size() != out.size()) fatal("chacha20_xor: input and output sizes differ");
    check_range(counter, in.size());
    if (in.empty()) return;
    ensure_sodium();
    crypto_stream_chacha20_ietf_xor_ic(out.data(), in.data(), in.size(), nonce.data(), counter,
                                       key.data());
}

ChaCha20Keystream::ChaCha20Keystream(const Secret<32>& key, const ByteArray<12>& nonce)
    : key_(key.clone()), nonce_(nonce) {}

void ChaCha20Keystream::read(uint64_t offset, MutByteView out) const {
    if (out.empty()) return;
    uint64_t block = offset / kBlock;
    std::size_t skip = static_cast<std::size_t>(offset % kBlock);
    check_range(block, skip + out.size());
    std::size_t done = 0;
    if (skip != 0) {
        ByteArray<64> first = chacha20_block(key_, nonce_, static_cast<uint32_t>(block));
        WipeOnExit wipe_first(first);
        done = std::min<std::size_t>(out.size(), kBlock - skip);
        std::memcpy(out.data(), first.data() + skip, done);
        ++block;
    }
    // The rest starts on a block boundary: the keystream is the cipher applied to zeros.
    MutByteView rest = out.subspan(done);
    if (rest.empty()) return;
    std::fill(rest.begin(), rest.end(), uint8_t{0});
    crypto_stream_chacha20_ietf_xor_ic(rest.data(), rest.data(), rest.size(), nonce_.data(),
                                       static_cast<uint32_t>(block), key_.data());
}

}  // namespace velmora::crypto
