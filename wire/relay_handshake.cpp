#include "wire/relay_handshake.h"

#include <array>

#include "base/fatal.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/x25519.h"
#include "wire/relay_session.h"
#include "wire/semver.h"

namespace velmora::wire {

WireResult<HandshakeDatagram> relay_handshake_datagram_decode(ByteView d) {
    if (d.size() < 2) return wire_fail(WireErrorKind::Truncated);
    if (d.size() > kRelayDatagramMax) return wire_fail(WireErrorKind::BadLength);
    if (d[0] != kRelayHandshakeLayer) return wire_fail(WireError::unknown_type(d[0]));
    uint8_t type = d[1];
    ByteView body = d.subspan(2);
    switch (type) {
        case 1: {
            HandshakeInitMsg m;
            if (d.size() == 2 + kRelayMessage1Size) {
                m.message = body;
            } else if (d.size() == 2 + 16 + kRelayMessage1Size) {
                m.cookie.emplace();
                std::copy_n(body.begin(), 16, m.cookie->begin());
                m.message = body.subspan(16);
            } else {
                return wire_fail(WireErrorKind::BadLength);
            }
            return m;
        }
        case 2: {
            if (d.size() < 54 || d.size() > 832) return wire_fail(WireErrorKind::BadLength);
            HandshakeResponseMsg m;
            std::copy_n(body.begin(), 4, m.session_id.begin());
            m.message = body.subspan(4);
            return m;
        }
        case 3: {
            if (d.size() != 18) return wire_fail(WireErrorKind::BadLength);
            CookieMsg m;
            std::copy_n(body.begin(), 16, m.cookie.begin());
            return m;
        }
        case 6:
            if (d.size() != 3 || d[2] < 1 || d[2] > 4) return wire_fail(WireErrorKind::BadLength);
            return RefusalMsg{d[2]};
        case 4:
        case 5:
        case 7:
        case 9:
            return OtherHandshakeMsg{type, body};
        default:
            return wire_fail(WireError::unknown_type(type));
    }
}

std::string_view relay_refusal_name(uint8_t code) {
    static constexpr std::array<std::string_view, 4> kNames = {
        "unknownReleaseKey", "retiredRelease", "invalidProof", "noManifest"};
    if (code < 1 || code > 4) return {};
    return kNames[code - 1];
}

WireResult<ClientCredential> make_client_credential(std::string_view version,
                                                    crypto::Ed25519KeyPair key) {
    if (version.empty()) return wire_fail(WireErrorKind::BadLength);
    if (version.size() > kRelayCredentialMax) return wire_fail(WireErrorKind::TooLong);
    if (!is_semver(version)) return wire_fail(WireErrorKind::MalformedVersion);
    return ClientCredential{std::string(version), std::move(key)};
}

ByteArray<32> relay_handshake_hash(const ByteArray<32>& relay_static,
                                   const ByteArray<32>& ephemeral) {
    auto h0 = crypto::blake2s256(as_bytes(kRelayProtocol));
    auto h1 = crypto::blake2s256(concat({h0, as_bytes(kRelayPrologue)}));
    auto h2 = crypto::blake2s256(concat({h1, relay_static}));
    return crypto::blake2s256(concat({h2, ephemeral}));
}

ClientProof relay_client_proof(const ClientCredential& credential, const ByteArray<32>& h) {
    ClientProof p;
    p.credential = to_bytes(credential.version);
    p.public_key = credential.key.public_key;
    p.signature = crypto::ed25519_sign(credential.key, concat({h, p.credential}));
    return p;
}

Secret<32> EphemeralSlot::take() {
    std::lock_guard lock(mu_);
    if (!key_) fatal("Noise ephemeral consumed twice");
    Secret<32> k = std::move(*key_);
    key_.reset();
    return k;
}

RelayEphemeral relay_ephemeral_keypair(RandomSource& rng) {
    Secret<32> raw;
    rng.fill(raw.mut());
    RelayEphemeral e;
    e.public_key = crypto::x25519_public_key(raw);
    e.slot = std::make_shared<EphemeralSlot>(std::move(raw));
    return e;
}

noise::KeyPair PinnedDh::generate(RandomSource&) {
    noise::KeyPair kp;
    kp.secret = slot_->take();
    kp.public_key = crypto::x25519_public_key(kp.secret);
    return kp;
}

noise::PublicKey PinnedDh::public_key(const noise::PrivateKey& secret) {
    return crypto::x25519_public_key(secret);
}

noise::NoiseResult<Secret<32>> PinnedDh::dh(const noise::PrivateKey& secret,
                                            const noise::PublicKey& peer) {
    auto shared = crypto::x25519(secret, peer);  // refuses an all-zero result in constant time
    if (!shared) return std::unexpected(noise::NoiseError::DhFailed);
    return std::move(*shared);
}

namespace {

Bytes init_datagram(ByteView message1, const std::optional<ByteArray<16>>& cookie) {
    Bytes out;
    out.reserve(2 + (cookie ? 16 : 0) + message1.size());
    out.push_back(kRelayHandshakeLayer);
    out.push_back(1);
    if (cookie) append(out, *cookie);
    append(out, message1);
    return out;
}

}  // namespace

WireResult<RelayHandshakeStart> relay_session_handshake(const RelayDescriptor& descriptor,
                                                        const ClientCredential& credential,
                                                        const std::optional<ByteArray<16>>& cookie,
                                                        RandomSource& rng) {
    RelayEphemeral eph = relay_ephemeral_keypair(rng);
    noise::HandshakeConfig config;
    config.protocol_name = std::string(kRelayProtocol);
    config.role = noise::Role::Initiator;
    config.prologue = to_bytes(kRelayPrologue);
    config.remote_static = descriptor.transport_key.bytes;
    config.dh = std::make_shared<PinnedDh>(eph.slot);
    config.rng = std::make_shared<noise::NoDrawRandom>();
    auto state = noise::HandshakeState::create(std::move(config));
    if (!state) return wire_fail(WireErrorKind::Noise);

    auto h = relay_handshake_hash(descriptor.transport_key.bytes, eph.public_key);
    ClientProof proof = relay_client_proof(credential, h);
    if (proof.credential.size() > kRelayCredentialMax) return wire_fail(WireErrorKind::TooLong);

    SecretBytes plain(kRelayProofPlaintext, 0);
    plain[0] = static_cast<uint8_t>(proof.credential.size());
    std::copy(proof.credential.begin(), proof.credential.end(), plain.begin() + 1);
    std::copy(proof.public_key.begin(), proof.public_key.end(), plain.begin() + 33);
    std::copy(proof.signature.begin(), proof.signature.end(), plain.begin() + 65);
    auto message1 = state->write_message(view(plain));
    if (!message1) return wire_fail(noise_kind(message1.error()));
    if (message1->size() != kRelayMessage1Size ||
        !std::equal(eph.public_key.begin(), eph.public_key.end(), message1->begin()))
        return wire_fail(WireErrorKind::Noise);

    RelayHandshakeStart start{
        PendingRelayHandshake{std::move(*state), std::move(*message1), std::move(proof.credential),
                              proof.public_key, descriptor},
        {}};
    start.datagram = init_datagram(start.pending.message1, cookie);
    return start;
}

Bytes relay_handshake_retry(const PendingRelayHandshake& pending, const ByteArray<16>& cookie) {
    return init_datagram(pending.message1, cookie);
}

std::expected<RelaySession, RelayOpenError> relay_session_open(PendingRelayHandshake pending,
                                                               ByteView datagram, uint64_t now,
                                                               const TrustRoots& roots) {
    using E = RelayOpenError;
    auto decoded = relay_handshake_datagram_decode(datagram);
    if (!decoded) return std::unexpected(E::wire(decoded.error()));
    if (auto* refusal = std::get_if<RefusalMsg>(&*decoded))
        return std::unexpected(E::refused(refusal->code));
    auto* response = std::get_if<HandshakeResponseMsg>(&*decoded);
    if (!response) return std::unexpected(E::wire({WireErrorKind::BadLength, 0, {}}));

    auto plain = pending.state.read_message(response->message);  // wiped when released
    if (!plain) return std::unexpected(E::noise({noise_kind(plain.error()), 0, {}}));
    if (plain->size() > kRelayResponsePlaintextMax)
        return std::unexpected(E::wire({WireErrorKind::BadLength, 0, {}}));

    SignedReader r(view(*plain));
    auto fail = [](WireError e) { return std::unexpected(E::wire(std::move(e))); };
    if (r.remaining() == 0) return fail({WireErrorKind::Truncated, 0, {}});
    auto len = signed_codec_take(r, kRelayDescriptorMax);
    if (!len) return fail(len.error());
    auto desc_bytes = r.take(static_cast<std::size_t>(*len));
    if (!desc_bytes) return fail(desc_bytes.error());
    auto clock = r.be64();
    if (!clock) return fail(clock.error());
    if (r.remaining() != 0) return fail({WireErrorKind::BadLength, 0, {}});

    auto descriptor = parse_relay_descriptor(*desc_bytes, roots);
    if (!descriptor) return fail(descriptor.error());
    const RelayDescriptor& was = pending.descriptor;
    if (descriptor->relay_id != was.relay_id || descriptor->transport_key != was.transport_key ||
        descriptor->identity_key != was.identity_key)
        return fail({WireErrorKind::RelayKeyMismatch, 0, {}});
    if (auto at = check_relay_descriptor_at(*descriptor, now); !at) return fail(at.error());

    auto transport = pending.state.transport();
    if (!transport) return fail({WireErrorKind::Noise, 0, {}});

    RelaySession s;
    s.send = std::move(transport->send);
    s.receive = std::move(transport->receive);
    s.session_id = response->session_id;
    s.cert_not_after = descriptor->cert.not_after;
    s.descriptor = std::move(*descriptor);
    s.handshake_time = now;
    s.relay_clock = *clock;
    s.credential = std::move(pending.credential);
    s.credential_key = pending.credential_key;
    return s;
}

}  // namespace velmora::wire
