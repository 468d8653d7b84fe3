#include "core/dm/hello.h"

#include "wire/dm_hello.h"
#include "wire/signed.h"

namespace velmora::dm {
namespace {

template <class W>
void write_plain(W& w, const Hello& h) {
    w.write(h.ghost);
    w.write(h.static_binding);
    w.write(h.name);
    w.write(h.slot_cert);
    w.write(h.reset);
}

bool read_plain(Reader& r, Hello& h) {
    return r.read(h.ghost) && r.read(h.static_binding) && r.read(h.name) && r.read(h.slot_cert) &&
           r.read(h.reset);
}

// A hello the peer could not read back (a name that is not UTF-8) is not written.
DmResult<Bytes> finish(Bytes out, const BytesWriter& w, const Hello& h) {
    if (!w.ok() || (h.name && !is_utf8(as_bytes(*h.name)))) return dm_fail(DmErrorKind::Malformed);
    return out;
}

}  // namespace

DmResult<Bytes> encode_hello(const Hello& h) {
    Bytes out;
    BytesWriter w{GrowSink<Bytes>(out)};
    write_plain(w, h);
    if (h.profile) {
        w.byte(1);
        w.write(*h.profile);
    }
    return finish(std::move(out), w, h);
}

DmResult<Bytes> encode_hello_hybrid(const Hello& h, const HybridElement& element) {
    Bytes out;
    BytesWriter w{GrowSink<Bytes>(out)};
    write_plain(w, h);
    w.write(h.profile);
    w.write(element);
    return finish(std::move(out), w, h);
}

DmResult<DecodedHello> decode_hello(ByteView payload) {
    DecodedHello d;
    Reader r(payload);
    if (!read_plain(r, d.hello)) return dm_fail(DmErrorKind::Malformed);
    if (r.at_end()) return d;  // the plain form
    const ByteView rest = r.rest();
    {
        Reader p(rest);
        uint8_t one = 0;
        wire::BlobRef profile;
        if (p.byte(one) && one == 1 && p.read(profile) && p.at_end()) {
            d.hello.profile = std::move(profile);
            return d;  // the profile form
        }
    }
    Reader x(rest);
    HybridElement element;
    if (!x.read(d.hello.profile) || !x.read(element) || !x.at_end() || !hybrid_lengths_ok(element))
        return dm_fail(DmErrorKind::Malformed);
    d.hybrid = std::move(element);
    return d;
}

DmResult<Hello> decode_hello_strict(ByteView payload) {
    auto d = decode_hello(payload);
    if (!d) return std::unexpected(d.error());
    if (d->hybrid) return dm_fail(DmErrorKind::Malformed);
    return std::move(d->hello);
}

DmResult<void> check_dm_target(const HelloCheckView& engine, const Id32& ghost) {
    if (ghost == engine.own_ghost()) return dm_fail(DmErrorKind::NotAllowed);
    if (engine.blocked(ghost)) return dm_fail(DmErrorKind::Blocked);
    auto peer = engine.peer(ghost);
    if (peer && peer->admission == DmAdmission::Blocked) return dm_fail(DmErrorKind::Blocked);
    return {};
}

DmResult<uint64_t> check_hello_slot(const HelloCheckView& engine, const Hello& h) {
    wire::ContactBinding held;  // nothing held unless the Ghost has a record
    if (auto peer = engine.peer(h.ghost)) {
        held.state = 0;
        held.held =
            wire::StaticRecord{peer->static_binding.signature, peer->static_binding.static_key};
        if (auto slot = engine.slot_epoch(h.ghost)) {
            held.state = 1;
            held.held_epoch = slot->epoch;
            held.vouched_static = slot->static_key;
        }
    }
    wire::DmHello check{
        h.ghost,
        wire::StaticRecord{h.static_binding.signature, h.static_binding.static_key},
        h.slot_cert,
    };
    auto epoch = wire::dm_hello_check(check, held);
    if (!epoch) return dm_fail(epoch.error());
    return *epoch;
}

DmResult<VerifiedHello> verify_peer_hello(const HelloCheckView& engine, DecodedHello d,
                                          const std::optional<ByteArray<32>>& remote_static,
                                          const std::optional<Id32>& expected,
                                          const std::optional<Id32>& bound_ghost,
                                          uint64_t step_seq) {
    const Hello& h = d.hello;
    if (!remote_static) return dm_fail(DmErrorKind::IdentityBinding);
    const std::optional<PeerFacts> peer = engine.peer(h.ghost);
    const crypto::Ed25519Public ghost_key = h.ghost;
    if (!wire::verify_domain_signature(ghost_key, wire::SignDomain::DmStatic,
                                       h.static_binding.static_key, h.static_binding.signature) ||
        h.static_binding.static_key != *remote_static)
        return dm_fail(DmErrorKind::IdentityBinding);
    if (expected && *expected != h.ghost) return dm_fail(DmErrorKind::IdentityBinding);
    auto epoch = check_hello_slot(engine, h);
    if (!epoch) return std::unexpected(epoch.error());
    if (h.profile && h.profile->size > kMaxAvatarBytes) return dm_fail(DmErrorKind::AvatarTooLarge);
    if (bound_ghost && *bound_ghost != h.ghost) return dm_fail(DmErrorKind::IdentityBinding);
    if (auto target = check_dm_target(engine, h.ghost); !target)
        return std::unexpected(target.error());
    if (peer && peer->admission == DmAdmission::Declined && peer->seq >= step_seq)
        return dm_fail(DmErrorKind::NotAllowed);
    return VerifiedHello{std::move(d.hello), std::move(d.hybrid), *epoch};
}

DmResult<VerifiedHello> read_peer_hello(const HelloCheckView& engine, ByteView payload,
                                        const std::optional<ByteArray<32>>& remote_static,
                                        const std::optional<Id32>& expected,
                                        const std::optional<Id32>& bound_ghost, uint64_t step_seq) {
    auto d = decode_hello(payload);
    if (!d) return std::unexpected(d.error());
    return verify_peer_hello(engine, std::move(*d), remote_static, expected, bound_ghost, step_seq);
}

}  // namespace velmora::dm
