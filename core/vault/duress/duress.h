// The duress secret of a vault: its verifier in the "meta" slot, the sealed mark row that says,
// without any secret, that one is set for the vault's current salt, and the two calls that set
// and clear it. A trial that opens the verifier is answered by a wipe, never by an unlock.
#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"
#include "core/env/env_rng.h"
#include "core/vault/error.h"
#include "core/vault/header.h"
#include "core/vault/unlock.h"
#include "core/vault/vault.h"

namespace velmora::vault {

inline constexpr std::string_view kDuressMarkRow = "duress-mark/v1";
inline constexpr std::string_view kDuressMarkContext = "velmora/vault/duress/mark/v1";
inline constexpr std::string_view kDuressUnavailableText =
    "This vault is not bound to this device's key store yet, so it cannot take a duress secret.";
// What every vault's verifier seals: any value serves as long as all vaults share it.
inline constexpr ByteArray<32> kDuressVerifierPlain = {
    'v', 'e', 'l', 'm', 'o', 'r', 'a', ' ', 'd', 'u', 'r', 'e', 's', 's', ' ', 'v',
    'e', 'r', 'i', 'f', 'i', 'e', 'r', ' ', 'p', 'l', 'a', 'i', 'n', 't', 'x', 't'};

struct DuressMarkStatus {
    bool marked = false;   // a mark row exists, or it could not be read
    bool matches = false;  // the row holds exactly the mark of the current salt
    bool operator==(const DuressMarkStatus&) const = default;
};

// True when the two texts, as Unicode scalar values, are equal or one substitution, one
// insertion or deletion, or one swap of neighbouring characters apart.
bool pins_too_close(std::string_view a, std::string_view b);

// 24 fresh nonce bytes, then the sealing of kDuressVerifierPlain under the duress key.
VaultResult<ByteArray<kDuressSlotSize>> seal_duress_verifier(const Secret<32>& duress_key,
                                                             const env::EnvRng& rng);
ByteArray<16> duress_mark_for(const ByteArray<16>& salt);

// The slot and the mark row change together in one transaction: with a mark the row is put,
// without one it is deleted. The previous slot is scrubbed from the files before returning.
VaultResult<void> write_duress_mark(VaultHandle& v, ByteView slot,
                                    const std::optional<ByteArray<16>>& mark);
// Never fails: every failure folds into the two flags.
DuressMarkStatus duress_mark_status(VaultHandle& v);
bool duress_available(VaultHandle& v);

// Whether a device-secret provider is installed: none ever is outside tests, but while one is,
// an unbound vault cannot take a duress secret.
void set_device_secret_provider_installed(bool installed);
bool device_secret_provider_installed();

// Sets `duress` as the vault's duress secret after proving `secret` as an unlock would. The
// strength and closeness refusals come first and cost neither a try nor a stretch. `Duress`
// when `secret` is the current duress secret: the caller answers it with a wipe.
asio::awaitable<VaultResult<void>> set_duress_secret(VaultHandle& v, SecretBytes secret,
                                                     SecretBytes duress, VaultAccess access);
// The same proof, then a slot of random filler and no mark.
asio::awaitable<VaultResult<void>> clear_duress_secret(VaultHandle& v, SecretBytes secret,
                                                       VaultAccess access);

}  // namespace velmora::vault
