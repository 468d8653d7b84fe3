#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "core/selections/devices.h"
#include "core/selections/filters.h"
#include "core/selections/groups.h"
#include "platform/crypto/blake3.h"

namespace velmora::selection {
namespace {

struct Device {
    std::string name;
    DeviceKey key{};
};
DeviceKey key(uint8_t b) {
    DeviceKey k{};
    k.fill(b);
    return k;
}
auto key_of = [](const Device& d) { return d.key; };
auto name_of = [](const Device& d) -> const std::string& { return d.name; };

TEST(Devices, IdsAndSelections) {
    auto id1 = device_id_of_key(key(1));
    auto h = crypto::blake3(ByteView(key(1).data(), 32));
    EXPECT_TRUE(std::equal(id1.begin(), id1.end(), h.begin()));
    EXPECT_EQ(device_id_of_key(key(1)), id1);

    std::vector<Device> none;
    EXPECT_TRUE(device_ids<Device>(none, key_of).empty());
    std::vector<Device> devs{
        {"laptop", key(1)}, {"phone", key(2)}, {"laptop again", key(1)}, {"tablet", key(3)}};
    auto all = device_ids<Device>(devs, key_of);
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(device_ids_except<Device>(devs, {}, key_of), all);
    std::vector<DeviceId> every(all.begin(), all.end());
    EXPECT_TRUE(device_ids_except<Device>(devs, every, key_of).empty());
    std::vector<DeviceId> leave{id1};
    EXPECT_EQ(device_ids_except<Device>(devs, leave, key_of).size(), 2u);
    EXPECT_EQ(other_device_names<Device>(devs, id1, key_of, name_of),
              (std::vector<std::string>{"phone", "tablet"}));
    EXPECT_EQ(other_device_names<Device>(devs, device_id_of_key(key(9)), key_of, name_of).size(),
              4u);
}

TEST(Devices, SiblingsScopesAndCodeGroups) {
    std::unordered_map<int, SiblingLinkFields> table{{1, {true, 10, device_id_of_key(key(1))}},
                                                     {2, {false, 20, device_id_of_key(key(2))}},
                                                     {3, {true, 30, device_id_of_key(key(1))}}};
    auto fields = [](const auto& kv) { return kv.second; };
    EXPECT_EQ(linked_sibling_ids(table, fields).size(), 1u);
    EXPECT_EQ(collect_flagged(table, fields).size(), 2u);
    for (auto& [k, v] : table) v.online = false;
    EXPECT_TRUE(collect_flagged(table, fields).empty());
    EXPECT_TRUE(linked_sibling_ids(table, fields).empty());
    EXPECT_EQ(kDeviceNotOnline, "That device is not online.");

    ScopeId a{}, b{};
    b[0] = 1;
    std::map<ScopeId, std::map<int, int>> entries{{a, {{1, 1}}}, {b, {}}};
    std::map<ScopeId, ByteArray<8>> values{{a, {}}, {b, {}}};
    std::vector<ScopeId> both{b, a};
    prune_scope_tables(entries, values, both);
    EXPECT_EQ(entries.size(), 2u);
    std::vector<ScopeId> only_b{b};
    prune_scope_tables(entries, values, only_b);
    EXPECT_EQ(entries.count(a) + values.count(a), 0u);
    prune_scope_tables(entries, values, {});
    EXPECT_TRUE(entries.empty() && values.empty());

    struct Case {
        std::string text;
        std::vector<std::string_view> want;
    };
    for (const auto& c :
         std::vector<Case>{{"", {}},
                           {"12345", {"1234", "5"}},
                           {std::string(24, '7'), std::vector<std::string_view>(6, "7777")}}) {
        EXPECT_EQ(group_code_digits(c.text), c.want) << c.text;
    }
    const std::string text26(26, '1');
    auto g26 = group_code_digits(text26);
    ASSERT_EQ(g26.size(), 7u);
    EXPECT_EQ(g26.back(), "11");
}

TEST(Groups, ProposalClassesAndLeaves) {
    auto ref = [](uint8_t b) { return Bytes{b}; };
    ProposalQueue q;
    q.refs = {ref(1), ref(2), ref(3), ref(4), ref(5), ref(6), ref(7), ref(8), ref(9), ref(10)};
    q.proposals[ref(1)] = {ProposalKind::Add};
    q.proposals[ref(2)] = {ProposalKind::Remove, 7};
    q.proposals[ref(3)] = {ProposalKind::Update};
    q.proposals[ref(4)] = {ProposalKind::PreSharedKey};
    q.proposals[ref(5)] = {ProposalKind::ReInit};
    q.proposals[ref(6)] = {ProposalKind::ExternalInit};
    q.proposals[ref(7)] = {ProposalKind::GroupContextExtensions};
    q.proposals[ref(8)] = {ProposalKind::SelfRemove};
    q.proposals[ref(9)] = {ProposalKind::Custom, 0, 0xF0A0};
    // ref(10) has no proposal: skipped
    auto classes = classify_queued_proposals(q);
    EXPECT_EQ(classes,
              (std::vector<ProposalClass>{
                  {0, 0}, {1, 0}, {3, 2}, {3, 4}, {3, 5}, {3, 6}, {2, 0}, {3, 10}, {3, 0xF0A0}}));
    EXPECT_FALSE(only_adds_and_removes(classes));
    EXPECT_EQ(removed_leaves(q), std::vector<uint32_t>{7});

    ProposalQueue add_remove{{ref(1), ref(2)},
                             {{ref(1), {ProposalKind::Add}}, {ref(2), {ProposalKind::Remove, 3}}}};
    EXPECT_TRUE(only_adds_and_removes(classify_queued_proposals(add_remove)));
    ProposalQueue dangling{{ref(1)}, {}};
    EXPECT_TRUE(classify_queued_proposals(dangling).empty());
    EXPECT_TRUE(removed_leaves(dangling).empty());
    EXPECT_TRUE(only_adds_and_removes({}));
}

TEST(Groups, KeysAtOrBefore) {
    auto k = [](uint8_t b) {
        Id32 id{};
        id[0] = b;
        return id;
    };
    std::map<Id32, GroupTime> m{
        {k(1), {100, 5}}, {k(2), {100, 6}}, {k(3), {99, 999}}, {k(4), {1, kNoTimeNanos}}};
    EXPECT_EQ(keys_at_or_before(m, 100, 5), (std::vector<Id32>{k(1), k(3)}));
    EXPECT_EQ(keys_at_or_before(m, UINT64_MAX, UINT32_MAX), (std::vector<Id32>{k(1), k(2), k(3)}));
}

TEST(Filters, PruneInPlaceKeepingOrder) {
    auto k = [](uint8_t b) {
        Id32 id{};
        id[0] = b;
        return id;
    };
    struct Entry {
        Id32 id;
        Bytes data;
    };
    std::vector<Entry> e{{k(1), {1}}, {k(2), {2}}, {k(3), {3}}};
    std::vector<Id32> listed{k(3), k(1)};
    retain_listed_entries(e, std::span<const Id32>(listed), [](const Entry& x) { return x.id; });
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].id, k(1));
    retain_listed_entries(e, std::span<const Id32>(), [](const Entry& x) { return x.id; });
    EXPECT_TRUE(e.empty());

