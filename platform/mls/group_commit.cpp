// Commits: building one (the committer's side) and staging a received one (everyone else's).
// Both run the same steps in the same order so that both reach the same epoch.
#include <algorithm>
#include <set>

#include "base/try.h"
#include "platform/mls/group.h"
#include "platform/mls/group_state.h"
#include "platform/mls/psk.h"
#include "platform/mls/transcript.h"
#include "platform/mls/tree_math.h"

namespace velmora::mls {

namespace {

constexpr std::string_view kProposalRefLabel = "MLS 1.0 Proposal Reference";
constexpr std::string_view kWelcomeLabel = "Welcome";

// Private keys of nodes that a commit blanked or cut off are dropped.
void prune_keys(const Tree& tree, TreePrivateKeys& keys) {
    std::erase_if(keys.keys, [&tree](const auto& entry) {
        return entry.first >= tree.node_width() || tree.blank(entry.first);
    });
}

Result<std::vector<QueuedProposal>> queue_of(CryptoProvider& p, CipherSuite suite,
                                             const std::vector<Proposal>& props,
                                             uint32_t committer) {
    std::vector<QueuedProposal> out;
    for (const auto& prop : props) {
        VELMORA_TRY(encoded, encode(prop));
        VELMORA_TRY(ref, ref_hash(p, suite, kProposalRefLabel, *encoded));
        out.push_back({std::move(*ref), prop, Sender{MemberSender{committer}}});
    }
    return out;
}

// From the provisional context onwards: transcript hashes, key schedule, confirmation tag,
// secret tree. Fills `next` and the content's confirmation tag.
Result<KeySchedule> finish_epoch(CryptoProvider& p, const EpochState& cur, EpochState& next,
                                 GroupContext provisional, ByteView commit_secret,
                                 ByteView psk_secret, AuthenticatedContent& ac) {
    const CipherSuite suite = cur.context.cipher_suite;
    VELMORA_TRY(input, confirmed_transcript_input(ac));
    VELMORA_TRY(confirmed,
                confirmed_transcript_hash(p, suite, cur.interim_transcript_hash, *input));
    next.context = std::move(provisional);
    next.context.confirmed_transcript_hash = std::move(*confirmed);
    VELMORA_TRY(ks, key_schedule(p, suite, view(cur.secrets.init_secret), commit_secret, psk_secret,
                                 next.context));
    next.secrets = ks->epoch;
    VELMORA_TRY(tag, mls::confirmation_tag(p, suite, view(next.secrets.confirmation_key),
                                           next.context.confirmed_transcript_hash));
    next.confirmation_tag = *tag;
    VELMORA_TRY(interim, interim_transcript_hash(p, suite, next.context.confirmed_transcript_hash,
                                                 next.confirmation_tag));
    next.interim_transcript_hash = std::move(*interim);
    next.secret_tree = SecretTree(suite, next.tree.leaf_count(), next.secrets.encryption_secret);
    if (!ac.confirmation_tag) ac.confirmation_tag = std::move(*tag);
    return std::move(*ks);
}

// The path secret a joiner at `leaf` needs: the one of the lowest node of the committer's
// filtered direct path above it.
std::optional<SecretBytes> joiner_path_secret(const Tree& tree, uint32_t committer,
                                              const CreatedPath& created, uint32_t leaf) {
    const std::vector<uint32_t> fdp = tree.filtered_direct_path(committer);
    for (uint32_t a : direct_path(leaf_to_node(leaf), tree.leaf_count())) {
        auto it = std::find(fdp.begin(), fdp.end(), a);
        if (it != fdp.end())
            return created.path_secrets[static_cast<std::size_t>(it - fdp.begin())];
    }
    return std::nullopt;
}

Result<Welcome> make_welcome(CryptoProvider& p, const EpochState& next, const KeySchedule& ks,
                             const GroupInfo& group_info, const AppliedProposals& applied,
                             const std::optional<CreatedPath>& created, uint32_t committer) {
    const CipherSuite suite = next.context.cipher_suite;
    const auto& info = suite_info(suite);
    Welcome w;
    w.cipher_suite = suite;
    VELMORA_TRY(
        key, expand_with_label(p, suite, view(ks.welcome_secret), "key", {}, info.aead_key_length));
    VELMORA_TRY(nonce, expand_with_label(p, suite, view(ks.welcome_secret), "nonce", {},
                                         info.aead_nonce_length));
    VELMORA_TRY(gi, encode(group_info));
    auto sealed = p.aead_encrypt(info.aead, view(*key), *gi, view(*nonce), {});
    if (!sealed) return std::unexpected(Error::crypto(sealed.error()));
    w.encrypted_group_info = std::move(*sealed);
    for (const auto& [leaf, kp] : applied.adds) {
        GroupSecrets gs;
        gs.joiner_secret = Bytes(ks.joiner_secret.begin(), ks.joiner_secret.end());
        if (created) {
            auto secret = joiner_path_secret(next.tree, committer, *created, leaf);
            if (secret) gs.path_secret = Bytes(secret->begin(), secret->end());
        }
        VELMORA_TRY(plain, encode(gs));
        auto ct = encrypt_with_label(p, suite, kp->init_key, kWelcomeLabel, w.encrypted_group_info,
                                     *plain);
        secure_wipe(*plain);
        secure_wipe(gs.joiner_secret);
        if (gs.path_secret) secure_wipe(*gs.path_secret);
        if (!ct) return std::unexpected(ct.error());
        VELMORA_TRY(ref, key_package_ref(p, *kp));
        w.secrets.push_back({std::move(*ref), std::move(*ct)});
    }
    return w;
}

}  // namespace

Result<AppliedProposals> apply_proposals(CryptoProvider& p, Tree& tree,
                                         const std::vector<QueuedProposal>& props,
                                         uint32_t committer, const GroupContext& context,
                                         uint64_t now) {
    const CipherSuite suite = context.cipher_suite;
    AppliedProposals out;
    std::vector<std::pair<uint32_t, const LeafNode*>> updates;
    for (const auto& q : props) {
        const Proposal& prop = q.proposal;
        if (const auto* r = std::get_if<Remove>(&prop.value)) {
            if (!tree.leaf(r->removed) || r->removed >= tree.leaf_count())
                return std::unexpected(Error::proposal(ProposalError::RemoveBlankLeaf));
            if (r->removed == committer)
                return std::unexpected(Error::proposal(ProposalError::RemoveSelfByCommitter));
            if (!out.removed.insert(r->removed).second)
                return std::unexpected(Error::proposal(ProposalError::DuplicateRemove));
        } else if (const auto* psk = std::get_if<PreSharedKey>(&prop.value)) {
            if (psk->psk.psk_nonce.size() != suite_info(suite).hash_length ||
                std::find(out.psks.begin(), out.psks.end(), psk->psk) != out.psks.end())
                return std::unexpected(Error::proposal(ProposalError::Psk));
            out.psks.push_back(psk->psk);
        } else if (const auto* gce = std::get_if<GroupContextExtensions>(&prop.value)) {
            if (out.extensions) return std::unexpected(Error::proposal(ProposalError::Invalid));
            out.extensions = gce->extensions;
        } else if (const auto* up = std::get_if<Update>(&prop.value)) {
            // An Update comes by reference from a member other than the committer, once per
            // leaf, with a leaf of the update source signed for its place in this group.
            const auto* from = std::get_if<MemberSender>(&q.sender.value);
            if (!from || from->leaf_index == committer || !tree.leaf(from->leaf_index) ||
                !std::holds_alternative<UpdateSource>(up->leaf_node.source))
                return std::unexpected(Error::proposal(ProposalError::Invalid));
            for (const auto& [leaf, _] : updates)
                if (leaf == from->leaf_index)
                    return std::unexpected(Error::proposal(ProposalError::Invalid));
            VELMORA_TRY_VOID(validate_leaf(p, suite, up->leaf_node,
                                           LeafContext{context.group_id, from->leaf_index, now}));
            updates.emplace_back(from->leaf_index, &up->leaf_node);
        } else if (!std::holds_alternative<Add>(prop.value)) {
            return std::unexpected(Error::proposal(ProposalError::Unsupported));
        }
    }
    for (const auto& [leaf, node] : updates) {
        if (out.removed.contains(leaf))
            return std::unexpected(Error::proposal(ProposalError::Invalid));
        for (uint32_t x = 0; x < tree.node_width(); ++x) {
            const auto& n = tree.node(x);
            if (!n || x == leaf_to_node(leaf)) continue;
            const auto* l = std::get_if<LeafNode>(&n->value);
            const Bytes& key =
                l ? l->encryption_key : std::get<ParentNode>(n->value).encryption_key;
            if (key == node->encryption_key)
                return std::unexpected(Error::proposal(ProposalError::DuplicateMember));
        }
        VELMORA_TRY_VOID(tree.update_leaf(leaf, *node));
        out.updated.insert(leaf);
    }
    for (uint32_t leaf : out.removed) VELMORA_TRY_VOID(tree.remove_leaf(leaf));
    for (const auto& q : props) {
        const auto* add = std::get_if<Add>(&q.proposal.value);
        if (!add) continue;
        const KeyPackage& kp = add->key_package;
        if (kp.cipher_suite != suite)
            return std::unexpected(Error::proposal(ProposalError::WrongCipherSuite));
        VELMORA_TRY_VOID(validate_key_package(p, kp, now));
        for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
            const LeafNode* l = tree.leaf(i);
            if (l && (l->signature_key == kp.leaf_node.signature_key ||
                      l->encryption_key == kp.leaf_node.encryption_key))
                return std::unexpected(Error::proposal(ProposalError::DuplicateMember));
        }
        uint32_t leaf = tree.add_leaf(kp.leaf_node);
        out.adds.emplace_back(leaf, &kp);
        out.added.insert(leaf);
    }
    // New group context extensions bind only when every member supports them.
    if (out.extensions) {
        for (const auto& ext : *out.extensions) {
            if (ext.extension_type >= 1 && ext.extension_type <= 5) continue;
            for (uint32_t i = 0; i < tree.leaf_count(); ++i) {
                const LeafNode* l = tree.leaf(i);
                const auto& listed = l ? l->capabilities.extensions : std::vector<uint16_t>{};
                if (l &&
                    std::find(listed.begin(), listed.end(), ext.extension_type) == listed.end())
                    return std::unexpected(Error::proposal(ProposalError::Invalid));
            }
        }
    }
    return out;
}

