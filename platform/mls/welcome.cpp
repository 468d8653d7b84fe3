// Joining from a Welcome, in two phases: decoding (which KeyPackages the Welcome names), then
// staging against the stored KeyPackages and turning the result into a group.
#include <algorithm>

#include "base/try.h"
#include "platform/mls/group.h"
#include "platform/mls/group_state.h"
#include "platform/mls/psk.h"
#include "platform/mls/transcript.h"
#include "platform/mls/tree_math.h"

namespace velmora::mls {

namespace {

constexpr std::string_view kWelcomeLabel = "Welcome";

Error welcome_error(WelcomeError e) {
    return Error::welcome(e);
}

}  // namespace

Result<void> store_external_psk(Storage& storage, ByteView psk_id, ByteView psk) {
    PreSharedKeyId id;
    id.psk = ExternalPsk{Bytes(psk_id.begin(), psk_id.end())};
    VELMORA_TRY(value, store_value(to_secure(psk)));
    auto written = storage.write(RecordKind::Psk, PskKey{std::move(id)}, *value);
    secure_wipe(*value);
    return written;
}

Result<std::optional<SecretBytes>> load_external_psk(Storage& storage, ByteView psk_id) {
    PreSharedKeyId id;
    id.psk = ExternalPsk{Bytes(psk_id.begin(), psk_id.end())};
    VELMORA_TRY(bytes, storage.read(RecordKind::Psk, PskKey{std::move(id)}));
    if (!*bytes) return std::optional<SecretBytes>{};
    auto psk = load_value<SecretBytes>(**bytes);
    secure_wipe(**bytes);
    if (!psk) return std::unexpected(psk.error());
    return std::optional<SecretBytes>{std::move(*psk)};
}

Result<GroupSecrets> decrypt_group_secrets(CryptoProvider& p, CipherSuite suite,
                                           ByteView init_private_key,
                                           const EncryptedGroupSecrets& secrets,
                                           ByteView encrypted_group_info) {
    auto plain = decrypt_with_label(p, suite, init_private_key, kWelcomeLabel, encrypted_group_info,
                                    secrets.encrypted_group_secrets);
    if (!plain) return std::unexpected(welcome_error(WelcomeError::Decryption));
    auto gs = decode<GroupSecrets>(view(*plain));
    if (!gs) return std::unexpected(gs.error());
    return std::move(*gs);
}

Result<GroupInfo> decrypt_group_info(CryptoProvider& p, CipherSuite suite, ByteView joiner_secret,
                                     ByteView encrypted_group_info, ByteView psk) {
    const auto& info = suite_info(suite);
    SecretBytes zero = zero_secret(suite);
    VELMORA_TRY(welcome, welcome_secret(p, suite, joiner_secret, psk.empty() ? view(zero) : psk));
    VELMORA_TRY(key, expand_with_label(p, suite, view(*welcome), "key", {}, info.aead_key_length));
    VELMORA_TRY(nonce,
                expand_with_label(p, suite, view(*welcome), "nonce", {}, info.aead_nonce_length));
    auto plain = p.aead_decrypt(info.aead, view(*key), encrypted_group_info, view(*nonce), {});
    if (!plain) return std::unexpected(welcome_error(WelcomeError::Decryption));
    return decode<GroupInfo>(view(*plain));
}

Result<void> check_group_info_confirmation(CryptoProvider& p, CipherSuite suite,
                                           ByteView joiner_secret, const GroupInfo& gi) {
    SecretBytes zero = zero_secret(suite);
    VELMORA_TRY(ks,
                key_schedule_from_joiner(p, suite, joiner_secret, view(zero), gi.group_context));
    auto ok =
        verify_confirmation_tag(p, suite, view(ks->epoch.confirmation_key),
                                gi.group_context.confirmed_transcript_hash, gi.confirmation_tag);
    if (!ok) return std::unexpected(welcome_error(WelcomeError::ConfirmationTag));
    return {};
}

Result<WelcomeMessage> WelcomeMessage::decode(ByteView message) {
    VELMORA_TRY(msg, mls::decode<MlsMessage>(message));
    auto* w = std::get_if<Welcome>(&msg->body);
    if (!w) return std::unexpected(Error::framing(FramingError::UnsupportedWireFormat));
    WelcomeMessage out;
    out.welcome_ = std::move(*w);
    return out;
}

std::vector<Bytes> WelcomeMessage::new_member_refs() const {
    std::vector<Bytes> out;
    for (const auto& s : welcome_.secrets) out.push_back(s.new_member);
    return out;
}

Result<StagedWelcome> StagedWelcome::stage(CryptoProvider& p, std::span<Storage* const> storages,
                                           const WelcomeMessage& message, const JoinConfig& config,
                                           const RatchetTree* external_tree, uint64_t now) {
    const Welcome& w = message.welcome();
    const CipherSuite suite = w.cipher_suite;
    std::optional<KeyPackageBundle> bundle;
    const EncryptedGroupSecrets* mine = nullptr;
    StagedWelcome out;
    for (std::size_t i = 0; i < storages.size() && !bundle; ++i) {
        for (const auto& secret : w.secrets) {
            VELMORA_TRY(found, load_key_package(*storages[i], secret.new_member));
            if (*found) {
                bundle = std::move(**found);
                mine = &secret;
                out.storage_index_ = i;
                out.key_package_ref_ = secret.new_member;
                break;
            }
        }
    }
    if (!bundle) return std::unexpected(welcome_error(WelcomeError::NoMatchingSecret));
    if (bundle->key_package.cipher_suite != suite)
        return std::unexpected(welcome_error(WelcomeError::CipherSuite));

    VELMORA_TRY(gs, decrypt_group_secrets(p, suite, view(bundle->init_private_key), *mine,
                                          w.encrypted_group_info));
    // External PSKs come from the storage that holds the KeyPackage; a joiner holds no
    // resumption secret of a group it is not in yet.
    std::vector<PskWithSecret> psks;
    for (const auto& id : gs->psks) {
        const auto* ext = std::get_if<ExternalPsk>(&id.psk);
        if (!ext) return std::unexpected(welcome_error(WelcomeError::PskPresent));
        VELMORA_TRY(secret, load_external_psk(*storages[out.storage_index_], ext->psk_id));
        if (!*secret) return std::unexpected(welcome_error(WelcomeError::PskPresent));
        psks.push_back({id, std::move(**secret)});
    }
    VELMORA_TRY(psk, psk_secret(p, suite, psks));
    VELMORA_TRY(
        gi, decrypt_group_info(p, suite, gs->joiner_secret, w.encrypted_group_info, view(*psk)));
    if (gi->group_context.cipher_suite != suite)
        return std::unexpected(welcome_error(WelcomeError::CipherSuite));

    std::optional<RatchetTree> wire;
    for (const auto& ext : gi->extensions) {
        if (ext.extension_type != kExtensionRatchetTree) continue;
        VELMORA_TRY(t, decode<RatchetTree>(ext.extension_data));
        wire = std::move(*t);
    }
    if (!wire && external_tree) wire = *external_tree;
    if (!wire) return std::unexpected(welcome_error(WelcomeError::NoRatchetTree));
    VELMORA_TRY(tree, Tree::import(p, suite, *wire));
    const LeafNode* signer_leaf = tree->leaf(gi->signer);
    if (!signer_leaf) return std::unexpected(welcome_error(WelcomeError::GroupInfoSignature));
    VELMORA_TRY_VOID(verify_group_info(p, suite, signer_leaf->signature_key, *gi));
    const GroupContext& ctx = gi->group_context;
    VELMORA_TRY_VOID(validate_tree_for_join(p, *tree, ctx.group_id, ctx.tree_hash, now));

    uint32_t own = tree->leaf_count();
    for (uint32_t i = 0; i < tree->leaf_count(); ++i) {
        const LeafNode* l = tree->leaf(i);
        if (l && *l == bundle->key_package.leaf_node) own = i;
    }
    if (own == tree->leaf_count()) return std::unexpected(welcome_error(WelcomeError::NoOwnLeaf));

    VELMORA_TRY(ks, key_schedule_from_joiner(p, suite, gs->joiner_secret, view(*psk), ctx));
    auto tag_ok = verify_confirmation_tag(p, suite, view(ks->epoch.confirmation_key),
                                          ctx.confirmed_transcript_hash, gi->confirmation_tag);
    if (!tag_ok) return std::unexpected(welcome_error(WelcomeError::ConfirmationTag));

    auto state = std::make_unique<Group::State>();
    EpochState& e = state->epoch;
    e.keys.leaf = own;
    e.keys.keys[leaf_to_node(own)] = bundle->encryption_private_key;
    if (gs->path_secret) {
        // The committer's path above the lowest node it shares with this leaf.
        const std::vector<uint32_t> fdp = tree->filtered_direct_path(gi->signer);
        std::size_t at = fdp.size();
        for (uint32_t a : direct_path(leaf_to_node(own), tree->leaf_count())) {
            auto it = std::find(fdp.begin(), fdp.end(), a);
            if (it != fdp.end()) {
                at = static_cast<std::size_t>(it - fdp.begin());
                break;
            }
        }
        SecretBytes secret = to_secure(*gs->path_secret);
        for (std::size_t i = at; i < fdp.size(); ++i) {
            VELMORA_TRY(pair, path_key_pair(p, suite, view(secret)));
            const ParentNode* node = tree->parent_node(fdp[i]);
            if (!node || node->encryption_key != pair->public_key)
                return std::unexpected(Error::tree(TreeError::PathMismatch));
            e.keys.keys[fdp[i]] = std::move(pair->private_key);
            VELMORA_TRY(next, next_path_secret(p, suite, view(secret)));
            secret = std::move(*next);
        }
    }
    e.context = ctx;
    e.tree = std::move(*tree);
    e.secrets = std::move(ks->epoch);
    e.secret_tree = SecretTree(suite, e.tree.leaf_count(), e.secrets.encryption_secret);
    e.confirmation_tag = gi->confirmation_tag;
    VELMORA_TRY(interim, interim_transcript_hash(p, suite, ctx.confirmed_transcript_hash,
                                                 e.confirmation_tag));
    e.interim_transcript_hash = std::move(*interim);
    state->config = config;
    state->resumption_psks.push_back({ctx.epoch, e.secrets.resumption_psk});
    out.group_info_ = std::move(*gi);
    out.group_ = std::make_shared<Group>(Group(std::move(state)));
    return out;
}

Result<Group> StagedWelcome::into_group(std::span<Storage* const> storages) && {
    if (storage_index_ >= storages.size())
        return std::unexpected(welcome_error(WelcomeError::NoMatchingSecret));
    Storage& storage = *storages[storage_index_];
    VELMORA_TRY_VOID(group_->store(storage));
    VELMORA_TRY_VOID(storage.remove(RecordKind::KeyPackage, HashRefKey{key_package_ref_}));
    return std::move(*group_);
}

}  // namespace velmora::mls
