#include "platform/mls/public_group.h"

#include "base/try.h"
#include "platform/mls/group_state.h"
#include "platform/mls/transcript.h"

namespace velmora::mls {

struct PublicGroup::State {
    EpochState epoch;  // secrets and private keys stay empty
    std::vector<QueuedProposal> queue;
};

PublicGroup::PublicGroup(std::unique_ptr<State> state) : s_(std::move(state)) {}
PublicGroup::PublicGroup(PublicGroup&&) noexcept = default;
PublicGroup& PublicGroup::operator=(PublicGroup&&) noexcept = default;
PublicGroup::PublicGroup(const PublicGroup& other) : s_(std::make_unique<State>(*other.s_)) {}
PublicGroup::~PublicGroup() = default;

Result<PublicGroup> PublicGroup::from_group_info(CryptoProvider& p, const RatchetTree& wire,
                                                 const GroupInfo& gi, uint64_t now) {
    const GroupContext& ctx = gi.group_context;
    const CipherSuite suite = ctx.cipher_suite;
    VELMORA_TRY(tree, Tree::import(p, suite, wire));
    const LeafNode* signer_leaf = tree->leaf(gi.signer);
    if (!signer_leaf) return std::unexpected(Error::welcome(WelcomeError::GroupInfoSignature));
    VELMORA_TRY_VOID(verify_group_info(p, suite, signer_leaf->signature_key, gi));
    VELMORA_TRY_VOID(validate_tree_for_join(p, *tree, ctx.group_id, ctx.tree_hash, now));
    auto state = std::make_unique<State>();
    EpochState& e = state->epoch;
    e.context = ctx;
    e.tree = std::move(*tree);
    e.confirmation_tag = gi.confirmation_tag;
    VELMORA_TRY(interim, mls::interim_transcript_hash(p, suite, ctx.confirmed_transcript_hash,
                                                      e.confirmation_tag));
    e.interim_transcript_hash = std::move(*interim);
    return PublicGroup(std::move(state));
}

Result<std::optional<PublicGroup>> PublicGroup::load(CryptoProvider& p, Storage& storage,
                                                     ByteView group_id) {
    const GroupKey key = gkey(group_id);
    VELMORA_TRY(tree, get<RatchetTree>(storage, RecordKind::Tree, key));
    VELMORA_TRY(context, get<GroupContext>(storage, RecordKind::GroupContext, key));
    VELMORA_TRY(interim, get<Bytes>(storage, RecordKind::InterimTranscriptHash, key));
    VELMORA_TRY(tag, get<Bytes>(storage, RecordKind::ConfirmationTag, key));
    if (!*tree && !*context && !*interim && !*tag) return std::optional<PublicGroup>{};
    if (!*tree || !*context || !*interim || !*tag) return std::unexpected(corrupt());
    auto imported = Tree::import(p, (*context)->cipher_suite, **tree);
    if (!imported) return std::unexpected(corrupt());
    auto state = std::make_unique<State>();
    EpochState& e = state->epoch;
    e.context = std::move(**context);
    e.tree = std::move(*imported);
    e.interim_transcript_hash = std::move(**interim);
    e.confirmation_tag = std::move(**tag);
    return std::optional<PublicGroup>{PublicGroup(std::move(state))};
}

Result<void> PublicGroup::store(Storage& storage) const {
    const EpochState& e = s_->epoch;
    const GroupKey key = gkey(e.context.group_id);
    VELMORA_TRY_VOID(put(storage, RecordKind::Tree, key, e.tree.export_tree()));
    VELMORA_TRY_VOID(
        put(storage, RecordKind::InterimTranscriptHash, key, e.interim_transcript_hash));
    VELMORA_TRY_VOID(put(storage, RecordKind::ConfirmationTag, key, e.confirmation_tag));
    return put(storage, RecordKind::GroupContext, key, e.context);
}

const Bytes& PublicGroup::group_id() const {
    return s_->epoch.context.group_id;
}
uint64_t PublicGroup::epoch() const {
    return s_->epoch.context.epoch;
}
const GroupContext& PublicGroup::context() const {
    return s_->epoch.context;
}
const Tree& PublicGroup::tree() const {
    return s_->epoch.tree;
}
std::vector<MemberLeaf> PublicGroup::members() const {
    std::vector<MemberLeaf> out;
    for (uint32_t i = 0; i < s_->epoch.tree.leaf_count(); ++i)
        if (const LeafNode* l = s_->epoch.tree.leaf(i)) out.push_back({i, *l});
    return out;
}
const Bytes& PublicGroup::confirmed_transcript_hash() const {
    return s_->epoch.context.confirmed_transcript_hash;
}
const Bytes& PublicGroup::interim_transcript_hash() const {
    return s_->epoch.interim_transcript_hash;
}
const Bytes& PublicGroup::confirmation_tag() const {
    return s_->epoch.confirmation_tag;
}

void PublicGroup::queue_proposal(const QueuedProposal& proposal) {
    s_->queue.push_back(proposal);
}

Result<PublicProcessed> PublicGroup::process_message(CryptoProvider& p, ByteView message,
                                                     uint64_t now) const {
    VELMORA_TRY(decoded, decode_mls_message(message));
    if (decoded->consumed != message.size())
        return std::unexpected(Error::decode(DecodeError::TrailingBytes));
    const auto* pm = std::get_if<PublicMessage>(&decoded->message.body);
    // Private messages open only with the epoch's secrets.
    if (!pm) return std::unexpected(Error::framing(FramingError::UnsupportedWireFormat));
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
            VELMORA_TRY(proposal,
                        proposal_with_reference(p, s_->epoch.context, s_->epoch.tree, *pm));
            return PublicProcessed{std::move(*proposal)};
        }
        case ContentType::Commit:
            break;
    }
    VELMORA_TRY(staged, observe_commit(p, *pm, now));
    return PublicProcessed{std::move(*staged)};
}

