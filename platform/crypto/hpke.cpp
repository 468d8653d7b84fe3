#include "platform/crypto/hpke.h"

#include <limits>
#include <string_view>

#include "base/try.h"
#include "platform/crypto/aead.h"
#include "platform/crypto/hkdf.h"

namespace velmora::crypto {

namespace {

constexpr std::string_view kVersionLabel = "HPKE-v1";

template <class Buffer>
void put(Buffer& out, ByteView v) {
    out.insert(out.end(), v.begin(), v.end());
}
template <class Buffer>
void put_u16(Buffer& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

Bytes kem_suite_id() {
    Bytes id = to_bytes(std::string_view("KEM"));
    put_u16(id, kHpkeKemX25519);
    return id;
}

Bytes hpke_suite_id(HpkeAead aead) {
    Bytes id = to_bytes(std::string_view("HPKE"));
    put_u16(id, kHpkeKemX25519);
    put_u16(id, kHpkeKdfHkdfSha256);
    put_u16(id, static_cast<uint16_t>(aead));
    return id;
}

// The input keying material is usually secret (a DH value, a psk), so the labelled copy is too.
Secret<32> labeled_extract(ByteView suite_id, ByteView salt, std::string_view label, ByteView ikm) {
    SecretBytes labeled;
    labeled.reserve(kVersionLabel.size() + suite_id.size() + label.size() + ikm.size());
    put(labeled, as_bytes(kVersionLabel));
    put(labeled, suite_id);
    put(labeled, as_bytes(label));
    put(labeled, ikm);
    return hkdf_sha256_extract(salt, view(labeled));
}

PrimitiveResult<SecretBytes> labeled_expand(ByteView suite_id, ByteView prk, std::string_view label,
                                            ByteView info, std::size_t length) {
    // Checked before the length is written into two bytes of the label.
    if (length > kHpkeMaxExport) return std::unexpected(PrimitiveError::TooLong);
    Bytes labeled;
    labeled.reserve(2 + kVersionLabel.size() + suite_id.size() + label.size() + info.size());
    put_u16(labeled, static_cast<uint16_t>(length));
    put(labeled, as_bytes(kVersionLabel));
    put(labeled, suite_id);
    put(labeled, as_bytes(label));
    put(labeled, info);
    return hkdf_sha256_expand(prk, labeled, length);
}

// DHKEM's ExtractAndExpand over the concatenated DH values and the KEM context.
PrimitiveResult<Secret<32>> kem_shared_secret(ByteView dh, ByteView kem_context) {
    const Bytes suite = kem_suite_id();
    Secret<32> prk = labeled_extract(suite, {}, "eae_prk", dh);
    VELMORA_TRY(secret, labeled_expand(suite, prk.view(), "shared_secret", kem_context, 32));
    return Secret<32>(view(*secret));
}

struct Encapsulation {
    ByteArray<kHpkeEncSize> enc;
    Secret<32> shared_secret;
};

// Encap, or AuthEncap when a sender key pair is given.
PrimitiveResult<Encapsulation> encap(const X25519Public& pk_r, const X25519KeyPair& ephemeral,
                                     const X25519KeyPair* sender) {
    SecretBytes dh;
    VELMORA_TRY(dh_e, x25519(ephemeral.secret, pk_r));
    put(dh, dh_e->view());
    if (sender != nullptr) {
        VELMORA_TRY(dh_s, x25519(sender->secret, pk_r));
        put(dh, dh_s->view());
    }
    Bytes kem_context = concat({ephemeral.public_key, pk_r});
    if (sender != nullptr) append(kem_context, sender->public_key);
    VELMORA_TRY(secret, kem_shared_secret(view(dh), kem_context));
    return Encapsulation{ephemeral.public_key, std::move(*secret)};
}

// Decap, or AuthDecap when the sender's public key is given.
PrimitiveResult<Secret<32>> decap(ByteView enc, const X25519Secret& sk_r,
                                  const X25519Public* pk_s) {
    if (enc.size() != kHpkeEncSize) return std::unexpected(PrimitiveError::BadLength);
    X25519Public pk_e{};
    std::copy(enc.begin(), enc.end(), pk_e.begin());
    SecretBytes dh;
    VELMORA_TRY(dh_e, x25519(sk_r, pk_e));
    put(dh, dh_e->view());
    if (pk_s != nullptr) {
        VELMORA_TRY(dh_s, x25519(sk_r, *pk_s));
        put(dh, dh_s->view());
    }
    Bytes kem_context = concat({enc, x25519_public_key(sk_r)});
    if (pk_s != nullptr) append(kem_context, *pk_s);
    return kem_shared_secret(view(dh), kem_context);
}

std::size_t key_size(HpkeAead aead) {
    switch (aead) {
        case HpkeAead::Aes128Gcm:
            return 16;
        case HpkeAead::ChaCha20Poly1305:
            return 32;
        case HpkeAead::ExportOnly:
            return 0;
    }
    return 0;
}

Aead primitive(HpkeAead aead) {
    return aead == HpkeAead::Aes128Gcm ? Aead::Aes128Gcm : Aead::ChaCha20Poly1305;
}

// VerifyPSKInputs: a psk comes with its id, and only in the modes that use one.
bool psk_inputs_fit(HpkeMode mode, ByteView psk, ByteView psk_id) {
    const bool got_psk = !psk.empty();
    if (got_psk != !psk_id.empty()) return false;
    const bool mode_takes_psk = mode == HpkeMode::Psk || mode == HpkeMode::AuthPsk;
    return got_psk == mode_takes_psk;
}

}  // namespace

struct HpkeSetup {
    static PrimitiveResult<HpkeContext> key_schedule(HpkeContext::Role role, HpkeAead aead,
                                                     HpkeMode mode, const Secret<32>& shared_secret,
                                                     ByteView info, ByteView psk, ByteView psk_id) {
        if (!psk_inputs_fit(mode, psk, psk_id)) return std::unexpected(PrimitiveError::BadLength);
        const Bytes suite = hpke_suite_id(aead);
        Secret<32> psk_id_hash = labeled_extract(suite, {}, "psk_id_hash", psk_id);
        Secret<32> info_hash = labeled_extract(suite, {}, "info_hash", info);
        Bytes context{static_cast<uint8_t>(mode)};
        append(context, psk_id_hash.view());
        append(context, info_hash.view());
        Secret<32> secret = labeled_extract(suite, shared_secret.view(), "secret", psk);

        HpkeContext out(role, aead);
        if (aead != HpkeAead::ExportOnly) {
            auto key = labeled_expand(suite, secret.view(), "key", context, key_size(aead));
            auto nonce = labeled_expand(suite, secret.view(), "base_nonce", context, 12);
            if (!key) return std::unexpected(key.error());
            if (!nonce) return std::unexpected(nonce.error());
            out.key_ = std::move(*key);
            out.base_nonce_ = Secret<12>(view(*nonce));
        }
        VELMORA_TRY(exporter, labeled_expand(suite, secret.view(), "exp", context, 32));
        out.exporter_secret_ = Secret<32>(view(*exporter));
        return out;
    }

