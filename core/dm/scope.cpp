#include "core/dm/scope.h"

#include <algorithm>

#include "platform/crypto/blake3.h"

namespace velmora::dm {
namespace {

ByteView text(std::string_view s) {
    return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

void put_be32(crypto::Blake3& h, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    h.update(b);
}

}  // namespace

ByteArray<32> scope_of(std::string_view label, ByteView material) {
    Secret<32> key = crypto::blake3_derive_key(label, material);
    static constexpr uint8_t kS = 0x73;
    return crypto::blake3_keyed(key.array(), ByteView(&kS, 1));
}

ByteArray<32> scope_pair_id(const Secret<32>& pair_secret) {
    return scope_of(kLabelScopePair, pair_secret.view());
}

ByteArray<32> derive_ik_scope(const ByteArray<32>& static_key) {
    crypto::Blake3 h;
    h.update(text(kLabelScopeIk));
    h.update(static_key);
    return h.finalize();
}

Secret<32> derive_contact_root(const ByteArray<16>& contact_secret) {
    return crypto::blake3_derive_key(kLabelContactRoot, contact_secret);
}

Secret<32> derive_contact_psk(const Secret<32>& contact_root) {
    return crypto::blake3_derive_key(kLabelContactPsk, contact_root.view());
}

ByteArray<32> derive_contact_scope(const Secret<32>& contact_root) {
    return scope_of(kLabelScopeContact, contact_root.view());
}

ByteArray<16> derive_link_id(const ByteArray<16>& contact_secret) {
    return scope16(derive_contact_scope(derive_contact_root(contact_secret)));
}

ByteArray<32> derive_message_id(const wire::ConvRef& conv, const Id32& own, const Id32& author,
                                const ByteArray<16>& nonce) {
    crypto::Blake3 h;
    h.update(text(kLabelMessageId));
    if (auto* c = std::get_if<wire::ConvChannel>(&conv)) {
        static constexpr uint8_t kChannel = 0x01;
        h.update(ByteView(&kChannel, 1));
        h.update(c->group);
        put_be32(h, c->channel);
    } else if (auto* d = std::get_if<wire::ConvDm>(&conv)) {
        static constexpr uint8_t kDirect = 0x02;
        h.update(ByteView(&kDirect, 1));
        const Id32& lo = std::min(own, d->ghost);
        const Id32& hi = std::max(own, d->ghost);
        h.update(lo);
        h.update(hi);
    } else {
        static constexpr uint8_t kNotes = 0x03;
        h.update(ByteView(&kNotes, 1));
        h.update(own);
    }
    h.update(author);
    h.update(nonce);
    return h.finalize();
}

}  // namespace velmora::dm