Result<QueuedProposal> proposal_with_reference(CryptoProvider& p, const GroupContext& context,
                                               const Tree& tree, const PublicMessage& m) {
    const uint32_t sender = std::get<MemberSender>(m.content.sender.value).leaf_index;
    const LeafNode* leaf = tree.leaf(sender);
    if (!leaf) return std::unexpected(Error::framing(FramingError::BlankSender));
    AuthenticatedContent ac{WireFormat::PublicMessage, m.content, m.signature, std::nullopt};
    VELMORA_TRY_VOID(
        verify_framed_content(p, context.cipher_suite, leaf->signature_key, ac, context));
    // A proposal's AuthenticatedContent carries no confirmation tag, so its encoding is the
    // same wire format, content and signature that a commit's transcript input is.
    VELMORA_TRY(encoded, confirmed_transcript_input(ac));
    VELMORA_TRY(ref, ref_hash(p, context.cipher_suite, kProposalRefLabel, *encoded));
    return QueuedProposal{std::move(*ref), std::get<Proposal>(m.content.content), m.content.sender};
}

Result<std::vector<QueuedProposal>> resolve_proposals(CryptoProvider& p, CipherSuite suite,
                                                      const Commit& commit, uint32_t committer,
                                                      const std::vector<QueuedProposal>& queue) {
    std::vector<QueuedProposal> out;
    for (const auto& por : commit.proposals) {
        if (const auto* prop = std::get_if<Proposal>(&por.value)) {
            VELMORA_TRY(encoded, encode(*prop));
            VELMORA_TRY(ref, ref_hash(p, suite, kProposalRefLabel, *encoded));
            out.push_back({std::move(*ref), *prop, Sender{MemberSender{committer}}});
            continue;
        }
        const Bytes& ref = std::get<ProposalRef>(por.value).reference;
        auto it = std::find_if(queue.begin(), queue.end(),
                               [&ref](const QueuedProposal& q) { return q.reference == ref; });
        if (it == queue.end())
            return std::unexpected(Error::proposal(ProposalError::MissingReference));
        out.push_back(*it);
    }
    return out;
}