    static PrimitiveResult<HpkeSender> sender(HpkeAead aead, HpkeMode mode,
                                              const X25519Public& pk_r, ByteView info, ByteView psk,
                                              ByteView psk_id, const X25519KeyPair* sender,
                                              const X25519KeyPair& ephemeral) {
        if (!psk_inputs_fit(mode, psk, psk_id)) return std::unexpected(PrimitiveError::BadLength);
        VELMORA_TRY(encapsulated, encap(pk_r, ephemeral, sender));
        auto context = key_schedule(HpkeContext::Role::Sender, aead, mode,
                                    encapsulated->shared_secret, info, psk, psk_id);
        if (!context) return std::unexpected(context.error());
        return HpkeSender{encapsulated->enc, std::move(*context)};
    }

    static PrimitiveResult<HpkeContext> receiver(HpkeAead aead, HpkeMode mode, ByteView enc,
                                                 const X25519Secret& sk_r, ByteView info,
                                                 ByteView psk, ByteView psk_id,
                                                 const X25519Public* pk_s) {
        if (!psk_inputs_fit(mode, psk, psk_id)) return std::unexpected(PrimitiveError::BadLength);
        VELMORA_TRY(shared_secret, decap(enc, sk_r, pk_s));
        return key_schedule(HpkeContext::Role::Receiver, aead, mode, *shared_secret, info, psk,
                            psk_id);
    }
};

X25519KeyPair hpke_derive_key_pair(ByteView ikm) {
    const Bytes suite = kem_suite_id();
    Secret<32> prk = labeled_extract(suite, {}, "dkp_prk", ikm);
    // 32 bytes never exceed the expansion limit.
    auto sk = labeled_expand(suite, prk.view(), "sk", {}, 32);
    return x25519_keypair_from(X25519Secret(view(*sk)));
}

PrimitiveResult<ByteArray<12>> HpkeContext::next_nonce() const {
    // The sequence number must still be incrementable after this message (RFC 9180 5.2);
    // 64 bits of it are far more than any caller sends.
    if (seq_ == std::numeric_limits<uint64_t>::max()) {
        return std::unexpected(PrimitiveError::TooLong);
    }
    ByteArray<12> nonce = base_nonce_.array();
    for (std::size_t i = 0; i < 8; ++i) nonce[11 - i] ^= static_cast<uint8_t>(seq_ >> (8 * i));
    return nonce;
}

PrimitiveResult<Bytes> HpkeContext::seal(ByteView aad, ByteView plaintext) {
    if (role_ != Role::Sender || aead_ == HpkeAead::ExportOnly) {
        return std::unexpected(PrimitiveError::BadLength);
    }
    VELMORA_TRY(nonce, next_nonce());
    WipeOnExit wipe_nonce(*nonce);
    auto ct = aead_seal(primitive(aead_), view(key_), *nonce, aad, plaintext);
    if (ct) ++seq_;
    return ct;
}

PrimitiveResult<SecretBytes> HpkeContext::open(ByteView aad, ByteView ciphertext) {
    if (role_ != Role::Receiver || aead_ == HpkeAead::ExportOnly) {
        return std::unexpected(PrimitiveError::BadLength);
    }
    VELMORA_TRY(nonce, next_nonce());
    WipeOnExit wipe_nonce(*nonce);
    auto pt = aead_open(primitive(aead_), view(key_), *nonce, aad, ciphertext);
    if (pt) ++seq_;
    return pt;
}

PrimitiveResult<SecretBytes> HpkeContext::export_secret(ByteView exporter_context,
                                                        std::size_t length) const {
    return labeled_expand(hpke_suite_id(aead_), exporter_secret_.view(), "sec", exporter_context,
                          length);
}

PrimitiveResult<HpkeSender> hpke_setup_base_s(HpkeAead aead, const X25519Public& pk_r,
                                              ByteView info, const X25519KeyPair& ephemeral) {
    return HpkeSetup::sender(aead, HpkeMode::Base, pk_r, info, {}, {}, nullptr, ephemeral);
}

PrimitiveResult<HpkeContext> hpke_setup_base_r(HpkeAead aead, ByteView enc,
                                               const X25519Secret& sk_r, ByteView info) {
    return HpkeSetup::receiver(aead, HpkeMode::Base, enc, sk_r, info, {}, {}, nullptr);
}

PrimitiveResult<HpkeSender> hpke_setup_psk_s(HpkeAead aead, const X25519Public& pk_r, ByteView info,
                                             ByteView psk, ByteView psk_id,
                                             const X25519KeyPair& ephemeral) {
    return HpkeSetup::sender(aead, HpkeMode::Psk, pk_r, info, psk, psk_id, nullptr, ephemeral);
}

PrimitiveResult<HpkeContext> hpke_setup_psk_r(HpkeAead aead, ByteView enc, const X25519Secret& sk_r,
                                              ByteView info, ByteView psk, ByteView psk_id) {
    return HpkeSetup::receiver(aead, HpkeMode::Psk, enc, sk_r, info, psk, psk_id, nullptr);
}

PrimitiveResult<HpkeSender> hpke_setup_auth_s(HpkeAead aead, const X25519Public& pk_r,
                                              ByteView info, const X25519KeyPair& sender,
                                              const X25519KeyPair& ephemeral) {
    return HpkeSetup::sender(aead, HpkeMode::Auth, pk_r, info, {}, {}, &sender, ephemeral);
}

PrimitiveResult<HpkeContext> hpke_setup_auth_r(HpkeAead aead, ByteView enc,
                                               const X25519Secret& sk_r, ByteView info,
                                               const X25519Public& pk_s) {
    return HpkeSetup::receiver(aead, HpkeMode::Auth, enc, sk_r, info, {}, {}, &pk_s);
}

PrimitiveResult<HpkeSender> hpke_setup_auth_psk_s(HpkeAead aead, const X25519Public& pk_r,
                                                  ByteView info, ByteView psk, ByteView psk_id,
                                                  const X25519KeyPair& sender,
                                                  const X25519KeyPair& ephemeral) {
    return HpkeSetup::sender(aead, HpkeMode::AuthPsk, pk_r, info, psk, psk_id, &sender, ephemeral);
}

PrimitiveResult<HpkeContext> hpke_setup_auth_psk_r(HpkeAead aead, ByteView enc,
                                                   const X25519Secret& sk_r, ByteView info,
                                                   ByteView psk, ByteView psk_id,
                                                   const X25519Public& pk_s) {
    return HpkeSetup::receiver(aead, HpkeMode::AuthPsk, enc, sk_r, info, psk, psk_id, &pk_s);
}

PrimitiveResult<HpkeSealed> hpke_seal_base(HpkeAead aead, const X25519Public& pk_r, ByteView info,
                                           ByteView aad, ByteView plaintext,
                                           const X25519KeyPair& ephemeral) {
    VELMORA_TRY(sender, hpke_setup_base_s(aead, pk_r, info, ephemeral));
    VELMORA_TRY(ct, sender->context.seal(aad, plaintext));
    return HpkeSealed{sender->enc, std::move(*ct)};
}

PrimitiveResult<SecretBytes> hpke_open_base(HpkeAead aead, ByteView enc, const X25519Secret& sk_r,
                                            ByteView info, ByteView aad, ByteView ciphertext) {
    VELMORA_TRY(context, hpke_setup_base_r(aead, enc, sk_r, info));
    return context->open(aad, ciphertext);
}

PrimitiveResult<SecretBytes> hpke_receive_export_base(HpkeAead aead, ByteView enc,
                                                      const X25519Secret& sk_r, ByteView info,
                                                      ByteView exporter_context,
                                                      std::size_t length) {
    VELMORA_TRY(context, hpke_setup_base_r(aead, enc, sk_r, info));
    return context->export_secret(exporter_context, length);
}

}  // namespace velmora::crypto
