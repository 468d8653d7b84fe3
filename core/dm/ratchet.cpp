#include "core/dm/ratchet.h"

#include <algorithm>
#include <cstring>

#include "base/fatal.h"
#include "core/dm/ratchet_keys.h"
#include "platform/crypto/aead.h"
#include "platform/crypto/x25519.h"

namespace velmora::dm {
namespace {

std::optional<Secret<32>> clone_opt(const std::optional<Secret<32>>& v) {
    if (!v) return std::nullopt;
    return v->clone();
}

void put_be32(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// The working copy of a receive without the skipped keys: those stay in the stored state until
// the receive succeeds, so a copy costs the same with a thousand keys held as with none.
RatchetState copy_without_skipped(const RatchetState& s) {
    RatchetState c;
    c.root_key = s.root_key.clone();
    c.send_secret = clone_opt(s.send_secret);
    c.remote_key = s.remote_key;
    c.send_chain = clone_opt(s.send_chain);
    c.recv_chain = clone_opt(s.recv_chain);
    c.send_count = s.send_count;
    c.recv_count = s.recv_count;
    c.prev_send_count = s.prev_send_count;
    c.retired = s.retired;
    c.send_public = s.send_public;
    return c;
}

// Removes entry i: the last entry takes its place and its old slot is wiped.
void take_skipped(SkippedKeys& keys, std::size_t i) {
    if (i + 1 != keys.size()) keys[i] = keys.back();
    secure_wipe(&keys.back(), sizeof(SkippedKey));
    keys.pop_back();
}

// Keys whose age is the lifetime or more go; the others keep their order.
void expire_skipped(SkippedKeys& keys, uint64_t now) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        uint64_t age = now > keys[i].stored_at ? now - keys[i].stored_at : 0;
        if (age >= kSkippedKeyLifetimeS) continue;
        if (kept != i) keys[kept] = keys[i];
        ++kept;
    }
    for (std::size_t i = kept; i < keys.size(); ++i) secure_wipe(&keys[i], sizeof(SkippedKey));
    keys.resize(kept);
}

std::expected<SecretBytes, RatchetError> open_with(const Secret<32>& message_key,
                                                   const RatchetHeader& h, ByteView ciphertext,
                                                   ByteView ad) {
    if (ciphertext.size() < crypto::kAeadTagSize) return std::unexpected(RatchetError::Decrypt);
    MessageKeys keys = message_keys(message_key);
    Bytes full_ad = ratchet_associated_data(ad, h);
    SecretBytes plain(ciphertext.size() - crypto::kAeadTagSize);
    if (!crypto::aead_open_into(crypto::Aead::ChaCha20Poly1305, keys.key.view(), keys.nonce.view(),
                                full_ad, ciphertext, plain))
        return std::unexpected(RatchetError::Decrypt);
    return plain;
}

}  // namespace

std::string_view to_text(RatchetSendError e) noexcept {
    switch (e) {
        case RatchetSendError::ChainExhausted:
            return "DM sending chain exhausted";
        case RatchetSendError::PlaintextTooLarge:
            return "DM plaintext exceeds AEAD limit";
        case RatchetSendError::InvalidRemoteKey:
            return "invalid remote ratchet key";
    }
    return "DM sending chain exhausted";
}

RatchetState RatchetState::clone() const {
    RatchetState c = copy_without_skipped(*this);
    c.skipped = skipped;
    return c;
}

bool operator==(const RatchetState& a, const RatchetState& b) {
    return a.root_key == b.root_key && a.send_secret == b.send_secret &&
           a.remote_key == b.remote_key && a.send_chain == b.send_chain &&
           a.recv_chain == b.recv_chain && a.send_count == b.send_count &&
           a.recv_count == b.recv_count && a.prev_send_count == b.prev_send_count &&
           a.skipped == b.skipped && a.retired == b.retired;
}

bool ratchet_state_sound(const RatchetState& s) {
    if (s.send_chain && !s.send_secret) return false;
    if (!s.send_chain && !s.remote_key) return false;
    return s.skipped.size() <= kMaxSkippedKeys && s.retired.size() <= kMaxRetiredChains;
}

wire::DmSealed to_sealed_frame(SealedMessage m) {
    return wire::DmSealed{m.header.ratchet_key, m.header.prev_chain_len, m.header.message_number,
                          std::move(m.ciphertext)};
}

SealedMessage from_sealed_frame(wire::DmSealed f) {
    return SealedMessage{RatchetHeader{f.ratchet_key, f.previous_count, f.number},
                         std::move(f.ciphertext)};
}

Bytes ratchet_associated_data(ByteView prefix, const RatchetHeader& h) {
    Bytes ad;
    ad.reserve(prefix.size() + 40);
    ad.insert(ad.end(), prefix.begin(), prefix.end());
    ad.insert(ad.end(), h.ratchet_key.begin(), h.ratchet_key.end());
    put_be32(ad, h.prev_chain_len);
    put_be32(ad, h.message_number);
    return ad;
}

