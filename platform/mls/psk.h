// The PSK secret of an epoch: every PSK of a commit, in order, folded into one secret.
#pragma once

#include <vector>

#include "base/secret.h"
#include "platform/mls/crypto.h"
#include "platform/mls/error.h"
#include "platform/mls/structs.h"

namespace velmora::mls {

struct PskWithSecret {
    PreSharedKeyId id;
    SecretBytes psk;
};

// Nh zero bytes when the list is empty.
Result<SecretBytes> psk_secret(CryptoProvider& p, CipherSuite suite,
                               const std::vector<PskWithSecret>& psks);

}  // namespace velmora::mls
