#include "platform/mls/group.h"

#include <algorithm>
#include <functional>

#include "base/try.h"
#include "platform/mls/group_state.h"
#include "platform/mls/transcript.h"
#include "platform/mls/tree_math.h"

namespace velmora::mls {

namespace {

constexpr std::string_view kGroupInfoTbsLabel = "GroupInfoTBS";

// The public key a node holds, for matching stored key pairs to nodes.
const Bytes* node_public_key(const Tree& tree, uint32_t node) {
    const auto& n = tree.node(node);
    if (!n) return nullptr;
    if (const auto* l = std::get_if<LeafNode>(&n->value)) return &l->encryption_key;
    return &std::get<ParentNode>(n->value).encryption_key;
}

Result<std::vector<Bytes>> key_pair_list(const EpochState& e) {
    std::vector<Bytes> out;
    for (const auto& [node, key] : e.keys.keys) {
        const Bytes* pub = node < e.tree.node_width() ? node_public_key(e.tree, node) : nullptr;
        if (!pub) continue;
        VELMORA_TRY(bytes, store_value(KeyPairRecord{*pub, key}));
        out.push_back(std::move(*bytes));
    }
    return out;
}

MessageSecretsRecord message_secrets(const Group::State& s) {
    MessageSecretsRecord ms;
    ms.current = s.epoch.secret_tree.save();
    for (const auto& past : s.past)
        ms.past.push_back(
            {past.context, past.sender_data_secret, past.secret_tree.save(), past.leaves});
    return ms;
}

}  // namespace

Bytes voice_export_context(uint32_t channel_index, ByteView call_id) {
    TlsWriter w;
    w.u32(channel_index);
    w.raw(call_id);
    return w.take();
}

// ---- records ------------------------------------------------------------------------------

EpochStateRecord save_epoch(const EpochState& e) {
    EpochStateRecord r;
    r.context = e.context;
    r.tree = e.tree.export_tree();
    r.own_leaf = e.keys.leaf;
    for (const auto& [node, key] : e.keys.keys) r.keys.push_back({node, key});
    r.secrets = e.secrets;
    r.secret_tree = e.secret_tree.save();
    r.interim_transcript_hash = e.interim_transcript_hash;
    r.confirmation_tag = e.confirmation_tag;
    return r;
}

Result<EpochState> restore_epoch(CryptoProvider& p, const EpochStateRecord& r) {
    EpochState e;
    e.context = r.context;
    auto tree = Tree::import(p, r.context.cipher_suite, r.tree);
    if (!tree) return std::unexpected(corrupt());
    e.tree = std::move(*tree);
    e.keys.leaf = r.own_leaf;
    for (const auto& k : r.keys) e.keys.keys[k.node] = k.private_key;
    e.secrets = r.secrets;
    VELMORA_TRY(st, SecretTree::restore(r.context.cipher_suite, r.secret_tree));
    e.secret_tree = std::move(*st);
    e.interim_transcript_hash = r.interim_transcript_hash;
    e.confirmation_tag = r.confirmation_tag;
    return e;
}

PastEpoch past_from(const EpochState& e) {
    PastEpoch out;
    out.context = e.context;
    out.sender_data_secret = e.secrets.sender_data_secret;
    out.secret_tree = e.secret_tree;
    for (uint32_t i = 0; i < e.tree.leaf_count(); ++i) {
        const LeafNode* l = e.tree.leaf(i);
        out.leaves.push_back(l ? std::optional<LeafNode>(*l) : std::nullopt);
    }
    return out;
}

Result<GroupInfo> sign_group_info(const Signer& signer, GroupContext context, Extensions extensions,
                                  Bytes confirmation_tag, uint32_t signer_leaf) {
    GroupInfo gi;
    gi.group_context = std::move(context);
    gi.extensions = std::move(extensions);
    gi.confirmation_tag = std::move(confirmation_tag);
    gi.signer = signer_leaf;
    TlsWriter w;
    write(w, gi.group_context);
    write(w, gi.extensions);
    write(w, gi.confirmation_tag);
    write(w, gi.signer);
    if (!w.ok()) return std::unexpected(Error::decode(DecodeError::Unencodable));
    VELMORA_TRY(signature, sign_with_label(signer, kGroupInfoTbsLabel, w.bytes()));
    gi.signature = std::move(*signature);
    return gi;
}

Result<void> verify_group_info(CryptoProvider& p, CipherSuite suite, ByteView signer_key,
                               const GroupInfo& gi) {
    TlsWriter w;
    write(w, gi.group_context);
    write(w, gi.extensions);
    write(w, gi.confirmation_tag);
    write(w, gi.signer);
    if (!w.ok()) return std::unexpected(Error::decode(DecodeError::Unencodable));
    auto ok = verify_with_label(p, suite_info(suite).signature, signer_key, kGroupInfoTbsLabel,
                                w.bytes(), gi.signature);
    if (!ok) return std::unexpected(Error::welcome(WelcomeError::GroupInfoSignature));
    return {};
}

Result<Extension> ratchet_tree_extension(const Tree& tree) {
    VELMORA_TRY(data, encode(tree.export_tree()));
    return Extension{kExtensionRatchetTree, std::move(*data)};
}

Result<Extension> external_pub_extension(CryptoProvider& p, CipherSuite suite,
                                         const EpochSecrets& secrets) {
    VELMORA_TRY(pair, external_key_pair(p, suite, view(secrets.external_secret)));
    VELMORA_TRY(data, encode_vl_bytes(pair->public_key));
    return Extension{kExtensionExternalPub, std::move(*data)};
}

Result<void> check_group_info_extensions(const Extensions& extras) {
    std::vector<uint16_t> seen;
    for (const auto& ext : extras) {
        if (ext.extension_type <= kExtensionExternalSenders)
            return std::unexpected(Error::commit(CommitError::StandardExtension));
        if (std::find(seen.begin(), seen.end(), ext.extension_type) != seen.end())
            return std::unexpected(Error::commit(CommitError::DuplicateExtension));
        seen.push_back(ext.extension_type);
    }
    return {};
}

// ---- Group --------------------------------------------------------------------------------

Group::Group(std::unique_ptr<State> state) : s_(std::move(state)) {}
Group::Group(Group&&) noexcept = default;
Group& Group::operator=(Group&&) noexcept = default;
Group::~Group() = default;

Result<Group> Group::create(CryptoProvider& p, Storage& storage, const Signer& signer,
                            const GroupCreateParams& params) {
    const CipherSuite suite = params.suite;
    const auto& info = suite_info(suite);
    if (signer.scheme() != info.signature)
        return std::unexpected(Error::leaf(LeafError::CipherSuite));
    auto ikm = p.random_vec(info.hash_length);
    if (!ikm) return std::unexpected(Error::rand(ikm.error()));
    auto leaf_keys = p.derive_hpke_keypair(info.hpke, view(*ikm));
    if (!leaf_keys) return std::unexpected(Error::crypto(leaf_keys.error()));

    LeafNode leaf;
    leaf.encryption_key = leaf_keys->public_key;
    leaf.signature_key = Bytes(signer.public_key().begin(), signer.public_key().end());
    leaf.credential = params.credential;
    leaf.capabilities = params.capabilities;
    leaf.capabilities.versions = {kProtocolVersionMls10};
    leaf.source = params.lifetime;
    leaf.extensions = params.leaf_extensions;
    VELMORA_TRY_VOID(sign_leaf_node(leaf, signer, {}, 0));

    auto state = std::make_unique<State>();
    EpochState& e = state->epoch;
    e.tree = Tree(suite);
    e.tree.add_leaf(std::move(leaf));
    e.keys.leaf = 0;
    e.keys.keys[0] = std::move(leaf_keys->private_key);
    e.context.cipher_suite = suite;
    e.context.group_id = params.group_id;
    e.context.epoch = 0;
    VELMORA_TRY(tree_hash, e.tree.tree_hash(p));
    e.context.tree_hash = std::move(*tree_hash);

    auto init = p.random_vec(info.hash_length);
    if (!init) return std::unexpected(Error::rand(init.error()));
    SecretBytes zero = zero_secret(suite);
    VELMORA_TRY(ks, key_schedule(p, suite, view(*init), view(zero), view(zero), e.context));
    e.secrets = std::move(ks->epoch);
    e.secret_tree = SecretTree(suite, e.tree.leaf_count(), e.secrets.encryption_secret);
    VELMORA_TRY(tag, mls::confirmation_tag(p, suite, view(e.secrets.confirmation_key),
                                           e.context.confirmed_transcript_hash));
    e.confirmation_tag = std::move(*tag);
    VELMORA_TRY(interim, mls::interim_transcript_hash(p, suite, e.context.confirmed_transcript_hash,
                                                      e.confirmation_tag));
    e.interim_transcript_hash = std::move(*interim);
    state->config = params.config;
    state->resumption_psks.push_back({0, e.secrets.resumption_psk});

    Group group(std::move(state));
    VELMORA_TRY_VOID(group.store(storage));
    return group;
}

Result<void> Group::store(Storage& storage) const {
    return store_state(storage, *s_);
}

Result<void> store_state(Storage& storage, const Group::State& state) {
    const Group::State* s_ = &state;
    const EpochState& e = s_->epoch;
    const GroupKey key = gkey(e.context.group_id);
    GroupStateRecord gs;
    gs.active = s_->active ? 1 : 0;
    if (s_->pending) gs.pending = save_epoch(*s_->pending);
    VELMORA_TRY_VOID(put(storage, RecordKind::Tree, key, e.tree.export_tree()));
    VELMORA_TRY_VOID(
        put(storage, RecordKind::InterimTranscriptHash, key, e.interim_transcript_hash));
    VELMORA_TRY_VOID(put(storage, RecordKind::ConfirmationTag, key, e.confirmation_tag));
    VELMORA_TRY_VOID(put(storage, RecordKind::GroupContext, key, e.context));
    VELMORA_TRY_VOID(put(storage, RecordKind::EpochSecrets, key, e.secrets));
    VELMORA_TRY_VOID(put(storage, RecordKind::OwnLeafNodeIndex, key, e.keys.leaf));
    VELMORA_TRY_VOID(put(storage, RecordKind::MessageSecrets, key, message_secrets(*s_)));
    VELMORA_TRY_VOID(put(storage, RecordKind::ResumptionPsk, key, s_->resumption_psks));
    VELMORA_TRY_VOID(put(storage, RecordKind::MlsGroupJoinConfig, key, s_->config));
    VELMORA_TRY_VOID(put(storage, RecordKind::GroupState, key, gs));
    VELMORA_TRY(pairs, key_pair_list(e));
    VELMORA_TRY_VOID(
        storage.write_list(RecordKind::EpochKeyPairs,
                           EpochLeafKey{e.context.group_id, e.context.epoch, e.keys.leaf}, *pairs));
    for (auto& b : *pairs) secure_wipe(b);
    return {};
}

Result<std::optional<Group>> Group::load(CryptoProvider& p, Storage& storage, ByteView group_id) {
    const GroupKey key = gkey(group_id);
    // The public part first, then the secrets and the group's own state.
    VELMORA_TRY(tree, get<RatchetTree>(storage, RecordKind::Tree, key));
    VELMORA_TRY(queue, read_queue(storage, key.group_id));
    VELMORA_TRY(context, get<GroupContext>(storage, RecordKind::GroupContext, key));
    VELMORA_TRY(interim, get<Bytes>(storage, RecordKind::InterimTranscriptHash, key));
    VELMORA_TRY(tag, get<Bytes>(storage, RecordKind::ConfirmationTag, key));
    VELMORA_TRY(secrets, get<EpochSecrets>(storage, RecordKind::EpochSecrets, key));
    VELMORA_TRY(own, get<uint32_t>(storage, RecordKind::OwnLeafNodeIndex, key));
    VELMORA_TRY(ms, get<MessageSecretsRecord>(storage, RecordKind::MessageSecrets, key));
    VELMORA_TRY(psks,
                get<std::vector<ResumptionPskEntry>>(storage, RecordKind::ResumptionPsk, key));
    VELMORA_TRY(config, get<JoinConfig>(storage, RecordKind::MlsGroupJoinConfig, key));
    VELMORA_TRY(own_leaves, storage.read_list(RecordKind::OwnLeafNodes, key));
    VELMORA_TRY(gs, get<GroupStateRecord>(storage, RecordKind::GroupState, key));
    if (!*tree && !*context && !*gs) return std::optional<Group>{};
    if (!*tree || !*context || !*interim || !*tag || !*secrets || !*own || !*ms || !*psks ||
        !*config || !*gs)
        return std::unexpected(corrupt());
    VELMORA_TRY(pairs, storage.read_list(RecordKind::EpochKeyPairs,
                                         EpochLeafKey{key.group_id, (*context)->epoch, **own}));

    EpochStateRecord r;
    r.context = std::move(**context);
    r.tree = std::move(**tree);
    r.own_leaf = **own;
    r.secrets = std::move(**secrets);
    r.secret_tree = std::move((*ms)->current);
    r.interim_transcript_hash = std::move(**interim);
    r.confirmation_tag = std::move(**tag);
    auto state = std::make_unique<State>();
    VELMORA_TRY(epoch, restore_epoch(p, r));
    state->epoch = std::move(*epoch);
    EpochState& e = state->epoch;
    for (const auto& bytes : *pairs) {
        VELMORA_TRY(pair, load_value<KeyPairRecord>(bytes));
        bool placed = false;
        for (uint32_t x = 0; x < e.tree.node_width() && !placed; ++x) {
            const Bytes* pub = node_public_key(e.tree, x);
            if (pub && *pub == pair->public_key) {
                e.keys.keys[x] = pair->private_key;
                placed = true;
            }
        }
        if (!placed) return std::unexpected(corrupt());
    }
    for (const auto& past : (*ms)->past) {
        PastEpoch pe;
        pe.context = past.context;
        pe.sender_data_secret = past.sender_data_secret;
        VELMORA_TRY(st, SecretTree::restore(past.context.cipher_suite, past.secret_tree));
        pe.secret_tree = std::move(*st);
        pe.leaves = past.leaves;
        state->past.push_back(std::move(pe));
    }
    state->resumption_psks = std::move(**psks);
    state->queue = std::move(*queue);
    state->config = **config;
    state->active = (*gs)->active != 0;
    if ((*gs)->pending) {
        VELMORA_TRY(next, restore_epoch(p, *(*gs)->pending));
        state->pending = std::move(*next);
    }
    return std::optional<Group>{Group(std::move(state))};
}

const Bytes& Group::group_id() const {
    return s_->epoch.context.group_id;
}
uint64_t Group::epoch() const {
    return s_->epoch.context.epoch;
}
uint32_t Group::own_leaf() const {
    return s_->epoch.keys.leaf;
}
const GroupContext& Group::context() const {
    return s_->epoch.context;
}
const Tree& Group::tree() const {
    return s_->epoch.tree;
}
std::vector<MemberLeaf> Group::members() const {
    std::vector<MemberLeaf> out;
    for (uint32_t i = 0; i < s_->epoch.tree.leaf_count(); ++i)
        if (const LeafNode* l = s_->epoch.tree.leaf(i)) out.push_back({i, *l});
    return out;
}
const Bytes& Group::confirmation_tag() const {
    return s_->epoch.confirmation_tag;
}
const Bytes& Group::confirmed_transcript_hash() const {
    return s_->epoch.context.confirmed_transcript_hash;
}
const Bytes& Group::interim_transcript_hash() const {
    return s_->epoch.interim_transcript_hash;
}
bool Group::has_pending_commit() const {
    return s_->pending.has_value();
}
bool Group::active() const {
    return s_->active;
}
const JoinConfig& Group::join_config() const {
    return s_->config;
}

Result<void> Group::set_join_config(Storage& storage, const JoinConfig& config) {
    const bool retention_changed = config.max_past_epochs != s_->config.max_past_epochs;
    auto next = std::make_unique<State>(*s_);
    next->config = config;
    while (next->past.size() > config.max_past_epochs) next->past.pop_back();
    const GroupKey key = gkey(group_id());
    VELMORA_TRY_VOID(put(storage, RecordKind::MlsGroupJoinConfig, key, next->config));
    if (retention_changed)
        VELMORA_TRY_VOID(put(storage, RecordKind::MessageSecrets, key, message_secrets(*next)));
    s_ = std::move(next);
    return {};
}

Result<SecretBytes> Group::export_secret(CryptoProvider& p, std::string_view label,
                                         ByteView context, std::size_t length) const {
    if (!s_->active) return std::unexpected(Error::state(StateError::Inactive));
    return mls_exporter(p, s_->epoch.context.cipher_suite, view(s_->epoch.secrets.exporter_secret),
                        label, context, length);
}

const SecretBytes& Group::epoch_authenticator() const {
    return s_->epoch.secrets.epoch_authenticator;
}

Result<MlsMessage> Group::export_group_info(CryptoProvider& p, const Signer& signer,
                                            bool with_tree) const {
    const EpochState& e = s_->epoch;
    Extensions exts;
    if (with_tree) {
        VELMORA_TRY(ext, ratchet_tree_extension(e.tree));
        exts.push_back(std::move(*ext));
    }
    VELMORA_TRY(pub, external_pub_extension(p, e.context.cipher_suite, e.secrets));
    exts.push_back(std::move(*pub));
    VELMORA_TRY(
        gi, sign_group_info(signer, e.context, std::move(exts), e.confirmation_tag, e.keys.leaf));
    MlsMessage out;
    out.body = std::move(*gi);
    return out;
}

// ---- pending commits and merging ------------------------------------------------------------

Result<void> Group::stage_commit(Storage& storage, const StagedCommit& staged) {
    if (!s_->active) return std::unexpected(Error::state(StateError::Inactive));
    if (!staged.next_) return std::unexpected(Error::state(StateError::NoPendingCommit));
    if (staged.next_->public_only) return std::unexpected(Error::state(StateError::WrongParent));
    if (staged.new_epoch != epoch() + 1 || staged.next_->state.context.group_id != group_id())
        return std::unexpected(Error::framing(FramingError::WrongEpoch));
    GroupStateRecord gs;
    gs.active = 1;
    gs.pending = save_epoch(staged.next_->state);
    VELMORA_TRY_VOID(put(storage, RecordKind::GroupState, gkey(group_id()), gs));
    s_->pending = EpochState(staged.next_->state);
    return {};
}

Result<SecretBytes> StagedCommit::serialize() const {
    if (!next_) return std::unexpected(Error::state(StateError::NoPendingCommit));
    StagedCommitRecord r;
    r.proposals = proposals;
    r.path_leaf = path_leaf;
    r.extensions_change = extensions_change ? 1 : 0;
    r.self_removed = self_removed ? 1 : 0;
    r.new_epoch = new_epoch;
    r.committer = committer;
    r.parent_confirmed_transcript_hash = next_->parent_confirmed_transcript_hash;
    r.parent_tree_hash = next_->parent_tree_hash;
    r.next = save_epoch(next_->state);
    r.public_only = next_->public_only ? 1 : 0;
    VELMORA_TRY(bytes, store_value(r));
    SecretBytes out = to_secure(*bytes);
    secure_wipe(*bytes);
    return out;
}

Result<StagedCommit> StagedCommit::deserialize(CryptoProvider& p, ByteView bytes) {
    VELMORA_TRY(r, load_value<StagedCommitRecord>(bytes));
    if (r->extensions_change > 1 || r->self_removed > 1 || r->public_only > 1 ||
        r->new_epoch != r->next.context.epoch)
        return std::unexpected(corrupt());
    auto next = std::make_shared<Next>();
    next->public_only = r->public_only != 0;
    VELMORA_TRY(state, restore_epoch(p, r->next));
    next->state = std::move(*state);
    next->parent_confirmed_transcript_hash = std::move(r->parent_confirmed_transcript_hash);
    next->parent_tree_hash = std::move(r->parent_tree_hash);
    StagedCommit out;
    out.proposals = std::move(r->proposals);
    out.path_leaf = std::move(r->path_leaf);
    out.extensions_change = r->extensions_change != 0;
    out.self_removed = r->self_removed != 0;
    out.new_epoch = r->new_epoch;
    out.committer = r->committer;
    out.next_ = std::move(next);
    out.restored_ = true;
    return out;
}

Result<void> Group::clear_pending_commit(Storage& storage) {
    if (!s_->pending) return std::unexpected(Error::state(StateError::NoPendingCommit));
    GroupStateRecord gs;
    gs.active = s_->active ? 1 : 0;
    VELMORA_TRY_VOID(put(storage, RecordKind::GroupState, gkey(group_id()), gs));
    s_->pending.reset();
    return {};
}

Result<void> Group::merge_pending_commit(Storage& storage) {
    if (!s_->pending) return std::unexpected(Error::state(StateError::NoPendingCommit));
    const StagedCommit::Next next{*s_->pending, false, {}, {}};
    return advance(storage, next, false);
}

Result<void> Group::merge_staged_commit(Storage& storage, const StagedCommit& staged) {
    if (!s_->active) return std::unexpected(Error::state(StateError::Inactive));
    // A staged commit read back from storage may meet a group that a rollback reloaded: it
    // merges only onto the very state it was staged on.
    const auto parent_differs = [&] {
        const auto& n = *staged.next_;
        return n.state.context.group_id != group_id() || staged.new_epoch != epoch() + 1 ||
               n.parent_confirmed_transcript_hash != confirmed_transcript_hash() ||
               n.parent_tree_hash != context().tree_hash;
    };
    // An observer's staged commit holds no secrets a member could move on with.
    if ((staged.restored_ && (!staged.next_ || parent_differs())) ||
        (staged.next_ && staged.next_->public_only))
        return std::unexpected(Error::state(StateError::WrongParent));
    // A staged commit belongs to the epoch it was staged in; one of another group or an epoch
    // this member has left would overwrite the group with a state that does not follow.
    if (staged.new_epoch != epoch() + 1 ||
        (staged.next_ && staged.next_->state.context.group_id != group_id()))
        return std::unexpected(Error::framing(FramingError::WrongEpoch));
    if (staged.self_removed) {
        StagedCommit::Next none;
        return advance(storage, none, true);
    }
    if (!staged.next_) return std::unexpected(Error::state(StateError::NoPendingCommit));
    if (parent_differs()) return std::unexpected(Error::state(StateError::WrongParent));
    return advance(storage, *staged.next_, false);
}

// The next state is built on a copy and becomes the group's only once it is stored, so a
// storage failure leaves the group as it was (and the caller may merge again).
Result<void> Group::advance(Storage& storage, const StagedCommit::Next& next, bool removed) {
    // The queue belongs to the epoch that ends here.
    if (removed) {
        GroupStateRecord gs;
        gs.active = 0;
        VELMORA_TRY_VOID(put(storage, RecordKind::GroupState, gkey(group_id()), gs));
        if (!s_->queue.empty()) VELMORA_TRY_VOID(clear_queue(storage, group_id(), s_->queue));
        s_->pending.reset();
        s_->queue.clear();
        s_->active = false;
        return {};
    }
    auto n = std::make_unique<State>(*s_);
    n->pending.reset();
    n->queue.clear();
    n->past.push_front(past_from(n->epoch));
    while (n->past.size() > n->config.max_past_epochs) n->past.pop_back();
    n->epoch = next.state;
    n->resumption_psks.push_back({n->epoch.context.epoch, n->epoch.secrets.resumption_psk});
    while (n->resumption_psks.size() > n->config.max_past_epochs + 1)
        n->resumption_psks.erase(n->resumption_psks.begin());
    VELMORA_TRY_VOID(store_state(storage, *n));
    if (!s_->queue.empty()) VELMORA_TRY_VOID(clear_queue(storage, group_id(), s_->queue));
    VELMORA_TRY_VOID(
        storage.remove(RecordKind::EpochKeyPairs, EpochLeafKey{group_id(), epoch(), own_leaf()}));
    s_ = std::move(n);
    return {};
}

// ---- application messages ------------------------------------------------------------------

Result<Bytes> Group::create_message(CryptoProvider& p, Storage& storage, const Signer& signer,
                                    ByteView authenticated_data, ByteView data) {
    if (!s_->active) return std::unexpected(Error::state(StateError::Inactive));
    EpochState& e = s_->epoch;
    const CipherSuite suite = e.context.cipher_suite;
    AuthenticatedContent ac;
    ac.wire_format = WireFormat::PrivateMessage;
    ac.content.group_id = e.context.group_id;
    ac.content.epoch = e.context.epoch;
    ac.content.sender.value = MemberSender{e.keys.leaf};
    ac.content.authenticated_data = Bytes(authenticated_data.begin(), authenticated_data.end());
    ac.content.content = ApplicationData{Bytes(data.begin(), data.end())};
    VELMORA_TRY(signature, sign_framed_content(signer, ac.wire_format, ac.content, e.context));
    ac.signature = std::move(*signature);
    auto guard = p.random_vec(4);
    if (!guard) return std::unexpected(Error::rand(guard.error()));
    SecretTree work = e.secret_tree;
    VELMORA_TRY(pm, encrypt_private(p, suite, work, view(e.secrets.sender_data_secret), ac,
                                    e.keys.leaf, s_->config.padding_size, view(*guard)));
    MlsMessage msg;
    msg.body = std::move(*pm);
    VELMORA_TRY(bytes, encode(msg));
    // A sent generation stays spent even when the storage fails: a key is never used twice.
    e.secret_tree = std::move(work);
    VELMORA_TRY_VOID(
        put(storage, RecordKind::MessageSecrets, gkey(group_id()), message_secrets(*s_)));
    return std::move(*bytes);
}

Result<ApplicationMessage> Group::open_application(CryptoProvider& p, Storage& storage,
                                                   const PrivateMessage& m) {
    const CipherSuite suite = s_->epoch.context.cipher_suite;
    const GroupContext* context = nullptr;
    SecretTree* tree = nullptr;
    const SecretBytes* sender_data = nullptr;
    std::function<const LeafNode*(uint32_t)> leaf_of;
    if (m.epoch == epoch()) {
        context = &s_->epoch.context;
        tree = &s_->epoch.secret_tree;
        sender_data = &s_->epoch.secrets.sender_data_secret;
        leaf_of = [this](uint32_t i) { return s_->epoch.tree.leaf(i); };
    } else {
        for (auto& past : s_->past) {
            if (past.context.epoch != m.epoch) continue;
            context = &past.context;
            tree = &past.secret_tree;
            sender_data = &past.sender_data_secret;
            leaf_of = [&past](uint32_t i) -> const LeafNode* {
                return i < past.leaves.size() && past.leaves[i] ? &*past.leaves[i] : nullptr;
            };
        }
    }
    if (!context) return std::unexpected(Error::framing(FramingError::WrongEpoch));
    SecretTree work = *tree;
    VELMORA_TRY(opened, decrypt_private(p, suite, work, view(*sender_data), m));
    const LeafNode* sender = leaf_of(opened->leaf);
    if (!sender) return std::unexpected(Error::framing(FramingError::BlankSender));
    VELMORA_TRY_VOID(
        verify_framed_content(p, suite, sender->signature_key, opened->content, *context));
    // The opened key is spent only once the storage has it too.
    std::swap(*tree, work);
    auto stored = put(storage, RecordKind::MessageSecrets, gkey(group_id()), message_secrets(*s_));
    if (!stored) {
        std::swap(*tree, work);
        return std::unexpected(stored.error());
    }
    ApplicationMessage out;
    out.sender_leaf = opened->leaf;
    out.credential = sender->credential;
    out.epoch = m.epoch;
    out.authenticated_data = m.authenticated_data;
    out.data = std::get<ApplicationData>(opened->content.content.content).data;
    return out;
}

}  // namespace velmora::mls