std::expected<RatchetState, RatchetError> ratchet_start_initiator(
    Secret<32>& root, const ByteArray<32>& responder_key, RandomSource& rng) {
    RatchetStart start = derive_ratchet_start(root);
    Secret<32> secret;
    rng.fill(secret.mut());
    auto dh = crypto::x25519(secret, responder_key);
    if (!dh) return std::unexpected(RatchetError::Decrypt);
    RootStep step = root_step(start.dh_root, *dh);
    RatchetState s;
    s.root_key = std::move(step.root_key);
    s.send_chain = std::move(step.chain_key);
    s.send_public = crypto::x25519_public_key(secret);
    s.send_secret = std::move(secret);
    s.remote_key = responder_key;
    s.recv_chain = std::move(start.first_chain);
    return s;
}

RatchetState ratchet_start_responder(Secret<32>& root, const Secret<32>& own_secret) {
    RatchetStart start = derive_ratchet_start(root);
    RatchetState s;
    s.root_key = std::move(start.dh_root);
    s.send_secret = own_secret.clone();
    s.send_public = crypto::x25519_public_key(own_secret);
    s.send_chain = std::move(start.first_chain);
    return s;
}

std::expected<SealedMessage, RatchetSendError> ratchet_encrypt(RatchetState& s, ByteView plaintext,
                                                               ByteView ad, RandomSource& rng) {
    if (s.send_count == UINT32_MAX) return std::unexpected(RatchetSendError::ChainExhausted);
    if (plaintext.size() >= kMaxPlaintext)
        return std::unexpected(RatchetSendError::PlaintextTooLarge);
    if (!s.send_chain) {
        if (!s.remote_key) fatal("DM responder must receive first");
        Secret<32> secret;
        rng.fill(secret.mut());
        auto dh = crypto::x25519(secret, *s.remote_key);
        if (!dh) return std::unexpected(RatchetSendError::InvalidRemoteKey);
        RootStep step = root_step(s.root_key, *dh);
        s.root_key = std::move(step.root_key);
        s.send_chain = std::move(step.chain_key);
        s.send_public = crypto::x25519_public_key(secret);
        s.send_secret = std::move(secret);
    }
    if (!s.send_secret) fatal("missing sending DH key");
    if (!s.send_chain) fatal("missing sending chain");
    SealedMessage out;
    out.header = RatchetHeader{s.send_public, s.prev_send_count, s.send_count};
    ChainStep step = chain_step(*s.send_chain);
    MessageKeys keys = message_keys(step.message_key);
    Bytes full_ad = ratchet_associated_data(ad, out.header);
    out.ciphertext.resize(plaintext.size() + crypto::kAeadTagSize);
    if (!crypto::aead_seal_into(crypto::Aead::ChaCha20Poly1305, keys.key.view(), keys.nonce.view(),
                                full_ad, plaintext, out.ciphertext))
        fatal("DM plaintext exceeds AEAD limit");
    s.send_chain = std::move(step.chain_key);
    ++s.send_count;
    return out;
}

namespace {

// Skipping on a working copy whose skipped list holds only the keys this receive adds; `held`
// keys stay in the stored state meanwhile and count towards the limit.
std::expected<void, RatchetError> skip_keys(RatchetState& s, uint32_t target, uint64_t now,
                                            std::size_t held) {
    uint32_t count = target > s.recv_count ? target - s.recv_count : 0;
    if (count > kMaxSkippedKeys || held + s.skipped.size() + count > kMaxSkippedKeys)
        return std::unexpected(RatchetError::TooManySkipped);
    if (s.recv_count >= target || !s.recv_chain) return {};
    if (!s.remote_key) return std::unexpected(RatchetError::Decrypt);
    s.skipped.reserve(s.skipped.size() + count);
    while (s.recv_count < target) {
        ChainStep step = chain_step(*s.recv_chain);
        s.skipped.push_back(SkippedKey{*s.remote_key, s.recv_count, now, step.message_key.array()});
        s.recv_chain = std::move(step.chain_key);
        ++s.recv_count;
    }
    return {};
}

}  // namespace

std::expected<void, RatchetError> skip_message_keys(RatchetState& s, uint32_t target,
                                                    uint64_t now) {
    return skip_keys(s, target, now, 0);
}

