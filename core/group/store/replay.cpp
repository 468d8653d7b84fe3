#include "core/group/store/replay.h"

#include <algorithm>

namespace velmora::group::store {

namespace {
std::unexpected<Refused> refused(GroupRefusal r) {
    return std::unexpected(Refused{r, 0});
}
}  // namespace

std::expected<ReplayResult, Refused> apply_stored_commit(const Id32& group, const ReplayView& view,
                                                         ReplayServices& mls, StoredStateRow& state,
                                                         ByteView commit) {
    auto head = mls.parse(commit);
    if (!head) return std::unexpected(head.error());
    if (head->group_id.size() != group.size() ||
        !std::equal(head->group_id.begin(), head->group_id.end(), group.begin()) ||
        head->epoch != view.epoch)
        return refused(GroupRefusal::InvalidBranch);
    // Checked before anything is staged, so a refusal never leaves the tree merged.
    if (view.epoch == UINT64_MAX) return refused(GroupRefusal::InvalidBranch);
    if (head->sender_leaf >= view.leaves.size() || !view.leaves[head->sender_leaf])
        return refused(GroupRefusal::NotMember);
    if (auto ext = mls.sender_extension(head->sender_leaf); !ext)
        return std::unexpected(ext.error());
    if (auto b = mls.collect_bindings(); !b) return std::unexpected(b.error());
    if (!mls.observe()) return refused(GroupRefusal::Malformed);
    if (!mls.stage()) return refused(GroupRefusal::InvalidBranch);
    if (auto r = mls.reduce(); !r) return std::unexpected(r.error());
    StoredStateRow next = state;
    if (auto a = mls.apply(next); !a) return std::unexpected(a.error());
    const ByteArray<32> id = mls.commit_id();
    const CommitterPosition committer = mls.committer(head->sender_leaf);
    if (!mls.merge()) return refused(GroupRefusal::InvalidBranch);
    state = std::move(next);
    return ReplayResult{id, view.epoch + 1, id, committer};
}

}  // namespace velmora::group::store
