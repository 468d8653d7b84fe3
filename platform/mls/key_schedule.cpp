#include "platform/mls/key_schedule.h"

#include "base/try.h"

namespace velmora::mls {

namespace {

std::size_t nh(CipherSuite suite) {
    return suite_info(suite).hash_length;
}

}  // namespace

SecretBytes zero_secret(CipherSuite suite) {
    return SecretBytes(nh(suite), 0);
}

Result<SecretBytes> joiner_secret(CryptoProvider& p, CipherSuite suite, ByteView init_secret,
                                  ByteView commit_secret, const GroupContext& context) {
    VELMORA_TRY(ctx, encode(context));
    SecretBytes prk = p.hkdf_extract(suite_info(suite).hash, init_secret, commit_secret);
    return expand_with_label(p, suite, view(prk), "joiner", *ctx, nh(suite));
}

namespace {

SecretBytes member_secret(CryptoProvider& p, CipherSuite suite, ByteView joiner,
                          ByteView psk_secret) {
    return p.hkdf_extract(suite_info(suite).hash, joiner, psk_secret);
}

}  // namespace

Result<SecretBytes> welcome_secret(CryptoProvider& p, CipherSuite suite, ByteView joiner,
                                   ByteView psk_secret) {
    SecretBytes member = member_secret(p, suite, joiner, psk_secret);
    return derive_secret(p, suite, view(member), "welcome");
}

Result<EpochSecrets> epoch_secrets(CryptoProvider& p, CipherSuite suite, ByteView epoch_secret) {
    EpochSecrets out;
    struct Item {
        std::string_view label;
        SecretBytes* into;
    };
    const Item items[] = {
        {"sender data", &out.sender_data_secret},
        {"encryption", &out.encryption_secret},
        {"exporter", &out.exporter_secret},
        {"external", &out.external_secret},
        {"confirm", &out.confirmation_key},
        {"membership", &out.membership_key},
        {"resumption", &out.resumption_psk},
        {"authentication", &out.epoch_authenticator},
        {"init", &out.init_secret},
    };
    for (const auto& item : items) {
        VELMORA_TRY(s, derive_secret(p, suite, epoch_secret, item.label));
        *item.into = std::move(*s);
    }
    return out;
}

Result<KeySchedule> key_schedule_from_joiner(CryptoProvider& p, CipherSuite suite, ByteView joiner,
                                             ByteView psk_secret, const GroupContext& context) {
    VELMORA_TRY(ctx, encode(context));
    KeySchedule out;
    out.joiner_secret.assign(joiner.begin(), joiner.end());
    SecretBytes member = member_secret(p, suite, joiner, psk_secret);
    VELMORA_TRY(welcome, derive_secret(p, suite, view(member), "welcome"));
    out.welcome_secret = std::move(*welcome);
    VELMORA_TRY(epoch, expand_with_label(p, suite, view(member), "epoch", *ctx, nh(suite)));
    out.epoch_secret = std::move(*epoch);
    VELMORA_TRY(secrets, epoch_secrets(p, suite, view(out.epoch_secret)));
    out.epoch = std::move(*secrets);
    return out;
}

Result<KeySchedule> key_schedule(CryptoProvider& p, CipherSuite suite, ByteView init_secret,
                                 ByteView commit_secret, ByteView psk_secret,
                                 const GroupContext& context) {
    VELMORA_TRY(joiner, joiner_secret(p, suite, init_secret, commit_secret, context));
    return key_schedule_from_joiner(p, suite, view(*joiner), psk_secret, context);
}

Result<SecretBytes> mls_exporter(CryptoProvider& p, CipherSuite suite, ByteView exporter_secret,
                                 std::string_view label, ByteView context, std::size_t length) {
    VELMORA_TRY(derived, derive_secret(p, suite, exporter_secret, label));
    Bytes context_hash = p.hash(suite_info(suite).hash, context);
    return expand_with_label(p, suite, view(*derived), "exported", context_hash, length);
}

Result<HpkeKeyPair> external_key_pair(CryptoProvider& p, CipherSuite suite,
                                      ByteView external_secret) {
    auto pair = p.derive_hpke_keypair(suite_info(suite).hpke, external_secret);
    if (!pair) return std::unexpected(Error::crypto(pair.error()));
    return std::move(*pair);
}

Result<Bytes> confirmation_tag(CryptoProvider& p, CipherSuite suite, ByteView confirmation_key,
                               ByteView confirmed_transcript_hash) {
    // HMAC(key, message) is exactly HKDF-Extract with the key as salt.
    SecretBytes mac =
        p.hkdf_extract(suite_info(suite).hash, confirmation_key, confirmed_transcript_hash);
    return Bytes(mac.begin(), mac.end());
}

Result<void> verify_confirmation_tag(CryptoProvider& p, CipherSuite suite,
                                     ByteView confirmation_key, ByteView confirmed_transcript_hash,
                                     ByteView tag) {
    VELMORA_TRY(expected, confirmation_tag(p, suite, confirmation_key, confirmed_transcript_hash));
    if (expected->size() != tag.size() || !ct_equal(*expected, tag))
        return std::unexpected(Error::crypto(CryptoError::InvalidSignature));
    return {};
}

}  // namespace velmora::mls
