#include "platform/noise/handshake.h"

#include <algorithm>
#include <array>

#include "base/try.h"
#include "platform/crypto/hash.h"

namespace velmora::noise {

struct HandshakeState::State {
    HandshakePattern pattern;
    std::string protocol_name;
    Role role = Role::Initiator;
    std::shared_ptr<Dh> dh;
    std::shared_ptr<RandomSource> rng;

    // The symmetric state.
    Secret<kHashSize> ck;
    ByteArray<kHashSize> h{};
    CipherState cipher;

    std::optional<KeyPair> s;
    std::optional<KeyPair> e;
    std::optional<PrivateKey> pinned_e;
    std::optional<PublicKey> rs;
    std::optional<PublicKey> re;
    std::vector<Secret<kKeySize>> psks;
    std::size_t next_psk = 0;
    std::size_t message = 0;  // index of the next message of the pattern

    bool initiator() const { return role == Role::Initiator; }
    bool finished() const { return message >= pattern.messages.size(); }
    bool my_turn() const { return !finished() && pattern.from_initiator(message) == initiator(); }

    State clone() const {
        State c;
        c.pattern = pattern;
        c.protocol_name = protocol_name;
        c.role = role;
        c.dh = dh;
        c.rng = rng;
        c.ck = ck.clone();
        c.h = h;
        c.cipher = cipher.clone();
        if (s) c.s = s->clone();
        if (e) c.e = e->clone();
        if (pinned_e) c.pinned_e = pinned_e->clone();
        c.rs = rs;
        c.re = re;
        for (const auto& psk : psks) c.psks.push_back(psk.clone());
        c.next_psk = next_psk;
        c.message = message;
        return c;
    }
};

namespace {

using State = HandshakeState::State;

struct HkdfOutputs {
    Secret<kHashSize> first;
    Secret<kHashSize> second;
    Secret<kHashSize> third;
};

// HKDF of the Noise framework over HMAC-BLAKE2s, with the chaining key as salt.
HkdfOutputs hkdf(const Secret<kHashSize>& ck, ByteView ikm, int outputs) {
    HkdfOutputs out;
    Secret<kHashSize> temp = crypto::hmac_blake2s(ck.view(), ikm);
    const uint8_t one = 0x01;
    out.first = crypto::hmac_blake2s(temp.view(), ByteView(&one, 1));
    Secret<kHashSize + 1> buf;
    std::copy_n(out.first.data(), kHashSize, buf.data());
    buf[kHashSize] = 0x02;
    out.second = crypto::hmac_blake2s(temp.view(), buf.view());
    if (outputs == 3) {
        std::copy_n(out.second.data(), kHashSize, buf.data());
        buf[kHashSize] = 0x03;
        out.third = crypto::hmac_blake2s(temp.view(), buf.view());
    }
    return out;
}

void mix_hash(State& st, ByteView data) {
    SecretBytes buf;
    buf.reserve(kHashSize + data.size());
    buf.insert(buf.end(), st.h.begin(), st.h.end());
    buf.insert(buf.end(), data.begin(), data.end());
    st.h = crypto::blake2s256(view(buf));
}

void mix_key(State& st, ByteView ikm) {
    auto out = hkdf(st.ck, ikm, 2);
    st.ck = std::move(out.first);
    st.cipher = CipherState(std::move(out.second));
}

void mix_key_and_hash(State& st, ByteView ikm) {
    auto out = hkdf(st.ck, ikm, 3);
    st.ck = std::move(out.first);
    mix_hash(st, out.second.view());
    st.cipher = CipherState(std::move(out.third));
}

NoiseResult<void> encrypt_and_hash(State& st, ByteView plaintext, Bytes& out) {
    std::size_t at = out.size();
    if (st.cipher.has_key()) {
        VELMORA_TRY(ct, st.cipher.encrypt(st.h, plaintext));
        append(out, *ct);
    } else {
        append(out, plaintext);
    }
    mix_hash(st, ByteView(out).subspan(at));
    return {};
}

NoiseResult<SecretBytes> decrypt_and_hash(State& st, ByteView ciphertext) {
    SecretBytes plaintext;
    if (st.cipher.has_key()) {
        VELMORA_TRY(pt, st.cipher.decrypt(st.h, ciphertext));
        plaintext = std::move(*pt);
    } else {
        plaintext = to_secure(ciphertext);
    }
    mix_hash(st, ciphertext);
    return plaintext;
}

NoiseResult<void> mix_dh(State& st, const std::optional<KeyPair>& local,
                         const std::optional<PublicKey>& remote) {
    if (!local || !remote) return std::unexpected(NoiseError::MissingKey);
    VELMORA_TRY(shared, st.dh->dh(local->secret, *remote));
    mix_key(st, shared->view());
    return {};
}

// The four Diffie-Hellman tokens: which of the own keys meets which of the peer's.
NoiseResult<void> dh_token(State& st, Token t) {
    bool i = st.initiator();
    switch (t) {
        case Token::EE:
            return mix_dh(st, st.e, st.re);
        case Token::ES:
            return i ? mix_dh(st, st.e, st.rs) : mix_dh(st, st.s, st.re);
        case Token::SE:
            return i ? mix_dh(st, st.s, st.re) : mix_dh(st, st.e, st.rs);
        case Token::SS:
            return mix_dh(st, st.s, st.rs);
        default:
            return {};
    }
}

void mix_ephemeral(State& st, const PublicKey& key) {
    mix_hash(st, key);
    // With a pre-shared key the ephemeral also keys the cipher, so that no message encrypted
    // under the psk can reuse a key with a nonce of an earlier run.
    if (st.pattern.has_psk) mix_key(st, key);
}

NoiseResult<void> mix_psk(State& st) {
    if (st.next_psk >= st.psks.size()) return std::unexpected(NoiseError::MissingKey);
    mix_key_and_hash(st, st.psks[st.next_psk++].view());
    return {};
}

NoiseResult<Bytes> write_on(State& st, ByteView payload) {
    Bytes out;
    for (Token t : st.pattern.messages[st.message]) {
        NoiseResult<void> r;
        switch (t) {
            case Token::E:
                if (st.pinned_e) {
                    st.e = make_keypair(*st.dh, std::move(*st.pinned_e));
                    st.pinned_e.reset();
                } else if (st.rng) {
                    st.e = st.dh->generate(*st.rng);
                } else {
                    return std::unexpected(NoiseError::MissingKey);
                }
                append(out, st.e->public_key);
                mix_ephemeral(st, st.e->public_key);
                break;
            case Token::S:
                if (!st.s) return std::unexpected(NoiseError::MissingKey);
                r = encrypt_and_hash(st, st.s->public_key, out);
                break;
            case Token::Psk:
                r = mix_psk(st);
                break;
            default:
                r = dh_token(st, t);
                break;
        }
        if (!r) return std::unexpected(r.error());
    }
    VELMORA_TRY_VOID(encrypt_and_hash(st, payload, out));
    if (out.size() > kMaxMessageSize) return std::unexpected(NoiseError::TooLong);
    ++st.message;
    return out;
}

NoiseResult<SecretBytes> read_on(State& st, ByteView message) {
    for (Token t : st.pattern.messages[st.message]) {
        NoiseResult<void> r;
        switch (t) {
            case Token::E: {
                if (message.size() < kDhSize) return std::unexpected(NoiseError::TooShort);
                st.re = PublicKey{};
                std::copy_n(message.data(), kDhSize, st.re->data());
                message = message.subspan(kDhSize);
                mix_ephemeral(st, *st.re);
                break;
            }
            case Token::S: {
                std::size_t len = kDhSize + (st.cipher.has_key() ? kTagSize : 0);
                if (message.size() < len) return std::unexpected(NoiseError::TooShort);
                VELMORA_TRY(key, decrypt_and_hash(st, message.first(len)));
                st.rs = PublicKey{};
                std::copy_n(key->data(), kDhSize, st.rs->data());
                message = message.subspan(len);
                break;
            }
            case Token::Psk:
                r = mix_psk(st);
                break;
            default:
                r = dh_token(st, t);
                break;
        }
        if (!r) return std::unexpected(r.error());
    }
    VELMORA_TRY(payload, decrypt_and_hash(st, message));
    ++st.message;
    return payload;
}

bool has_token(const std::vector<Token>& tokens, Token t) {
    return std::find(tokens.begin(), tokens.end(), t) != tokens.end();
}

}  // namespace

NoiseResult<HandshakeState> HandshakeState::create(HandshakeConfig config) {
    VELMORA_TRY(pattern, parse_protocol_name(config.protocol_name));

    auto st = std::make_unique<State>();
    st->pattern = std::move(*pattern);
    st->protocol_name = config.protocol_name;
    st->role = config.role;
    st->dh = config.dh ? std::move(config.dh) : std::make_shared<X25519Dh>();
    st->rng = std::move(config.rng);

    const HandshakePattern& p = st->pattern;
    bool i = st->initiator();
    const auto& own_pre = i ? p.initiator_pre : p.responder_pre;
    const auto& peer_pre = i ? p.responder_pre : p.initiator_pre;
    bool sends_s = has_token(own_pre, Token::S);
    std::size_t psk_tokens = 0;
    for (std::size_t m = 0; m < p.messages.size(); ++m) {
        if (p.from_initiator(m) == i && has_token(p.messages[m], Token::S)) sends_s = true;
        psk_tokens += static_cast<std::size_t>(
            std::count(p.messages[m].begin(), p.messages[m].end(), Token::Psk));
    }
    if (sends_s && !config.local_static) return std::unexpected(NoiseError::MissingKey);
    if (has_token(peer_pre, Token::S) && !config.remote_static)
        return std::unexpected(NoiseError::MissingKey);
    // Every psk token takes one key; a key the pattern would not use is a caller's mistake
    // worth refusing rather than a handshake that silently runs without it.
    if (config.psks.size() != psk_tokens) return std::unexpected(NoiseError::MissingKey);

    if (config.local_static) st->s = make_keypair(*st->dh, std::move(*config.local_static));
    if (has_token(peer_pre, Token::S)) st->rs = config.remote_static;
    st->pinned_e = std::move(config.local_ephemeral);
    st->psks = std::move(config.psks);

    // The protocol name is h when it fits, else its hash.
    const std::string& name = st->protocol_name;
    if (name.size() <= kHashSize) {
        std::copy(name.begin(), name.end(), st->h.begin());
    } else {
        st->h = crypto::blake2s256(as_bytes(name));
    }
    st->ck = Secret<kHashSize>(st->h);
    mix_hash(*st, config.prologue);
    // Pre-messages: the initiator's keys, then the responder's. The tables hold only "s" here.
    std::optional<PublicKey> own_s;
    if (st->s) own_s = st->s->public_key;
    const auto& initiator_s = i ? own_s : st->rs;
    const auto& responder_s = i ? st->rs : own_s;
    if (has_token(p.initiator_pre, Token::S)) mix_hash(*st, *initiator_s);
    if (has_token(p.responder_pre, Token::S)) mix_hash(*st, *responder_s);
    return HandshakeState(std::move(st));
}

HandshakeState::HandshakeState(std::unique_ptr<State> s) : s_(std::move(s)) {}
HandshakeState::HandshakeState(HandshakeState&&) noexcept = default;
HandshakeState& HandshakeState::operator=(HandshakeState&&) noexcept = default;
HandshakeState::~HandshakeState() = default;

NoiseResult<Bytes> HandshakeState::write_message(ByteView payload) {
    if (!s_->my_turn()) return std::unexpected(NoiseError::WrongTurn);
    if (payload.size() > kMaxMessageSize) return std::unexpected(NoiseError::TooLong);
    // Work on a copy so that a failure leaves this state as it was.
    auto next = std::make_unique<State>(s_->clone());
    auto out = write_on(*next, payload);
    if (out) s_ = std::move(next);
    return out;
}

NoiseResult<SecretBytes> HandshakeState::read_message(ByteView message) {
    if (s_->finished() || s_->my_turn()) return std::unexpected(NoiseError::WrongTurn);
    if (message.size() > kMaxMessageSize) return std::unexpected(NoiseError::TooLong);
    auto next = std::make_unique<State>(s_->clone());
    auto payload = read_on(*next, message);
    if (payload) s_ = std::move(next);
    return payload;
}

Role HandshakeState::role() const {
    return s_->role;
}
const HandshakePattern& HandshakeState::pattern() const {
    return s_->pattern;
}
const std::string& HandshakeState::protocol_name() const {
    return s_->protocol_name;
}
bool HandshakeState::is_my_turn() const {
    return s_->my_turn();
}
bool HandshakeState::is_finished() const {
    return s_->finished();
}
const ByteArray<kHashSize>& HandshakeState::handshake_hash() const {
    return s_->h;
}
std::optional<PublicKey> HandshakeState::remote_static() const {
    return s_->rs;
}
std::optional<PublicKey> HandshakeState::remote_ephemeral() const {
    return s_->re;
}
std::optional<PublicKey> HandshakeState::local_ephemeral() const {
    if (!s_->e) return std::nullopt;
    return s_->e->public_key;
}

NoiseResult<SplitKeys> HandshakeState::split() const {
    if (!s_->finished()) return std::unexpected(NoiseError::Unfinished);
    auto out = hkdf(s_->ck, {}, 2);
    return SplitKeys{std::move(out.first), std::move(out.second)};
}

NoiseResult<TransportState> HandshakeState::transport() const {
    VELMORA_TRY(keys, split());
    TransportState t;
    bool i = s_->initiator();
    bool one_way = s_->pattern.one_way;
    if (i) {
        t.send = CipherState(std::move(keys->k1));
        if (!one_way) t.receive = CipherState(std::move(keys->k2));
    } else {
        t.receive = CipherState(std::move(keys->k1));
        if (!one_way) t.send = CipherState(std::move(keys->k2));
    }
    t.handshake_hash = s_->h;
    t.remote_static = s_->rs;
    return t;
}

}  // namespace velmora::noise
