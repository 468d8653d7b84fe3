#include "wire/rendezvous.h"

#include <array>
#include <string>

#include "base/try.h"
#include "platform/crypto/aead.h"
#include "platform/crypto/blake3.h"
#include "wire/signed.h"

namespace velmora::wire {

std::string_view rendezvous_label(ScopeKind kind) {
    static constexpr std::array<std::string_view, 5> kLabels = {
        "velmora/rdv/group/v1", "velmora/rdv/pair/v1", "velmora/rdv/invite/v1",
        "velmora/rdv/contact/v1", "velmora/rdv/smoke/v1"};
    return kLabels[static_cast<std::size_t>(kind)];
}

std::string_view debug_text(NatFiltering f) {
    static constexpr std::array<std::string_view, 4> kNames = {"Unknown", "Eif", "Adf", "Apdf"};
    return kNames[static_cast<std::size_t>(f)];
}

namespace {

Bytes be64(uint64_t v) {
    Bytes b(8);
    for (int i = 0; i < 8; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (56 - 8 * i));
    return b;
}

ByteArray<32> keyed(const Secret<32>& key, std::initializer_list<ByteView> parts) {
    crypto::Blake3 h(key.array());
    for (auto p : parts) h.update(p);
    return h.finalize();
}

bool scope_takes_addresses(ScopeKind k) {
    return k != ScopeKind::Invitation && k != ScopeKind::Contact;
}

}  // namespace

Secret<32> rendezvous_blob_key(ScopeKind kind, const Secret<32>& s) {
    return crypto::blake3_derive_key(std::string(rendezvous_label(kind)) + "/blob", s.view());
}

ByteArray<16> rendezvous_token(ScopeKind kind, const Secret<32>& s, uint64_t epoch) {
    Secret<32> k = crypto::blake3_derive_key(rendezvous_label(kind), s.view());
    auto h = keyed(k, {as_bytes("tok"), be64(epoch)});
    ByteArray<16> out{};
    std::copy_n(h.begin(), 16, out.begin());
    return out;
}

std::optional<uint32_t> rendezvous_valid_until(uint64_t epoch) {
    if (epoch > UINT32_MAX / kRendezvousEpochSeconds) return std::nullopt;
    if ((epoch + 1) * kRendezvousEpochSeconds > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>((epoch + 1) * kRendezvousEpochSeconds);
}

ByteArray<8> rendezvous_member_who(const Secret<32>& s, const crypto::Ed25519Public& member) {
    Secret<32> k = crypto::blake3_derive_key(kRendezvousWhoLabel, s.view());
    auto h = keyed(k, {member});
    ByteArray<8> out{};
    std::copy_n(h.begin(), 8, out.begin());
    return out;
}

namespace {
Bytes proof_message(uint64_t epoch, const crypto::Ed25519Public& publisher,
                    const ByteArray<8>& who) {
    return concat({be64(epoch), publisher, who});
}
}  // namespace

MemberProof make_member_proof(const Secret<32>& s, const crypto::Ed25519KeyPair& member,
                              uint64_t epoch, const crypto::Ed25519Public& publisher_key) {
    MemberProof p;
    p.who = rendezvous_member_who(s, member.public_key);
    p.signature =
        sign_domain(member, SignDomain::BlobSig, proof_message(epoch, publisher_key, p.who));
    return p;
}

std::optional<std::size_t> group_blob_member(const RendezvousBlob& blob, const Secret<32>& s,
                                             uint64_t epoch,
                                             const std::vector<GroupMemberKeys>& members) {
    if (!blob.proof) return std::nullopt;
    Bytes msg = proof_message(epoch, blob.publisher_key, blob.proof->who);
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (rendezvous_member_who(s, members[i].member_key) != blob.proof->who) continue;
        if (verify_domain_signature(members[i].member_key, SignDomain::BlobSig, msg,
                                    blob.proof->signature))
            return i;
        for (const auto& k : members[i].further_keys)
            if (verify_domain_signature(k, SignDomain::BlobSig, msg, blob.proof->signature))
                return i;
        return std::nullopt;
    }
    return std::nullopt;
}

WireResult<Bytes> seal_rendezvous_blob(ScopeKind kind, const Secret<32>& s,
                                       const ByteArray<16>& token, uint64_t epoch,
                                       const RendezvousBlob& b, const ByteArray<24>& nonce) {
    SecretBytes plain;
    auto put = [&](ByteView v) { plain.insert(plain.end(), v.begin(), v.end()); };
    auto be = [&](uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) plain.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    if (b.version == 2) {
        if (kind != ScopeKind::Group) return wire_fail(WireErrorKind::BadLength);
        plain.push_back(2);
        put(b.publisher_key);
        be(b.valid_until, 4);
    } else {
        if (b.version != 1) return wire_fail(WireError::version(b.version));
        if ((b.proof && kind != ScopeKind::Group) ||
            (!b.addresses.empty() && !scope_takes_addresses(kind)) || b.addresses.size() > 4)
            return wire_fail(WireErrorKind::BadLength);
        plain.push_back(1);
        put(b.publisher_key);
        plain.push_back(b.proof ? 1 : 0);
        if (b.proof) {
            put(b.proof->who);
            put(b.proof->signature);
        }
        plain.push_back(static_cast<uint8_t>(b.mapping));
        plain.push_back(static_cast<uint8_t>(b.filtering));
        plain.push_back(b.port_preserved ? 1 : 0);
        plain.push_back(static_cast<uint8_t>(b.addresses.size()));
        for (const auto& a : b.addresses) {
            SignedWriter w;
            w.socket_addr(a);
            put(w.buffer());
        }
        be(b.home_relay, 8);
        plain.push_back(b.flags);
        be(b.valid_until, 4);
    }
    if (plain.size() > kRendezvousPlainMax) return wire_fail(WireErrorKind::TooLong);
    Secret<32> key = rendezvous_blob_key(kind, s);
    Bytes aad = concat({token, be64(epoch)});
    Bytes out(24 + plain.size() + 16);
    std::copy(nonce.begin(), nonce.end(), out.begin());
    auto sealed = crypto::aead_seal_into(crypto::Aead::XChaCha20Poly1305, key.view(), nonce, aad,
                                         view(plain), MutByteView(out).subspan(24));
    if (!sealed) return wire_fail(WireErrorKind::Decrypt);
    return out;
}

WireResult<RendezvousBlob> open_rendezvous_blob(ScopeKind kind, const Secret<32>& s,
                                                const ByteArray<16>& token, uint64_t epoch,
                                                ByteView sealed) {
    if (sealed.size() <= 40) return wire_fail(WireErrorKind::Truncated);
    Secret<32> key = rendezvous_blob_key(kind, s);
    Bytes aad = concat({token, be64(epoch)});
    SecretBytes plain(sealed.size() - 40);
    if (!crypto::aead_open_into(crypto::Aead::XChaCha20Poly1305, key.view(), sealed.first(24), aad,
                                sealed.subspan(24), plain))
        return wire_fail(WireErrorKind::Decrypt);
    SignedReader r(view(plain));
    RendezvousBlob b;
    b.version = plain[0];
    if (b.version == 2) {
        if (kind != ScopeKind::Group) return wire_fail(WireErrorKind::BadLength);
        if (plain.size() < 37) return wire_fail(WireErrorKind::Truncated);
        if (plain.size() > 37) return wire_fail(WireErrorKind::BadLength);
        std::copy_n(plain.begin() + 1, 32, b.publisher_key.begin());
        for (std::size_t i = 33; i < 37; ++i) b.valid_until = (b.valid_until << 8) | plain[i];
        return b;
    }
    if (b.version != 1) return wire_fail(WireError::version(b.version));
    if (plain.size() <= 33) return wire_fail(WireErrorKind::Truncated);
    (void)r.u8();
    VELMORA_TRY(pk, r.array<32>());
    b.publisher_key = *pk;
    VELMORA_TRY(present, r.u8());
    if (*present > 1) return wire_fail(WireError::unknown_type(*present));
    if (*present == 1) {
        if (kind != ScopeKind::Group) return wire_fail(WireErrorKind::BadLength);
        VELMORA_TRY(who, r.array<8>());
        VELMORA_TRY(sig, r.array<64>());
        b.proof = MemberProof{*who, *sig};
    }
    VELMORA_TRY(mapping, r.u8());
    if (*mapping > 3) return wire_fail(WireError::unknown_type(*mapping));
    VELMORA_TRY(filtering, r.u8());
    if (*filtering > 3) return wire_fail(WireError::unknown_type(*filtering));
    VELMORA_TRY(preserved, r.u8());
    if (*preserved > 1) return wire_fail(WireError::unknown_type(*preserved));
    b.mapping = static_cast<NatMapping>(*mapping);
    b.filtering = static_cast<NatFiltering>(*filtering);
    b.port_preserved = *preserved == 1;
    VELMORA_TRY(count, signed_codec_take(r, UINT64_MAX >> 2));
    if (*count > 4 || (*count != 0 && !scope_takes_addresses(kind)))
        return wire_fail(WireErrorKind::BadLength);
    for (uint64_t i = 0; i < *count; ++i) {
        VELMORA_TRY(a, signed_codec_socket_addr(r));
        b.addresses.push_back(*a);
    }
    VELMORA_TRY(relay, r.be64());
    VELMORA_TRY(flags, r.u8());
    VELMORA_TRY(until, r.be32());
    if (r.remaining() != 0) return wire_fail(WireErrorKind::BadLength);
    b.home_relay = *relay;
    b.flags = *flags;
    b.valid_until = *until;
    return b;
}

ByteArray<8> probe_offer_tag(ScopeKind kind, const Secret<32>& s, uint64_t epoch,
                             ByteView probe_entries) {
    Secret<32> k =
        crypto::blake3_derive_key(std::string(rendezvous_label(kind)) + "/bluetooth", s.view());
    Bytes message = concat({Bytes{static_cast<uint8_t>(kind)}, be64(epoch)});
    auto h = keyed(k, {as_bytes("offer"), message, probe_entries});
    ByteArray<8> out{};
    std::copy_n(h.begin(), 8, out.begin());
    return out;
}

std::vector<ProbeMatch> match_probe_offers(const std::vector<ProbeOffer>& offers,
                                           const std::vector<ProbeScope>& scopes,
                                           std::span<const uint64_t> epochs,
                                           const crypto::Ed25519Public& own_key,
                                           ProbeCounters& counters) {
    std::vector<ProbeMatch> matches;
    std::vector<uint16_t> matched_numbers;
    for (const auto& offer : offers) {
        bool any_scope = false, tag_hit = false;
        for (const auto& sc : scopes) any_scope = any_scope || sc.number == offer.scope_number;
        if (!any_scope) {
            ++counters.no_scope;
            continue;
        }
        if (std::find(matched_numbers.begin(), matched_numbers.end(), offer.scope_number) !=
            matched_numbers.end()) {
            ++counters.duplicate;
            continue;
        }
        bool done = false;
        for (std::size_t si = 0; si < scopes.size() && !done; ++si) {
            const auto& sc = scopes[si];
            if (sc.number != offer.scope_number) continue;
            for (uint64_t epoch : epochs) {
                auto tag = probe_offer_tag(sc.kind, sc.secret, epoch, offer.probe_entries);
                if (!ct_equal(tag, offer.tag)) continue;
                tag_hit = true;
                auto token = rendezvous_token(sc.kind, sc.secret, epoch);
                std::optional<RendezvousBlob> blob;
                for (std::size_t len : sc.kind == ScopeKind::Group
                                           ? std::vector<std::size_t>{163, 91}
                                           : std::vector<std::size_t>{91}) {
                    if (len > offer.blob_field.size()) continue;
                    auto opened = open_rendezvous_blob(sc.kind, sc.secret, token, epoch,
                                                       ByteView(offer.blob_field).first(len));
                    if (opened) {
                        blob = std::move(*opened);
                        break;
                    }
                }
                if (!blob) {
                    ++counters.not_opened;
                } else if (blob->publisher_key == own_key) {
                    ++counters.own;
                } else {
                    matches.push_back({si, epoch, std::move(*blob)});
                    matched_numbers.push_back(offer.scope_number);
                }
                done = true;
                break;
            }
        }
        if (!tag_hit) ++counters.tag_miss;
    }
    return matches;
}

}  // namespace velmora::wire
