// The stored forms of the group state's lists and of the intent operations, checked byte for byte
// against the shared kernel codec: the vault, the frames and the signatures all use these bytes.
#include <gtest/gtest.h>

#include "core/group/kernel/state.h"
#include "wire/intent.h"

namespace velmora::group {
namespace {

template <class T>
Bytes bytes_of(const T& v) {
    auto b = try_encode(v);
    EXPECT_TRUE(b.has_value());
    return b ? std::move(*b) : Bytes{};
}
Bytes body_bytes(const wire::IntentBody& body) {
    return bytes_of(body);
}

wire::ChannelEdit edit_of(uint32_t channel, uint32_t revision) {
    wire::ChannelEdit e;
    e.channel = channel;
    e.revision = revision;
    return e;
}

TEST(GroupStoreCodec, IntentOperationGoldenBytes) {
    using namespace wire;
    struct Case {
        const char* what;
        IntentBody body;
        Bytes expected;
    };
    const Case cases[] = {
        {"index 5 carries nothing", Refresh{}, {5}},
        {"index 2 of member 200", Leave{200}, {2, 200, 1}},
        {"index 6 clearing the icon",
         UpdateGroup{std::nullopt, std::optional<BlobRef>{}, {}},
         {6, 0, 1, 0, 0}},
        {"channel edit with nothing set",
         ChannelOp{ChannelEditOp{edit_of(9, 4)}},
         {7, 1, 9, 4, 0, 0, 0, 0, 0}},
        {"reorder of 3, 1, 2", ChannelOp{ChannelReorder{{3, 1, 2}}}, {7, 3, 3, 3, 1, 2}},
        {"group value without a value",
         SetPolicyField{PolicyGroup{}, 42, std::nullopt},
         {13, 0, 42, 0}},
        {"role delete", RoleOp{RoleDelete{300}}, {8, 2, 0xac, 0x02}},
    };
    for (const auto& c : cases) EXPECT_EQ(body_bytes(c.body), c.expected) << c.what;
}

// The channel spec starts with the channel id, so a stored channel can always be named.
TEST(GroupStoreCodec, ChannelSpecOpensWithItsId) {
    wire::ChannelSpec spec;
    spec.id = 5;
    spec.name = "a";
    spec.position = 2;
    spec.ephemeral_s = 60;
    EXPECT_EQ(bytes_of(spec), (Bytes{5, 1, 'a', 0, 2, 0, 0, 1, 60, 0}));
    // The stored channel is its description plus its revision, the readers then the key epoch.
    Channel stored;
    stored.id = 5;
    stored.name = "a";
    stored.position = 2;
    stored.ephemeral_s = 60;
    stored.revision = 7;
    EXPECT_EQ(bytes_of(stored), (Bytes{5, 1, 'a', 0, 2, 0, 0, 1, 60, 7, 0}));
    stored.access = ChannelAccess{{1}, {}, 3};
    EXPECT_EQ(bytes_of(stored), (Bytes{5, 1, 'a', 0, 2, 0, 0, 1, 60, 7, 1, 1, 1, 0, 3}));
}

KernelState base_state() {
    GhostKey creator{};
    creator.fill(1);
    return genesis_state(creator, "g", GroupMode::Private);
}

// Each list at its bound decodes; one past it does not.
TEST(GroupStoreCodec, StateListBounds) {
    struct Case {
        const char* what;
        std::size_t bound;
        void (*fill)(KernelState&, std::size_t);
    };
    const Case cases[] = {
        {"channels", 64,
         [](KernelState& s, std::size_t n) {
             s.channels.clear();
             for (std::size_t i = 0; i < n; ++i) {
                 Channel c;
                 c.id = static_cast<uint32_t>(i);
                 c.name = "c";
                 s.channels.push_back(c);
             }
         }},
        {"roles", 32,
         [](KernelState& s, std::size_t n) {
             s.roles.clear();
             for (std::size_t i = 0; i < n; ++i)
                 s.roles.push_back(wire::Role{static_cast<uint16_t>(i), "r", 0, 0, i == 0});
         }},
        {"member numbers", 256,
         [](KernelState& s, std::size_t n) {
             s.member_roles.clear();
             for (std::size_t i = 0; i < n; ++i) {
                 GhostKey k{};
                 k[0] = static_cast<uint8_t>(i);
                 k[1] = static_cast<uint8_t>(i >> 8);
                 s.member_roles.push_back(MemberRole{k, 1});
             }
         }},
        {"short named entries", 3,
         [](KernelState& s, std::size_t n) {
             s.home_relays.assign(n, wire::HomeRelay{{}, "h", 1});
         }},
        {"reader roles", 32,
         [](KernelState& s, std::size_t n) {
             s.channels[0].access = ChannelAccess{std::vector<uint16_t>(n, 1), {}, 0};
         }},
        {"reader members", 64,
         [](KernelState& s, std::size_t n) {
             s.channels[0].access = ChannelAccess{{}, std::vector<GhostKey>(n), 0};
         }},
    };
    for (const auto& c : cases) {
        for (std::size_t n : {c.bound, c.bound + 1}) {
            KernelState s = base_state();
            c.fill(s, n);
            const Bytes bytes = encode_kernel_state(s);
            EXPECT_EQ(decode_kernel_state(bytes).has_value(), n == c.bound)
                << c.what << " with " << n;
        }
    }
}

// Versions 1 to 4 are read; the ones around them are not.
TEST(GroupStoreCodec, StateVersions) {
    for (uint8_t version = 0; version <= 5; ++version) {
        KernelState s = base_state();
        s.version = version;
        Bytes bytes = encode_kernel_state(s);
        EXPECT_EQ(decode_kernel_state(bytes).has_value(), version >= 1 && version <= 4)
            << int(version);
    }
}

// A redundant continuation pair and one trailing byte are both refused.
TEST(GroupStoreCodec, StrictStateDecoding) {
    const Bytes good = encode_kernel_state(base_state());
    ASSERT_TRUE(decode_kernel_state(good).has_value());
    Bytes trailing = good;
    trailing.push_back(0);
    EXPECT_FALSE(decode_kernel_state(trailing).has_value());
    // The name's length 1 written as 0x81 0x00.
    Bytes padded(good.begin(), good.begin() + 66);
    ASSERT_EQ(padded.back(), 0);  // the mode
    padded.push_back(0x81);
    padded.push_back(0x00);
    padded.insert(padded.end(), good.begin() + 67, good.end());
    EXPECT_FALSE(decode_kernel_state(padded).has_value());
    for (std::size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(decode_kernel_state(ByteView(good.data(), cut)).has_value()) << cut;
}

}  // namespace
}  // namespace velmora::group