Result<void> write_queue(Storage& storage, ByteView group_id,
                         const std::vector<QueuedProposal>& queue) {
    const Bytes gid(group_id.begin(), group_id.end());
    std::vector<Bytes> refs;
    for (const auto& q : queue) {
        VELMORA_TRY(value, store_value(q));
        VELMORA_TRY_VOID(
            storage.write(RecordKind::QueuedProposal, GroupProposalKey{gid, q.reference}, *value));
        refs.push_back(q.reference);
    }
    return storage.write_list(RecordKind::ProposalQueueRefs, GroupKey{gid}, refs);
}

Result<void> clear_queue(Storage& storage, ByteView group_id,
                         const std::vector<QueuedProposal>& queue) {
    const Bytes gid(group_id.begin(), group_id.end());
    VELMORA_TRY_VOID(storage.remove(RecordKind::ProposalQueueRefs, GroupKey{gid}));
    for (const auto& q : queue)
        VELMORA_TRY_VOID(
            storage.remove(RecordKind::QueuedProposal, GroupProposalKey{gid, q.reference}));
    return {};
}

Result<std::vector<QueuedProposal>> read_queue(Storage& storage, ByteView group_id) {
    const Bytes gid(group_id.begin(), group_id.end());
    VELMORA_TRY(refs, storage.read_list(RecordKind::ProposalQueueRefs, GroupKey{gid}));
    std::vector<QueuedProposal> out;
    for (const auto& ref : *refs) {
        VELMORA_TRY(bytes, storage.read(RecordKind::QueuedProposal, GroupProposalKey{gid, ref}));
        if (!*bytes) return std::unexpected(Error::state(StateError::Corrupt));
        VELMORA_TRY(q, load_value<QueuedProposal>(**bytes));
        if (q->reference != ref) return std::unexpected(Error::state(StateError::Corrupt));
        out.push_back(std::move(*q));
    }
    return out;
}

