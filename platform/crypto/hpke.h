// Hybrid public-key encryption (RFC 9180) with KEM DHKEM(X25519, HKDF-SHA256) and KDF
// HKDF-SHA256, in the modes base, psk, auth and auth_psk.
//
// The sender's ephemeral key pair is always the caller's, so that the MLS provider can make it from
// its own seeded keystream; others take x25519_generate() or hpke_derive_key_pair().
//
// Failures: BadLength for an enc, psk or psk_id the mode does not take and for seal/open in the
// export-only suite; BadPublicKey or ZeroSharedSecret for a peer key that gives no usable
// Diffie-Hellman value; AuthFailed for a ciphertext that does not open; TooLong for an export
// longer than 8160 bytes and for a context whose sequence numbers are used up.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/crypto/error.h"
#include "platform/crypto/x25519.h"

namespace velmora::crypto {

// The AEAD identifiers of RFC 9180 section 7.3 that this implementation offers.
enum class HpkeAead : uint16_t {
    Aes128Gcm = 0x0001,
    ChaCha20Poly1305 = 0x0003,
    ExportOnly = 0xFFFF,
};

enum class HpkeMode : uint8_t { Base = 0x00, Psk = 0x01, Auth = 0x02, AuthPsk = 0x03 };

inline constexpr uint16_t kHpkeKemX25519 = 0x0020;
inline constexpr uint16_t kHpkeKdfHkdfSha256 = 0x0001;
inline constexpr std::size_t kHpkeEncSize = 32;
inline constexpr std::size_t kHpkeMaxExport = 255 * 32;

// DeriveKeyPair of DHKEM(X25519, HKDF-SHA256): a key pair from input keying material of any
// length (at least 32 bytes of entropy, for the key to be worth anything).
X25519KeyPair hpke_derive_key_pair(ByteView ikm);

struct HpkeContextTestAccess;
struct HpkeSetup;

// One direction of an HPKE exchange: a sender's context only seals, a receiver's only opens; both
// export. Each seal or open that succeeds uses up one sequence number; a failed open leaves the
// sequence number where it was, so a forged ciphertext cannot desynchronise the receiver. Key,
// nonce and exporter secret are wiped when the context is released.
class HpkeContext {
  public:
    enum class Role : uint8_t { Sender, Receiver };

    HpkeContext(HpkeContext&&) noexcept = default;
    HpkeContext& operator=(HpkeContext&&) noexcept = default;

    Role role() const { return role_; }
    HpkeAead aead() const { return aead_; }
    // The sequence number the next seal or open uses.
    uint64_t sequence() const { return seq_; }

    // Sender only (a receiver's seal is BadLength like an export-only seal).
    PrimitiveResult<Bytes> seal(ByteView aad, ByteView plaintext);
    // Receiver only.
    PrimitiveResult<SecretBytes> open(ByteView aad, ByteView ciphertext);
    // Secret export of 0..8160 bytes.
    PrimitiveResult<SecretBytes> export_secret(ByteView exporter_context, std::size_t length) const;

  private:
    friend struct HpkeContextTestAccess;
    friend struct HpkeSetup;
    HpkeContext(Role role, HpkeAead aead) : role_(role), aead_(aead) {}

    PrimitiveResult<ByteArray<12>> next_nonce() const;

    Role role_;
    HpkeAead aead_;
    SecretBytes key_;
    Secret<12> base_nonce_;
    Secret<32> exporter_secret_;
    uint64_t seq_ = 0;
};

// A sender's set-up: the encapsulated key to send, and the context to seal with.
struct HpkeSender {
    ByteArray<kHpkeEncSize> enc;
    HpkeContext context;
};

PrimitiveResult<HpkeSender> hpke_setup_base_s(HpkeAead aead, const X25519Public& pk_r,
                                              ByteView info, const X25519KeyPair& ephemeral);
PrimitiveResult<HpkeContext> hpke_setup_base_r(HpkeAead aead, ByteView enc,
                                               const X25519Secret& sk_r, ByteView info);

// psk and psk_id must both be non-empty.
PrimitiveResult<HpkeSender> hpke_setup_psk_s(HpkeAead aead, const X25519Public& pk_r, ByteView info,
                                             ByteView psk, ByteView psk_id,
                                             const X25519KeyPair& ephemeral);
PrimitiveResult<HpkeContext> hpke_setup_psk_r(HpkeAead aead, ByteView enc, const X25519Secret& sk_r,
                                              ByteView info, ByteView psk, ByteView psk_id);

// The sender authenticates with its static key pair; the receiver names the sender's public key.
PrimitiveResult<HpkeSender> hpke_setup_auth_s(HpkeAead aead, const X25519Public& pk_r,
                                              ByteView info, const X25519KeyPair& sender,
                                              const X25519KeyPair& ephemeral);
PrimitiveResult<HpkeContext> hpke_setup_auth_r(HpkeAead aead, ByteView enc,
                                               const X25519Secret& sk_r, ByteView info,
                                               const X25519Public& pk_s);

PrimitiveResult<HpkeSender> hpke_setup_auth_psk_s(HpkeAead aead, const X25519Public& pk_r,
                                                  ByteView info, ByteView psk, ByteView psk_id,
                                                  const X25519KeyPair& sender,
                                                  const X25519KeyPair& ephemeral);
PrimitiveResult<HpkeContext> hpke_setup_auth_psk_r(HpkeAead aead, ByteView enc,
                                                   const X25519Secret& sk_r, ByteView info,
                                                   ByteView psk, ByteView psk_id,
                                                   const X25519Public& pk_s);

// Single-shot base mode (SealBase / OpenBase), the form MLS uses for EncryptWithLabel.
struct HpkeSealed {
    ByteArray<kHpkeEncSize> enc;
    Bytes ciphertext;
};
PrimitiveResult<HpkeSealed> hpke_seal_base(HpkeAead aead, const X25519Public& pk_r, ByteView info,
                                           ByteView aad, ByteView plaintext,
                                           const X25519KeyPair& ephemeral);
PrimitiveResult<SecretBytes> hpke_open_base(HpkeAead aead, ByteView enc, const X25519Secret& sk_r,
                                            ByteView info, ByteView aad, ByteView ciphertext);
// Single-shot receiver set-up and export in base mode.
PrimitiveResult<SecretBytes> hpke_receive_export_base(HpkeAead aead, ByteView enc,
                                                      const X25519Secret& sk_r, ByteView info,
                                                      ByteView exporter_context,
                                                      std::size_t length);

}  // namespace velmora::crypto