    std::vector<uint32_t> values{5, 1, 5, 2};
    std::vector<uint32_t> drop{5};
    EXPECT_EQ(remove_listed_values(values, drop), 4u);
    EXPECT_EQ(values, (std::vector<uint32_t>{1, 2}));

    struct Keyed {
        ByteArray<16> key;
    };
    std::vector<Keyed> keyed{{record_key_of(k(1))}, {record_key_of(k(2))}, {record_key_of(k(9))}};
    std::vector<Id32> records{k(1), k(2)};
    std::vector<ByteArray<16>> excluded{record_key_of(k(2))};
    retain_matching_keys(keyed, std::span<const Id32>(records),
                         std::span<const ByteArray<16>>(excluded),
                         [](const Keyed& x) { return x.key; });
    ASSERT_EQ(keyed.size(), 1u);
    EXPECT_EQ(keyed[0].key, record_key_of(k(1)));

    std::vector<StoredItemEntry> items{{k(1), 10, 0, true},
                                       {k(2), 10, 50, false},
                                       {k(3), 10, 40, false},
                                       {k(4), 10, 200, false},
                                       {k(5), 10, 10, false}};
    std::vector<Id32> expired;
    expire_unpinned(items, 100, 50, expired);
    EXPECT_EQ(expired, (std::vector<Id32>{k(3), k(5)}));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].id, k(2));  // exactly the maximum age: kept
}

}  // namespace
}  // namespace velmora::selection