// ---- builder -------------------------------------------------------------------------------

CommitBuilder& CommitBuilder::add(KeyPackage key_package) {
    adds_.push_back(std::move(key_package));
    return *this;
}
CommitBuilder& CommitBuilder::remove(uint32_t leaf_index) {
    removes_.push_back(leaf_index);
    return *this;
}
CommitBuilder& CommitBuilder::force_self_update() {
    force_update_ = true;
    return *this;
}
CommitBuilder& CommitBuilder::leaf_params(LeafParams params) {
    leaf_params_ = std::move(params);
    return *this;
}
CommitBuilder& CommitBuilder::authenticated_data(Bytes aad) {
    aad_ = std::move(aad);
    return *this;
}
CommitBuilder& CommitBuilder::publication_group_info() {
    publication_ = true;
    return *this;
}
Result<void> CommitBuilder::group_info_extensions(Extensions extras) {
    VELMORA_TRY_VOID(check_group_info_extensions(extras));
    extras_ = std::move(extras);
    return {};
}

Result<BuiltCommit> Group::build_commit(CryptoProvider& p, const Signer& signer,
                                        const CommitBuilder& builder, uint64_t now) const {
    return build(p, signer, builder, nullptr, now);
}

Result<BuiltCommit> Group::build_commit(CryptoProvider& p, const Signer& signer,
                                        const CommitBuilder& builder, const NewSignerBundle& bundle,
                                        uint64_t now) const {
    if (builder.leaf_params_ && builder.leaf_params_->credential)
        return std::unexpected(Error::commit(CommitError::CredentialWithNewSigner));
    if (!bundle.signer) return std::unexpected(Error::commit(CommitError::NoNewSigner));
    return build(p, signer, builder, &bundle, now);
}

