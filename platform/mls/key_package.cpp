#include "platform/mls/key_package.h"

#include <algorithm>

#include "base/try.h"
#include "platform/mls/ratchet_tree.h"

namespace velmora::mls {

namespace {

constexpr std::string_view kKeyPackageTbsLabel = "KeyPackageTBS";
constexpr std::string_view kKeyPackageRefLabel = "MLS 1.0 KeyPackage Reference";

Result<Bytes> key_package_tbs(const KeyPackage& kp) {
    TlsWriter w;
    write(w, kp.version);
    write(w, kp.cipher_suite);
    write(w, kp.init_key);
    write(w, kp.leaf_node);
    write(w, kp.extensions);
    if (!w.ok()) return std::unexpected(Error::decode(DecodeError::Unencodable));
    return w.take();
}

Error kp_error(KeyPackageError e) {
    return Error::key_package(e);
}

Result<HpkeKeyPair> fresh_key_pair(CryptoProvider& p, CipherSuite suite) {
    const auto& info = suite_info(suite);
    auto ikm = p.random_vec(info.hash_length);
    if (!ikm) return std::unexpected(Error::rand(ikm.error()));
    auto pair = p.derive_hpke_keypair(info.hpke, view(*ikm));
    if (!pair) return std::unexpected(Error::crypto(pair.error()));
    return std::move(*pair);
}

}  // namespace

Result<KeyPackageBundle> build_key_package(CryptoProvider& p, const Signer& signer,
                                           const KeyPackageParams& params) {
    if (signer.scheme() != suite_info(params.suite).signature)
        return std::unexpected(Error::leaf(LeafError::CipherSuite));
    VELMORA_TRY(init, fresh_key_pair(p, params.suite));
    VELMORA_TRY(leaf_keys, fresh_key_pair(p, params.suite));

    KeyPackageBundle out;
    KeyPackage& kp = out.key_package;
    kp.cipher_suite = params.suite;
    kp.init_key = init->public_key;
    LeafNode& leaf = kp.leaf_node;
    leaf.encryption_key = leaf_keys->public_key;
    leaf.signature_key = Bytes(signer.public_key().begin(), signer.public_key().end());
    leaf.credential = params.credential;
    leaf.capabilities = params.capabilities;
    leaf.capabilities.versions = {kProtocolVersionMls10};
    leaf.capabilities.proposals = {};
    leaf.source = params.lifetime;
    leaf.extensions = params.leaf_extensions;
    VELMORA_TRY_VOID(sign_leaf_node(leaf, signer, {}, 0));
    VELMORA_TRY(tbs, key_package_tbs(kp));
    VELMORA_TRY(signature, sign_with_label(signer, kKeyPackageTbsLabel, *tbs));
    kp.signature = std::move(*signature);
    out.init_private_key = std::move(init->private_key);
    out.encryption_private_key = std::move(leaf_keys->private_key);
    return out;
}

Result<Bytes> key_package_ref(CryptoProvider& p, const KeyPackage& key_package) {
    VELMORA_TRY(encoded, encode(key_package));
    return ref_hash(p, key_package.cipher_suite, kKeyPackageRefLabel, *encoded);
}

Result<void> validate_key_package(CryptoProvider& p, const KeyPackage& kp, uint64_t now) {
    if (kp.version != kProtocolVersionMls10)
        return std::unexpected(kp_error(KeyPackageError::ProtocolVersion));
    const LeafNode& leaf = kp.leaf_node;
    if (std::holds_alternative<CommitSource>(leaf.source))
        return std::unexpected(kp_error(KeyPackageError::NotKeyPackageSource));
    if (!std::holds_alternative<Lifetime>(leaf.source))
        return std::unexpected(kp_error(KeyPackageError::LifetimeMissing));

    const SignatureScheme scheme = suite_info(kp.cipher_suite).signature;
    auto tbs = key_package_tbs(kp);
    if (!tbs) return std::unexpected(kp_error(KeyPackageError::Internal));
    auto signed_ok =
        verify_with_label(p, scheme, leaf.signature_key, kKeyPackageTbsLabel, *tbs, kp.signature);
    if (!signed_ok) {
        if (signed_ok.error().is(CryptoError::InvalidSignature))
            return std::unexpected(kp_error(KeyPackageError::KeyPackageSignature));
        return std::unexpected(kp_error(KeyPackageError::Internal));
    }
    auto leaf_ok = validate_leaf(p, kp.cipher_suite, leaf, LeafContext{{}, 0, now});
    if (!leaf_ok) {
        const Error& e = leaf_ok.error();
        if (e.is(LeafError::Lifetime))
            return std::unexpected(kp_error(KeyPackageError::LifetimeNotValid));
        if (e.is(LeafError::UnsupportedExtension))
            return std::unexpected(kp_error(KeyPackageError::UnsupportedExtension));
        if (e.is(LeafError::Signature))
            return std::unexpected(kp_error(KeyPackageError::LeafSignature));
        return std::unexpected(kp_error(KeyPackageError::Internal));
    }
    for (const auto& ext : kp.extensions) {
        if (ext.extension_type >= kExtensionApplicationId &&
            ext.extension_type <= kExtensionExternalSenders)
            return std::unexpected(kp_error(KeyPackageError::ForbiddenExtension));
        const auto& listed = leaf.capabilities.extensions;
        if (std::find(listed.begin(), listed.end(), ext.extension_type) == listed.end())
            return std::unexpected(kp_error(KeyPackageError::UnsupportedExtension));
    }
    if (kp.init_key == leaf.encryption_key)
        return std::unexpected(kp_error(KeyPackageError::InitKeyIsEncryptionKey));
    return {};
}

Result<Bytes> store_key_package(CryptoProvider& p, Storage& storage,
                                const KeyPackageBundle& bundle) {
    VELMORA_TRY(ref, key_package_ref(p, bundle.key_package));
    VELMORA_TRY(value, store_value(bundle));
    VELMORA_TRY_VOID(storage.write(RecordKind::KeyPackage, HashRefKey{*ref}, *value));
    return std::move(*ref);
}

Result<std::optional<KeyPackageBundle>> load_key_package(Storage& storage, ByteView reference) {
    VELMORA_TRY(stored, storage.read(RecordKind::KeyPackage,
                                     HashRefKey{Bytes(reference.begin(), reference.end())}));
    if (!*stored) return std::optional<KeyPackageBundle>{};
    VELMORA_TRY(bundle, load_value<KeyPackageBundle>(**stored));
    return std::optional<KeyPackageBundle>{std::move(*bundle)};
}

}  // namespace velmora::mls
