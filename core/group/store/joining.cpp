#include "core/group/store/joining.h"

#include <algorithm>

namespace velmora::group::store {

namespace {

std::unexpected<Refused> refused(GroupRefusal r) {
    return std::unexpected(Refused{r, 0});
}

// Wipes every byte the buffer owns, not only its length, on every way out.
struct WelcomeWipe {
    SecretBytes& buffer;
    ~WelcomeWipe() {
        secure_wipe(MutByteView(buffer.data(), buffer.capacity()));
        buffer.clear();
    }
};

}  // namespace

std::expected<JoinedGroup, Refused> join_from_welcome(const JoinRecordIds& record,
                                                      JoinServices& mls, const ByteArray<32>& value,
                                                      SecretBytes& welcome) {
    WelcomeWipe wipe{welcome};
    if (welcome.size() > kMaxWelcomeBytes) return refused(GroupRefusal::TooLong);
    if (record.first.size() != 32) return refused(GroupRefusal::InvalidBranch);
    if (auto joined = mls.join_mls(record.first); !joined) return std::unexpected(joined.error());
    if (record.second.size() != 32) return refused(GroupRefusal::InvalidBranch);
    auto processed = mls.process_welcome(view(welcome), value);
    if (!processed) return std::unexpected(processed.error());
    auto id = mls.commit_id();
    if (!id) return std::unexpected(id.error());
    return JoinedGroup{record.second, std::move(*processed), *id, false};
}

std::expected<void, Refused> join_target_matches(const JoinTarget& target,
                                                 const std::vector<JoinRosterEntry>& roster,
                                                 bool any_key) {
    if (roster.empty() || roster.size() > kMaxJoinRoster) return refused(GroupRefusal::WrongTarget);
    for (const JoinRosterEntry& e : roster) {
        if (!e.counts) continue;
        const bool hit =
            any_key ? std::find(target.keys.begin(), target.keys.end(), e.key) != target.keys.end()
                    : e.key == target.first || e.key == target.second;
        if (hit) return {};
    }
    return refused(GroupRefusal::WrongTarget);
}

}  // namespace velmora::group::store
