// An epoch's key schedule: from the previous init secret, the commit secret and the PSK secret
// to the joiner, welcome and epoch secrets and everything derived from the epoch secret; the
// exporter, the external key pair, and the confirmation tag over the confirmed transcript hash.
// Each secret is a SecretBytes of the suite's hash length.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/mls/crypto.h"
#include "platform/mls/error.h"
#include "platform/mls/structs.h"

namespace velmora::mls {

// The secrets an epoch derives from its epoch secret.
struct EpochSecrets {
    SecretBytes sender_data_secret;
    SecretBytes encryption_secret;
    SecretBytes exporter_secret;
    SecretBytes external_secret;
    SecretBytes confirmation_key;
    SecretBytes membership_key;
    SecretBytes resumption_psk;
    SecretBytes epoch_authenticator;
    SecretBytes init_secret;  // the next epoch's init secret
    VELMORA_MLS_STRUCT(EpochSecrets, sender_data_secret, encryption_secret, exporter_secret,
                       external_secret, confirmation_key, membership_key, resumption_psk,
                       epoch_authenticator, init_secret);
};

struct KeySchedule {
    SecretBytes joiner_secret;
    SecretBytes welcome_secret;
    SecretBytes epoch_secret;
    EpochSecrets epoch;
};

// Nh zero bytes: the commit secret of a commit without a path, and the PSK secret without PSKs.
SecretBytes zero_secret(CipherSuite suite);

// joiner_secret = ExpandWithLabel(Extract(init_secret, commit_secret), "joiner", context, Nh).
Result<SecretBytes> joiner_secret(CryptoProvider& p, CipherSuite suite, ByteView init_secret,
                                  ByteView commit_secret, const GroupContext& context);
// welcome_secret = DeriveSecret(Extract(joiner_secret, psk_secret), "welcome").
Result<SecretBytes> welcome_secret(CryptoProvider& p, CipherSuite suite, ByteView joiner_secret,
                                   ByteView psk_secret);
// The rest of the schedule from a joiner secret (what a joiner does from its group secrets).
Result<KeySchedule> key_schedule_from_joiner(CryptoProvider& p, CipherSuite suite,
                                             ByteView joiner_secret, ByteView psk_secret,
                                             const GroupContext& context);
// The whole schedule of a member moving into the epoch that `context` describes.
Result<KeySchedule> key_schedule(CryptoProvider& p, CipherSuite suite, ByteView init_secret,
                                 ByteView commit_secret, ByteView psk_secret,
                                 const GroupContext& context);
Result<EpochSecrets> epoch_secrets(CryptoProvider& p, CipherSuite suite, ByteView epoch_secret);

// MLS-Exporter(label, context, length).
Result<SecretBytes> mls_exporter(CryptoProvider& p, CipherSuite suite, ByteView exporter_secret,
                                 std::string_view label, ByteView context, std::size_t length);
// The HPKE key pair whose public key is the external_pub of the epoch.
Result<HpkeKeyPair> external_key_pair(CryptoProvider& p, CipherSuite suite,
                                      ByteView external_secret);
// MAC(confirmation_key, confirmed_transcript_hash).
Result<Bytes> confirmation_tag(CryptoProvider& p, CipherSuite suite, ByteView confirmation_key,
                               ByteView confirmed_transcript_hash);
// Compares over the full length.
Result<void> verify_confirmation_tag(CryptoProvider& p, CipherSuite suite,
                                     ByteView confirmation_key, ByteView confirmed_transcript_hash,
                                     ByteView tag);

}  // namespace velmora::mls