Result<BuiltCommit> Group::build(CryptoProvider& p, const Signer& signer,
                                 const CommitBuilder& builder, const NewSignerBundle* bundle,
                                 uint64_t now) const {
    if (!s_->active) return std::unexpected(Error::state(StateError::Inactive));
    VELMORA_TRY_VOID(check_group_info_extensions(builder.extras_));
    const EpochState& cur = s_->epoch;
    const CipherSuite suite = cur.context.cipher_suite;
    const uint32_t own = cur.keys.leaf;

    std::vector<Proposal> props;
    for (const auto& kp : builder.adds_) props.push_back(Proposal{Add{kp}});
    for (uint32_t leaf : builder.removes_) props.push_back(Proposal{Remove{leaf}});

    auto next = std::make_shared<StagedCommit::Next>();
    next->parent_confirmed_transcript_hash = cur.context.confirmed_transcript_hash;
    next->parent_tree_hash = cur.context.tree_hash;
    EpochState& n = next->state;
    n.tree = cur.tree;
    VELMORA_TRY(queue, queue_of(p, suite, props, own));
    VELMORA_TRY(applied, apply_proposals(p, n.tree, *queue, own, cur.context, now));
    const bool with_path = !applied->removed.empty() || props.empty() || builder.force_update_ ||
                           builder.leaf_params_.has_value() || bundle != nullptr;

    GroupContext provisional = cur.context;
    provisional.epoch += 1;
    SecretBytes commit_secret = zero_secret(suite);
    std::optional<CreatedPath> created;
    const Signer& leaf_signer = bundle ? *bundle->signer : signer;
    n.keys = cur.keys;
    if (with_path) {
        LeafNode leaf = *n.tree.leaf(own);
        if (builder.leaf_params_) {
            const LeafParams& lp = *builder.leaf_params_;
            if (lp.credential) leaf.credential = *lp.credential;
            if (lp.capabilities) {
                leaf.capabilities = *lp.capabilities;
                leaf.capabilities.versions = {kProtocolVersionMls10};
            }
            if (lp.extensions) leaf.extensions = *lp.extensions;
        }
        if (bundle) {
            leaf.signature_key =
                Bytes(bundle->signer->public_key().begin(), bundle->signer->public_key().end());
            leaf.credential = bundle->credential;
        }
        n.tree.set_node(leaf_to_node(own), Node{std::move(leaf)});
        VELMORA_TRY(path,
                    create_update_path(p, n.tree, own, leaf_signer, provisional, applied->added));
        provisional = path->context;
        commit_secret = path->commit_secret;
        n.keys = path->keys;
        created = std::move(*path);
    } else {
        prune_keys(n.tree, n.keys);
        VELMORA_TRY(hash, n.tree.tree_hash(p));
        provisional.tree_hash = std::move(*hash);
    }

    AuthenticatedContent ac;
    ac.wire_format = WireFormat::PublicMessage;
    ac.content.group_id = cur.context.group_id;
    ac.content.epoch = cur.context.epoch;
    ac.content.sender.value = MemberSender{own};
    ac.content.authenticated_data = builder.aad_;
    Commit commit;
    for (const auto& prop : props) commit.proposals.push_back(ProposalOrRef{prop});
    if (created) commit.path = created->path;
    ac.content.content = std::move(commit);
    VELMORA_TRY(signature, sign_framed_content(signer, ac.wire_format, ac.content, cur.context));
    ac.signature = std::move(*signature);

    const SecretBytes no_psk = zero_secret(suite);
    VELMORA_TRY(
        ks, finish_epoch(p, cur, n, std::move(provisional), view(commit_secret), view(no_psk), ac));
    VELMORA_TRY(pm, to_public_message(p, suite, view(cur.secrets.membership_key), ac, cur.context));

    BuiltCommit out;
    out.output.commit.body = std::move(*pm);
    Extensions exts;
    if (s_->config.use_ratchet_tree_extension) {
        VELMORA_TRY(ext, ratchet_tree_extension(n.tree));
        exts.push_back(std::move(*ext));
    }
    VELMORA_TRY_VOID(check_group_info_extensions(builder.extras_));
    exts.insert(exts.end(), builder.extras_.begin(), builder.extras_.end());
    if (!applied->adds.empty()) {
        VELMORA_TRY(gi, sign_group_info(leaf_signer, n.context, exts, n.confirmation_tag, own));
        VELMORA_TRY(welcome, make_welcome(p, n, *ks, *gi, *applied, created, own));
        out.output.welcome = MlsMessage{kProtocolVersionMls10, std::move(*welcome)};
    }
    if (builder.publication_) {
        VELMORA_TRY(pub, external_pub_extension(p, suite, n.secrets));
        exts.push_back(std::move(*pub));
        VELMORA_TRY(gi, sign_group_info(leaf_signer, n.context, exts, n.confirmation_tag, own));
        out.output.group_info = MlsMessage{kProtocolVersionMls10, std::move(*gi)};
    }
    out.staged.proposals = std::move(*queue);
    if (created) out.staged.path_leaf = created->path.leaf_node;
    out.staged.new_epoch = n.context.epoch;
    out.staged.committer = own;
    out.staged.next_ = std::move(next);
    return out;
}