namespace {

// Steps 3 to 7 of a receive, on the working copy: the message key of a message that is not
// among the skipped keys.
std::expected<Secret<32>, RatchetError> next_message_key(RatchetState& c, const RatchetHeader& h,
                                                         uint64_t now, std::size_t held) {
    if (c.remote_key && *c.remote_key == h.ratchet_key) {
        if (h.message_number < c.recv_count) return std::unexpected(RatchetError::Duplicate);
    } else {
        for (const RetiredChain& r : c.retired) {
            if (r.ratchet_key != h.ratchet_key) continue;
            return std::unexpected(h.message_number < r.final_count ? RatchetError::Duplicate
                                                                    : RatchetError::Decrypt);
        }
        if (auto skipped = skip_keys(c, h.prev_chain_len, now, held); !skipped)
            return std::unexpected(skipped.error());
        if (!c.send_secret) return std::unexpected(RatchetError::Decrypt);
        auto dh = crypto::x25519(*c.send_secret, h.ratchet_key);
        if (!dh) return std::unexpected(RatchetError::Decrypt);
        RootStep step = root_step(c.root_key, *dh);
        c.root_key = std::move(step.root_key);
        c.recv_chain = std::move(step.chain_key);
        if (c.remote_key) {
            c.retired.push_back(RetiredChain{*c.remote_key, c.recv_count});
            if (c.retired.size() > kMaxRetiredChains) c.retired.erase(c.retired.begin());
        }
        c.remote_key = h.ratchet_key;
        c.prev_send_count = c.send_count;
        c.send_count = 0;
        c.recv_count = 0;
        c.send_secret.reset();
        c.send_chain.reset();
        c.send_public = {};
    }
    if (auto skipped = skip_keys(c, h.message_number, now, held); !skipped)
        return std::unexpected(skipped.error());
    if (c.recv_count == UINT32_MAX || !c.recv_chain) return std::unexpected(RatchetError::Decrypt);
    ChainStep step = chain_step(*c.recv_chain);
    c.recv_chain = std::move(step.chain_key);
    ++c.recv_count;
    return std::move(step.message_key);
}

bool key_expired(const SkippedKey& k, uint64_t now) {
    uint64_t age = now > k.stored_at ? now - k.stored_at : 0;
    return age >= kSkippedKeyLifetimeS;
}

}  // namespace

// The same as running every step on a whole copy and keeping it on success: the skipped list is
// only read until the message has opened, and then changed in the order the steps give (expired
// keys out keeping the others' order, then the used key replaced by the last, or the new keys
// appended).
std::expected<SecretBytes, RatchetError> ratchet_decrypt(RatchetState& s, const RatchetHeader& h,
                                                         ByteView ciphertext, ByteView ad,
                                                         uint64_t now) {
    std::size_t held = 0;
    const SkippedKey* found = nullptr;
    for (const SkippedKey& k : s.skipped) {
        if (key_expired(k, now)) continue;
        ++held;
        if (!found && k.ratchet_key == h.ratchet_key && k.number == h.message_number) found = &k;
    }
    if (found) {
        auto plain = open_with(Secret<32>(found->message_key), h, ciphertext, ad);
        if (!plain) return plain;
        expire_skipped(s.skipped, now);
        auto at = std::find_if(s.skipped.begin(), s.skipped.end(), [&](const SkippedKey& k) {
            return k.ratchet_key == h.ratchet_key && k.number == h.message_number;
        });
        take_skipped(s.skipped, static_cast<std::size_t>(at - s.skipped.begin()));
        return plain;
    }
    RatchetState c = copy_without_skipped(s);  // wiped when it goes, whatever the outcome
    auto key = next_message_key(c, h, now, held);
    if (!key) return std::unexpected(key.error());
    auto plain = open_with(*key, h, ciphertext, ad);
    if (!plain) return plain;
    SkippedKeys kept = std::move(s.skipped);
    expire_skipped(kept, now);
    kept.insert(kept.end(), c.skipped.begin(), c.skipped.end());
    s = std::move(c);
    s.skipped = std::move(kept);
    return plain;
}

void wipe_ratchet(RatchetState& s) {
    s.root_key.wipe();
    s.send_secret.reset();
    s.remote_key.reset();
    s.send_chain.reset();
    s.recv_chain.reset();
    s.send_count = s.recv_count = s.prev_send_count = 0;
    s.send_public = {};
    if (!s.skipped.empty()) secure_wipe(s.skipped.data(), s.skipped.size() * sizeof(SkippedKey));
    if (!s.retired.empty()) secure_wipe(s.retired.data(), s.retired.size() * sizeof(RetiredChain));
    // Releasing the buffers through the wiping allocator clears their spare capacity too.
    SkippedKeys().swap(s.skipped);
    RetiredChains().swap(s.retired);
}

}  // namespace velmora::dm

namespace velmora {

bool Codec<dm::RatchetState>::read(Reader& r, dm::RatchetState& s) {
    if (!(r.read(s.root_key) && r.read(s.send_secret) && r.read(s.remote_key) &&
          r.read(s.send_chain) && r.read(s.recv_chain) && r.read(s.send_count) &&
          r.read(s.recv_count) && r.read(s.prev_send_count) && r.read(s.skipped) &&
          r.read(s.retired)))
        return false;
    if (!dm::ratchet_state_sound(s)) return r.fail(CodecError::UnknownVariant);
    s.send_public = s.send_secret ? crypto::x25519_public_key(*s.send_secret) : ByteArray<32>{};
    return true;
}

}  // namespace velmora
