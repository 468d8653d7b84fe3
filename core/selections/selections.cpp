#include <algorithm>

#include "core/selections/devices.h"
#include "core/selections/filters.h"
#include "core/selections/groups.h"
#include "platform/crypto/blake3.h"

namespace velmora::selection {

DeviceId device_id_of_key(const DeviceKey& key) {
    auto h = crypto::blake3(ByteView(key.data(), key.size()));
    DeviceId out{};
    std::copy_n(h.begin(), out.size(), out.begin());
    return out;
}

std::vector<std::string_view> group_code_digits(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size(); i += 4) out.push_back(text.substr(i, 4));
    return out;
}

std::vector<ProposalClass> classify_queued_proposals(const ProposalQueue& queue) {
    std::vector<ProposalClass> out;
    for (const auto& ref : queue.refs) {
        auto it = queue.proposals.find(ref);
        if (it == queue.proposals.end()) continue;
        const auto& p = it->second;
        switch (p.kind) {
            case ProposalKind::Add:
                out.push_back({0, 0});
                break;
            case ProposalKind::Update:
                out.push_back({3, 2});
                break;
            case ProposalKind::Remove:
                out.push_back({1, 0});
                break;
            case ProposalKind::PreSharedKey:
                out.push_back({3, 4});
                break;
            case ProposalKind::ReInit:
                out.push_back({3, 5});
                break;
            case ProposalKind::ExternalInit:
                out.push_back({3, 6});
                break;
            case ProposalKind::GroupContextExtensions:
                out.push_back({2, 0});
                break;
            case ProposalKind::SelfRemove:
                out.push_back({3, 10});
                break;
            case ProposalKind::Custom:
                out.push_back({3, p.custom_type});
                break;
        }
    }
    return out;
}

std::vector<uint32_t> removed_leaves(const ProposalQueue& queue) {
    std::vector<uint32_t> out;
    for (const auto& ref : queue.refs) {
        auto it = queue.proposals.find(ref);
        if (it != queue.proposals.end() && it->second.kind == ProposalKind::Remove)
            out.push_back(it->second.removed_leaf);
    }
    return out;
}

bool only_adds_and_removes(const std::vector<ProposalClass>& classes) {
    return std::all_of(classes.begin(), classes.end(),
                       [](const ProposalClass& c) { return c.tag <= 1; });
}

std::vector<Id32> keys_at_or_before(const std::map<Id32, GroupTime>& map, uint64_t secs,
                                    uint32_t nanos) {
    std::vector<Id32> out;
    for (const auto& [key, t] : map) {
        if (t.nanos == kNoTimeNanos) continue;
        if (t.secs < secs || (t.secs == secs && t.nanos <= nanos)) out.push_back(key);
    }
    return out;
}

std::size_t remove_listed_values(std::vector<uint32_t>& values, std::span<const uint32_t> listed) {
    std::size_t before = values.size();
    std::erase_if(values, [&](uint32_t v) {
        return std::find(listed.begin(), listed.end(), v) != listed.end();
    });
    return before;
}

ByteArray<16> record_key_of(const Id32& id) {
    auto h = crypto::blake3(id.view());
    ByteArray<16> out{};
    std::copy_n(h.begin(), out.size(), out.begin());
    return out;
}

void expire_unpinned(std::vector<StoredItemEntry>& entries, uint64_t now, uint64_t max_age,
                     std::vector<Id32>& expired) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        uint64_t age = now > entries[i].time ? now - entries[i].time : 0;
        if (entries[i].pinned || age <= max_age) {
            if (kept != i) entries[kept] = std::move(entries[i]);
            ++kept;
        } else {
            expired.push_back(entries[i].id);
        }
    }
    entries.resize(kept);
}

}  // namespace velmora::selection