// ---- receiving -----------------------------------------------------------------------------

// The PSK secret of a commit's PreSharedKey proposals, in their order: external PSKs from the
// "Psk" record, resumption PSKs of this group's own kept epochs.
Result<SecretBytes> Group::psk_secret_of(CryptoProvider& p, Storage& storage,
                                         const std::vector<PreSharedKeyId>& ids) const {
    std::vector<PskWithSecret> psks;
    for (const auto& id : ids) {
        std::optional<SecretBytes> secret;
        if (const auto* ext = std::get_if<ExternalPsk>(&id.psk)) {
            VELMORA_TRY(found, load_external_psk(storage, ext->psk_id));
            secret = std::move(*found);
        } else {
            const auto& res = std::get<ResumptionPsk>(id.psk);
            if (res.usage == ResumptionPskUsage::Application && res.psk_group_id == group_id())
                for (const auto& entry : s_->resumption_psks)
                    if (entry.epoch == res.psk_epoch) secret = entry.psk;
        }
        if (!secret) return std::unexpected(Error::proposal(ProposalError::Psk));
        psks.push_back({id, std::move(*secret)});
    }
    return psk_secret(p, s_->epoch.context.cipher_suite, psks);
}

Result<StagedCommit> Group::stage_received(CryptoProvider& p, Storage& storage,
                                           const PublicMessage& m, uint64_t now) const {
    const EpochState& cur = s_->epoch;
    const CipherSuite suite = cur.context.cipher_suite;
    const uint32_t own = cur.keys.leaf;
    const uint32_t sender = std::get<MemberSender>(m.content.sender.value).leaf_index;
    if (sender == own) return std::unexpected(Error::state(StateError::OwnCommit));
    const LeafNode* sender_leaf = cur.tree.leaf(sender);
    if (!sender_leaf) return std::unexpected(Error::framing(FramingError::BlankSender));
    // The signature first, so that only members make this member do a commit's work; the
    // membership tag last, so that each of the three checks answers for its own field.
    AuthenticatedContent ac{WireFormat::PublicMessage, m.content, m.signature, m.confirmation_tag};
    VELMORA_TRY_VOID(verify_framed_content(p, suite, sender_leaf->signature_key, ac, cur.context));

    const Commit& commit = std::get<Commit>(m.content.content);
    VELMORA_TRY(resolved, resolve_proposals(p, suite, commit, sender, s_->queue));
    auto next = std::make_shared<StagedCommit::Next>();
    next->parent_confirmed_transcript_hash = cur.context.confirmed_transcript_hash;
    next->parent_tree_hash = cur.context.tree_hash;
    EpochState& n = next->state;
    n.tree = cur.tree;
    VELMORA_TRY(applied, apply_proposals(p, n.tree, *resolved, sender, cur.context, now));
    // An Update of this member's own leaf would need the private key of a leaf it never made.
    if (applied->updated.contains(own))
        return std::unexpected(Error::proposal(ProposalError::Unsupported));
    const bool path_required = applied->path_required(resolved->empty());
    if (!commit.path && path_required)
        return std::unexpected(Error::commit(CommitError::MissingPath));

    StagedCommit out;
    out.proposals = std::move(*resolved);
    out.committer = sender;
    out.new_epoch = cur.context.epoch + 1;
    out.extensions_change = applied->extensions.has_value();
    out.self_removed = applied->removed.contains(own);
    if (commit.path) out.path_leaf = commit.path->leaf_node;
    if (out.self_removed) {
        VELMORA_TRY_VOID(
            verify_membership_tag(p, suite, view(cur.secrets.membership_key), m, cur.context));
        return out;
    }

    GroupContext provisional = cur.context;
    provisional.epoch += 1;
    if (applied->extensions) provisional.extensions = *applied->extensions;
    SecretBytes commit_secret = zero_secret(suite);
    n.keys = cur.keys;
    prune_keys(n.tree, n.keys);
    if (commit.path) {
        VELMORA_TRY_VOID(merge_update_path(p, n.tree, sender, *commit.path, cur.context.group_id));
        prune_keys(n.tree, n.keys);
        VELMORA_TRY(hash, n.tree.tree_hash(p));
        provisional.tree_hash = std::move(*hash);
        VELMORA_TRY(decrypted, decrypt_update_path(p, n.tree, sender, *commit.path, provisional,
                                                   applied->added, n.keys));
        commit_secret = std::move(decrypted->commit_secret);
    } else {
        VELMORA_TRY(hash, n.tree.tree_hash(p));
        provisional.tree_hash = std::move(*hash);
    }
    AuthenticatedContent mine = ac;
    mine.confirmation_tag.reset();
    VELMORA_TRY(psk, psk_secret_of(p, storage, applied->psks));
    VELMORA_TRY(
        ks, finish_epoch(p, cur, n, std::move(provisional), view(commit_secret), view(*psk), mine));
    const Bytes got = m.confirmation_tag.value_or(Bytes{});
    if (got.size() != n.confirmation_tag.size() || !ct_equal(got, n.confirmation_tag))
        return std::unexpected(Error::framing(FramingError::ConfirmationTag));
    VELMORA_TRY_VOID(
        verify_membership_tag(p, suite, view(cur.secrets.membership_key), m, cur.context));
    out.next_ = std::move(next);
    return out;
}

