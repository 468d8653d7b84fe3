#include "mls_crypto/seeded_hpke.h"

#include <algorithm>
#include <cstring>

#include "base/fatal.h"
#include "mls_crypto/hpke_config.h"
#include "platform/crypto/chacha20.h"
#include "platform/crypto/hpke.h"

namespace velmora::mls_crypto {

namespace {

constexpr uint64_t kBlockLimit = uint64_t{1} << 32;
const ByteArray<12> kZeroNonce{};

void next_block_into(HpkeKeystream& ks, uint8_t* out) {
    if (ks.next_block >= kBlockLimit) fatal("internal HPKE keystream exhausted");
    ByteArray<64> b =
        crypto::chacha20_block(ks.key, kZeroNonce, static_cast<uint32_t>(ks.next_block));
    std::memcpy(out, b.data(), 64);
    secure_wipe(b.data(), b.size());
    ++ks.next_block;
}

// Wipes the keystream when a seal leaves, on every path.
struct ClearOnExit {
    HpkeKeystream& ks;
    ~ClearOnExit() { clear_hpke_keystream(ks); }
};

}  // namespace

bool HpkeKeystream::is_clear() const {
    uint8_t acc = 0;
    for (uint8_t b : key.view()) acc |= b;
    for (uint8_t b : block.view()) acc |= b;
    return !seeded && acc == 0 && next_block == 0 && position == 0;
}

void seed_hpke_keystream(HpkeKeystream& ks, ByteView seed) {
    if (seed.size() != 32) fatal("internal HPKE seed length");
    clear_hpke_keystream(ks);
    ks.key = Secret<32>(seed);
    ks.seeded = true;
}

void draw_seeded_hpke_bytes(HpkeKeystream& ks, MutByteView out) {
    if (!ks.seeded) fatal("internal HPKE draw before seed");
    std::fill(out.begin(), out.end(), uint8_t{0});
    std::size_t done = 0;
    // The rest of the buffered block first.
    if (ks.position != 0) {
        std::size_t take = std::min<std::size_t>(64 - ks.position, out.size());
        for (std::size_t i = 0; i < take; ++i) out[i] ^= ks.block[ks.position + i];
        done = take;
        ks.position = static_cast<uint8_t>((ks.position + take) % 64);
    }
    // Whole blocks straight into the output.
    while (out.size() - done >= 64) {
        uint8_t b[64];
        next_block_into(ks, b);
        for (std::size_t i = 0; i < 64; ++i) out[done + i] ^= b[i];
        secure_wipe(b, sizeof b);
        done += 64;
    }
    // A final partial block is kept for the next draw.
    if (done < out.size()) {
        next_block_into(ks, ks.block.data());
        std::size_t take = out.size() - done;
        for (std::size_t i = 0; i < take; ++i) out[done + i] ^= ks.block[i];
        ks.position = static_cast<uint8_t>(take);
    }
}

void clear_hpke_keystream(HpkeKeystream& ks) {
    ks.key.wipe();
    ks.block.wipe();
    ks.position = 0;
    ks.next_block = 0;
    ks.seeded = false;
}

mls::CryptoValue<mls::HpkeCiphertext> seeded_hpke_seal(HpkeKeystream& ks,
                                                       const mls::HpkeConfig& config,
                                                       ByteView public_key, ByteView info,
                                                       ByteView aad, ByteView plaintext) {
    ClearOnExit clear{ks};
    auto aead = hpke_aead_of(config);
    if (!aead) return std::unexpected(mls::CryptoError::CryptoLibraryError);
    if (public_key.size() != crypto::kHpkeEncSize)
        return std::unexpected(mls::CryptoError::InvalidLength);

    Secret<32> ikm;
    draw_seeded_hpke_bytes(ks, ikm.mut());
    crypto::X25519KeyPair ephemeral = crypto::hpke_derive_key_pair(ikm.view());
    ikm.wipe();

    crypto::X25519Public pk_r{};
    std::memcpy(pk_r.data(), public_key.data(), pk_r.size());
    SecretBytes own_plaintext = to_secure(plaintext);
    auto sealed = crypto::hpke_seal_base(*aead, pk_r, info, aad, view(own_plaintext), ephemeral);
    if (!sealed) {
        bool invalid = sealed.error() == crypto::PrimitiveError::BadLength ||
                       sealed.error() == crypto::PrimitiveError::BadPublicKey ||
                       sealed.error() == crypto::PrimitiveError::ZeroSharedSecret;
        return std::unexpected(invalid ? mls::CryptoError::InvalidLength
                                       : mls::CryptoError::CryptoLibraryError);
    }
    return mls::HpkeCiphertext{Bytes(sealed->enc.begin(), sealed->enc.end()),
                               std::move(sealed->ciphertext)};
}

}  // namespace velmora::mls_crypto
