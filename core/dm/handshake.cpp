#include "core/dm/handshake.h"

#include "platform/crypto/x25519.h"

namespace velmora::dm {
namespace {

DmResult<noise::HandshakeState> build(std::string_view pattern, ByteView prologue,
                                      const Secret<32>& local_static,
                                      std::shared_ptr<RandomSource> rng, HandshakeRole role,
                                      const Secret<32>* psk,
                                      const std::optional<ByteArray<32>>& remote_static,
                                      Secret<32> preset) {
    DmNoiseResolver resolver(std::move(rng), std::move(preset));
    noise::HandshakeConfig config;
    config.protocol_name = std::string(pattern);
    config.role =
        role == HandshakeRole::Initiator ? noise::Role::Initiator : noise::Role::Responder;
    config.prologue.assign(prologue.begin(), prologue.end());
    config.local_static = local_static.clone();
    if (pattern == kPatternIk && remote_static) config.remote_static = *remote_static;
    if (psk) config.psks.push_back(psk->clone());
    config.dh = resolver.key_agreement("25519");
    config.rng = resolver.rng();
    auto hs = noise::HandshakeState::create(std::move(config));
    if (!hs) return dm_fail(DmErrorKind::Handshake);
    return std::move(*hs);
}

}  // namespace

noise::KeyPair DmPresetX25519::generate(RandomSource& rng) {
    if (!preset_) return x25519_.generate(rng);
    noise::KeyPair kp;
    kp.secret = std::move(*preset_);
    preset_.reset();
    kp.public_key = x25519_.public_key(kp.secret);
    return kp;
}

noise::PublicKey DmPresetX25519::public_key(const noise::PrivateKey& secret) {
    return x25519_.public_key(secret);
}

noise::NoiseResult<Secret<32>> DmPresetX25519::dh(const noise::PrivateKey& secret,
                                                  const noise::PublicKey& peer) {
    return x25519_.dh(secret, peer);
}

std::shared_ptr<noise::Dh> DmNoiseResolver::key_agreement(std::string_view choice) {
    if (choice != "25519" || !preset_) return nullptr;
    auto dh = std::make_shared<DmPresetX25519>(std::move(*preset_));
    preset_.reset();
    return dh;
}

DmResult<DmHandshake> dm_session_handshake(const Secret<32>& local_static,
                                           const ByteArray<32>& binding,
                                           std::shared_ptr<RandomSource> rng, HandshakeRole role,
                                           const Secret<32>* psk,
                                           const std::optional<ByteArray<32>>& remote_static) {
    Secret<32> ephemeral;
    rng->fill(ephemeral.mut());
    Bytes prologue(kDmPrologueLabel.begin(), kDmPrologueLabel.end());
    prologue.insert(prologue.end(), binding.begin(), binding.end());
    auto state = build(psk ? kPatternXxPsk0 : kPatternIk, prologue, local_static, std::move(rng),
                       role, psk, remote_static, ephemeral.clone());
    if (!state) return std::unexpected(state.error());
    return DmHandshake{std::move(*state), std::move(ephemeral)};
}

DmResult<noise::HandshakeState> start_contact_root_handshake(const Secret<32>& local_static,
                                                             ByteView prologue,
                                                             std::shared_ptr<RandomSource> rng,
                                                             HandshakeRole role,
                                                             const Secret<32>& psk) {
    Secret<32> ephemeral;
    rng->fill(ephemeral.mut());
    return build(kPatternXxPsk0, prologue, local_static, std::move(rng), role, &psk, std::nullopt,
                 std::move(ephemeral));
}

DmResult<Bytes> write_handshake_message(noise::HandshakeState& hs, ByteView payload) {
    auto out = hs.write_message(payload);
    if (!out || out->size() > noise::kMaxMessageSize) return dm_fail(DmErrorKind::Handshake);
    return std::move(*out);
}

DmResult<SecretBytes> read_handshake_message(noise::HandshakeState& hs, ByteView message) {
    if (message.size() > noise::kMaxMessageSize) return dm_fail(DmErrorKind::Handshake);
    auto payload = hs.read_message(message);
    if (!payload) return dm_fail(DmErrorKind::Handshake);
    return std::move(*payload);
}

ByteArray<32> x25519_public(const Secret<32>& secret) {
    return crypto::x25519_public_key(secret);
}

}  // namespace velmora::dm
