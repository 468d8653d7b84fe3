// KeyPackages: building one with its private keys (the bundle), storing the bundle under its
// reference, validating a received one, and the reference itself.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/mls/crypto.h"
#include "platform/mls/error.h"
#include "platform/mls/storage.h"
#include "platform/mls/structs.h"

namespace velmora::mls {

// The extension types of the standard that belong to groups, never to a KeyPackage.
inline constexpr uint16_t kExtensionApplicationId = 1;
inline constexpr uint16_t kExtensionRatchetTree = 2;
inline constexpr uint16_t kExtensionRequiredCapabilities = 3;
inline constexpr uint16_t kExtensionExternalPub = 4;
inline constexpr uint16_t kExtensionExternalSenders = 5;

struct KeyPackageBundle {
    KeyPackage key_package;
    SecretBytes init_private_key;
    SecretBytes encryption_private_key;
    VELMORA_MLS_STRUCT(KeyPackageBundle, key_package, init_private_key, encryption_private_key);
};

struct KeyPackageParams {
    CipherSuite suite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;
    Credential credential;
    // The leaf's cipher suites, extensions and credential types; versions are MLS 1.0 and the
    // proposal list is the default (empty: every standard proposal type is implied).
    Capabilities capabilities;
    Extensions leaf_extensions;
    Lifetime lifetime;
};

// A fresh init key and leaf key (two draws of Nh bytes each, in that order), the leaf signed
// and then the KeyPackage; no KeyPackage extensions.
Result<KeyPackageBundle> build_key_package(CryptoProvider& p, const Signer& signer,
                                           const KeyPackageParams& params);

// RefHash("MLS 1.0 KeyPackage Reference", KeyPackage).
Result<Bytes> key_package_ref(CryptoProvider& p, const KeyPackage& key_package);

// The checks of a received KeyPackage for MLS 1.0 at `now`, in this order: version, leaf
// source (a commit leaf is NotKeyPackageSource, an update leaf carries no lifetime:
// LifetimeMissing), the KeyPackage signature, the leaf (lifetime, its own extensions listed in
// its capabilities, its signature), the KeyPackage extensions (a group's type is Forbidden, one
// the leaf does not list Unsupported), and init key against encryption key. A signature the
// provider cannot check at all (a suite it lacks) is Internal.
Result<void> validate_key_package(CryptoProvider& p, const KeyPackage& key_package, uint64_t now);

// Writes the bundle under its reference and returns the reference.
Result<Bytes> store_key_package(CryptoProvider& p, Storage& storage,
                                const KeyPackageBundle& bundle);
Result<std::optional<KeyPackageBundle>> load_key_package(Storage& storage, ByteView reference);

}  // namespace velmora::mls