Result<StagedCommit> PublicGroup::observe_commit(CryptoProvider& p, const PublicMessage& m,
                                                 uint64_t now) const {
    const EpochState& cur = s_->epoch;
    const CipherSuite suite = cur.context.cipher_suite;
    const uint32_t sender = std::get<MemberSender>(m.content.sender.value).leaf_index;
    const LeafNode* sender_leaf = cur.tree.leaf(sender);
    if (!sender_leaf) return std::unexpected(Error::framing(FramingError::BlankSender));
    AuthenticatedContent ac{WireFormat::PublicMessage, m.content, m.signature, m.confirmation_tag};
    VELMORA_TRY_VOID(verify_framed_content(p, suite, sender_leaf->signature_key, ac, cur.context));
    if (!m.confirmation_tag) return std::unexpected(Error::framing(FramingError::ConfirmationTag));

    const Commit& commit = std::get<Commit>(m.content.content);
    VELMORA_TRY(resolved, resolve_proposals(p, suite, commit, sender, s_->queue));
    auto next = std::make_shared<StagedCommit::Next>();
    next->public_only = true;
    next->parent_confirmed_transcript_hash = cur.context.confirmed_transcript_hash;
    next->parent_tree_hash = cur.context.tree_hash;
    EpochState& n = next->state;
    n.tree = cur.tree;
    VELMORA_TRY(applied, apply_proposals(p, n.tree, *resolved, sender, cur.context, now));
    if (!commit.path && applied->path_required(resolved->empty()))
        return std::unexpected(Error::commit(CommitError::MissingPath));
    if (commit.path)
        VELMORA_TRY_VOID(merge_update_path(p, n.tree, sender, *commit.path, cur.context.group_id));

    n.context = cur.context;
    n.context.epoch += 1;
    if (applied->extensions) n.context.extensions = *applied->extensions;
    VELMORA_TRY(hash, n.tree.tree_hash(p));
    n.context.tree_hash = std::move(*hash);
    VELMORA_TRY(input, confirmed_transcript_input(ac));
    VELMORA_TRY(confirmed,
                mls::confirmed_transcript_hash(p, suite, cur.interim_transcript_hash, *input));
    n.context.confirmed_transcript_hash = std::move(*confirmed);
    n.confirmation_tag = *m.confirmation_tag;
    VELMORA_TRY(interim, mls::interim_transcript_hash(p, suite, n.context.confirmed_transcript_hash,
                                                      n.confirmation_tag));
    n.interim_transcript_hash = std::move(*interim);

    StagedCommit out;
    out.proposals = std::move(*resolved);
    out.committer = sender;
    out.new_epoch = n.context.epoch;
    out.extensions_change = applied->extensions.has_value();
    if (commit.path) out.path_leaf = commit.path->leaf_node;
    out.next_ = std::move(next);
    return out;
}

Result<void> PublicGroup::merge_staged_commit(Storage& storage, const StagedCommit& staged) {
    const StagedCommit::Next* n = staged.next_.get();
    if (!n || !n->public_only || n->state.context.group_id != group_id() ||
        staged.new_epoch != epoch() + 1 ||
        n->parent_confirmed_transcript_hash != confirmed_transcript_hash() ||
        n->parent_tree_hash != context().tree_hash)
        return std::unexpected(Error::state(StateError::WrongParent));
    auto next = std::make_unique<State>();
    next->epoch = n->state;
    PublicGroup moved(std::move(next));
    VELMORA_TRY_VOID(moved.store(storage));
    s_ = std::move(moved.s_);
    return {};
}

}  // namespace velmora::mls