Result<QueuedProposal> Group::receive_proposal(CryptoProvider& p, const PublicMessage& m) const {
    const EpochState& cur = s_->epoch;
    VELMORA_TRY(out, proposal_with_reference(p, cur.context, cur.tree, m));
    VELMORA_TRY_VOID(verify_membership_tag(p, cur.context.cipher_suite,
                                           view(cur.secrets.membership_key), m, cur.context));
    return out;
}

Result<void> Group::queue_proposal(Storage& storage, const QueuedProposal& proposal) {
    if (!s_->active) return std::unexpected(Error::state(StateError::Inactive));
    std::vector<QueuedProposal> next = s_->queue;
    next.push_back(proposal);
    VELMORA_TRY_VOID(write_queue(storage, group_id(), next));
    s_->queue = std::move(next);
    return {};
}

const std::vector<QueuedProposal>& Group::queued_proposals() const {
    return s_->queue;
}

Result<ProcessedMessage> Group::process_message(CryptoProvider& p, Storage& storage,
                                                ByteView message, uint64_t now) {
    if (!s_->active) return std::unexpected(Error::state(StateError::Inactive));
    VELMORA_TRY(decoded, decode_mls_message(message));
    if (decoded->consumed != message.size())
        return std::unexpected(Error::decode(DecodeError::TrailingBytes));
    const MlsMessage& msg = decoded->message;
    if (const auto* pm = std::get_if<PublicMessage>(&msg.body)) {
        if (pm->content.group_id != group_id())
            return std::unexpected(Error::framing(FramingError::WrongGroup));
        if (pm->content.epoch != epoch())
            return std::unexpected(Error::framing(FramingError::WrongEpoch));
        if (!std::holds_alternative<MemberSender>(pm->content.sender.value))
            return std::unexpected(Error::framing(FramingError::UnsupportedSender));
        switch (pm->content.content_type()) {
            case ContentType::Application:
                return std::unexpected(Error::framing(FramingError::UnsupportedWireFormat));
            case ContentType::Proposal: {
                VELMORA_TRY(proposal, receive_proposal(p, *pm));
                return ProcessedMessage{std::move(*proposal)};
            }
            case ContentType::Commit:
                break;
        }
        VELMORA_TRY(staged, stage_received(p, storage, *pm, now));
        return ProcessedMessage{std::move(*staged)};
    }
    if (const auto* pm = std::get_if<PrivateMessage>(&msg.body)) {
        if (pm->group_id != group_id())
            return std::unexpected(Error::framing(FramingError::WrongGroup));
        if (pm->content_type != ContentType::Application)
            return std::unexpected(Error::framing(FramingError::HandshakePrivateMessage));
        VELMORA_TRY(app, open_application(p, storage, *pm));
        return ProcessedMessage{std::move(*app)};
    }
    return std::unexpected(Error::framing(FramingError::UnsupportedWireFormat));
}

}  // namespace velmora::mls
