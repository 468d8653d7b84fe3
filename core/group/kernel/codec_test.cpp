// The one codec of the kernel state, the intent and the commit payload: golden bytes written out
// by hand, the version rules, the bounds, and hostile input.
#include <gtest/gtest.h>

#include "core/group/kernel/kernel.h"
#include "platform/crypto/blake3.h"
#include "testing/codec_properties.h"

namespace velmora::group {
namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes fill(std::size_t n, uint8_t b) {
    return Bytes(n, b);
}

KernelState empty_state(uint8_t version) {
    KernelState s;
    s.version = version;
    s.creator.fill(0xC1);
    s.owner.fill(0x0A);
    s.mode = GroupMode::Public;
    s.name = "ab";
    s.marker_digest.fill(0xD1);
    return s;
}

TEST(StateCodec, VersionFourEmptyStateBytes) {
    // 0x04, 32 bytes, 32 bytes, the choice byte, the short text, 0x00 for an absent icon, five
    // 0x00 counts, 32 bytes, 0x00 0x00 for the two empty maps, 0x00, 0x00.
    const Bytes expected = cat({{0x04},
                                fill(32, 0xC1),
                                fill(32, 0x0A),
                                {0x01},
                                {0x02, 'a', 'b'},
                                {0x00},
                                {0, 0, 0, 0, 0},
                                fill(32, 0xD1),
                                {0x00, 0x00},
                                {0x00},
                                {0x00}});
    EXPECT_EQ(encode_kernel_state(empty_state(4)), expected);
    auto back = decode_kernel_state(expected);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == empty_state(4));
    EXPECT_EQ(kernel_state_hash(empty_state(4)), crypto::blake3(expected));
}

TEST(StateCodec, VersionsDecideTheTrailingFields) {
    const Bytes v1 = encode_kernel_state(empty_state(1));
    const Bytes v4 = encode_kernel_state(empty_state(4));
    EXPECT_EQ(v4.size(), v1.size() + 4);
    EXPECT_EQ(v1[0], 0x01);
    EXPECT_EQ(Bytes(v1.begin() + 1, v1.end()), Bytes(v4.begin() + 1, v4.end() - 4));
    // A version 1 state reads with empty policy maps, floors and parents, and writes back alike.
    auto back = decode_kernel_state(v1);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->group_fields.empty() && back->slot_floors.empty());
    EXPECT_EQ(encode_kernel_state(*back), v1);
    // Version 3 appends the maps and the floors and nothing else.
    EXPECT_EQ(encode_kernel_state(empty_state(3)).size(), v1.size() + 3);
    // Versions 0 and 5 are refused; so is a missing field of the named version.
    for (uint8_t bad : {0, 5}) {
        Bytes b = v4;
        b[0] = bad;
        EXPECT_FALSE(decode_kernel_state(b).has_value());
    }
    Bytes short_v4 = v4;
    short_v4.pop_back();
    EXPECT_FALSE(decode_kernel_state(short_v4).has_value());
    Bytes v2_without_maps = v1;
    v2_without_maps[0] = 2;
    EXPECT_FALSE(decode_kernel_state(v2_without_maps).has_value());
}

TEST(StateCodec, NonCanonicalAndTrailingInputRefused) {
    const Bytes good = encode_kernel_state(empty_state(4));
    Bytes trailing = good;
    trailing.push_back(0);
    EXPECT_EQ(decode_kernel_state(trailing).error().refusal, GroupRefusal::Malformed);
    // The name's length 2 written as 0x82 0x00: the reader accepts it, the re-encoding differs.
    Bytes padded = good;
    padded[66] = 0x82;
    padded.insert(padded.begin() + 67, 0x00);
    EXPECT_TRUE(decode<KernelState>(padded).has_value());
    EXPECT_EQ(decode_kernel_state(padded).error().refusal, GroupRefusal::Malformed);
    // Invalid UTF-8 in the name.
    Bytes bad_text = good;
    bad_text[67] = 0xC0;
    EXPECT_FALSE(decode_kernel_state(bad_text).has_value());
}

TEST(StateCodec, ListBounds) {
    auto refused = [](const KernelState& s) {
        return !decode_kernel_state(encode_kernel_state(s)).has_value();
    };
    KernelState s = empty_state(4);
    s.channels.resize(64);
    for (uint32_t i = 0; i < 64; ++i) s.channels[i].id = i;
    EXPECT_FALSE(refused(s));
    s.channels.push_back(Channel{});
    EXPECT_TRUE(refused(s));
    s = empty_state(4);
    s.roles.resize(32);
    EXPECT_FALSE(refused(s));
    s.roles.resize(33);
    EXPECT_TRUE(refused(s));
    s = empty_state(4);
    s.channels.resize(1);
    s.channels[0].access = ChannelAccess{};
    s.channels[0].access->members.resize(64);
    EXPECT_FALSE(refused(s));
    s.channels[0].access->members.resize(65);
    EXPECT_TRUE(refused(s));
    s.channels[0].access->members.resize(0);
    s.channels[0].access->roles.resize(33);
    EXPECT_TRUE(refused(s));
    // All access lists together: at most 256 entries.
    s = empty_state(4);
    s.channels.resize(5);
    for (auto& c : s.channels) c.access = ChannelAccess{{}, std::vector<GhostKey>(51), 0};
    EXPECT_FALSE(refused(s));  // 255
    s.channels[0].access->roles.resize(2);
    EXPECT_TRUE(refused(s));  // 257
    s = empty_state(4);
    s.home_relays.resize(4);
    EXPECT_TRUE(refused(s));
    s = empty_state(4);
    s.member_roles.resize(257);
    EXPECT_TRUE(refused(s));
    s = empty_state(4);
    s.invites.resize(33);
    EXPECT_TRUE(refused(s));
}

TEST(CanonicalOrder, SortKeys) {
    std::vector<Channel> channels(3);
    channels[0].id = 9;
    channels[0].position = 1;
    channels[1].id = 7;
    channels[1].position = 1;
    channels[2].id = 8;
    channels[2].position = 0;
    sort_channels(channels);
    EXPECT_EQ(channels[0].id, 8u);
    EXPECT_EQ(channels[1].id, 7u);
    EXPECT_EQ(channels[2].id, 9u);
    std::vector<Invite> invites(2);
    invites[0].id = {0, 0, 0, 0, 0, 0, 1, 0};
    invites[1].id = {0, 0, 0, 0, 0, 0, 0, 0xFF};
    sort_invites(invites);
    EXPECT_EQ(invites[0].id[7], 0xFF);
    std::vector<MemberRole> roles{{GhostKey{2}, 1}, {GhostKey{1}, 9}};
    sort_member_roles(roles);
    EXPECT_EQ(roles[0].role, 9);
    // Lists in another order make another state until they are sorted again.
    KernelState a = empty_state(4), b = empty_state(4);
    a.channels = {channels[0], channels[1]};
    b.channels = {channels[1], channels[0]};
    EXPECT_FALSE(a == b);
    sort_channels(b.channels);
    EXPECT_TRUE(a == b);
}

TEST(IntentCodec, GoldenBytes) {
    wire::Intent refresh;
    refresh.author.fill(0xAA);
    refresh.stamp.fill(0x00);
    refresh.parent_epoch = 300;
    refresh.body = wire::Refresh{};
    refresh.signature.fill(0x5E);
    // 32 + 16 bytes, the LEB128 parent epoch, the byte 5, 64 bytes.
    const Bytes expected =
        cat({fill(32, 0xAA), fill(16, 0x00), {0xAC, 0x02}, {0x05}, fill(64, 0x5E)});
    EXPECT_EQ(encode_intent(refresh), expected);
    auto back = decode_intent(expected);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, refresh);
    Bytes trailing = expected;
    trailing.push_back(0);
    EXPECT_FALSE(decode_intent(trailing).has_value());
    Bytes padded =
        cat({fill(32, 0xAA), fill(16, 0x00), {0xAC, 0x82, 0x00}, {0x05}, fill(64, 0x5E)});
    EXPECT_FALSE(decode_intent(padded).has_value());

    auto body_bytes = [](const wire::IntentBody& b) { return *try_encode(b); };
    EXPECT_EQ(body_bytes(wire::Leave{200}), (Bytes{2, 200, 1}));
    wire::UpdateGroup clear_icon;
    clear_icon.icon = std::optional<wire::BlobRef>();
    EXPECT_EQ(body_bytes(clear_icon), (Bytes{6, 0, 1, 0, 0}));
    EXPECT_EQ(body_bytes(wire::UpdateGroup{}), (Bytes{6, 0, 0, 0}));
    wire::UpdateGroup set_icon;
    set_icon.icon = std::optional<wire::BlobRef>(wire::BlobRef{});
    const Bytes set_bytes = body_bytes(set_icon);
    EXPECT_EQ(Bytes(set_bytes.begin(), set_bytes.begin() + 4), (Bytes{6, 0, 1, 1}));
    wire::ChannelEdit edit;
    edit.channel = 9;
    edit.revision = 4;
    EXPECT_EQ(body_bytes(wire::ChannelOp{wire::ChannelEditOp{edit}}),
              (Bytes{7, 1, 9, 4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(body_bytes(wire::ChannelOp{wire::ChannelReorder{{3, 1, 2}}}),
              (Bytes{7, 3, 3, 3, 1, 2}));
    EXPECT_EQ(body_bytes(wire::SetPolicyField{wire::PolicyGroup{}, 7, std::nullopt}),
              (Bytes{13, 0, 7, 0}));
    EXPECT_EQ(body_bytes(wire::RoleOp{wire::RoleDelete{3}}), (Bytes{8, 2, 3}));
}

TEST(PayloadCodec, Bytes) {
    EXPECT_EQ(encode_intent_batch_body(1, {}), (Bytes{0x01, 0x00}));
    ByteArray<32> hash;
    hash.fill(0x77);
    const Bytes empty = encode_kernel_commit_payload(hash, 1, {});
    EXPECT_EQ(empty, cat({fill(32, 0x77), {0x01, 0x00}}));
    EXPECT_EQ(empty.size(), 34u);
    ASSERT_TRUE(decode_kernel_commit_payload(empty).has_value());
    Bytes trailing = empty;
    trailing.push_back(0);
    EXPECT_EQ(decode_kernel_commit_payload(trailing).error().refusal, GroupRefusal::Malformed);
    // A count written as 0x80 0x00 decodes, but does not encode back to the same bytes.
    const Bytes padded = cat({fill(32, 0x77), {0x01, 0x80, 0x00}});
    EXPECT_FALSE(decode_kernel_commit_payload(padded).has_value());
}

}  // namespace
}  // namespace velmora::group

namespace {
velmora::group::KernelState sample_state() {
    using namespace velmora::group;
    KernelState s = genesis_state(GhostKey{}, "g", GroupMode::Private);
    s.version = 4;
    s.group_fields[5] = velmora::Bytes{1, 2};
    s.channel_fields[0][0x04000002] = velmora::Bytes{1, 1};
    s.slot_floors.push_back({GhostKey{}, 300});
    s.channel_parents.push_back({1, 0});
    s.channels.push_back(Channel{1, "child", ChannelKind::Voice, 2, true, 9, 60u, 3,
                                 ChannelAccess{{1, 2}, {GhostKey{}}, 8}});
    s.invites.push_back(Invite{});
    s.member_roles.push_back({GhostKey{}, 2});
    s.home_relays.push_back({{}, "relay", 443});
    return s;
}
}  // namespace

template <>
std::vector<velmora::group::KernelState>
velmora::testing::codec_samples<velmora::group::KernelState>() {
    auto v1 = velmora::group::genesis_state(velmora::group::GhostKey{}, "n",
                                            velmora::group::GroupMode::Public);
    return {v1, sample_state()};
}
template <>
std::vector<velmora::group::KernelCommitPayload>
velmora::testing::codec_samples<velmora::group::KernelCommitPayload>() {
    velmora::group::KernelCommitPayload p;
    p.intents.resize(2);
    p.intents[1].body =
        velmora::wire::SetPolicyField{velmora::wire::PolicyChannel{3}, 9, velmora::Bytes{1}};
    return {p, velmora::group::KernelCommitPayload{}};
}
template <>
std::vector<velmora::group::IntentBatchBody>
velmora::testing::codec_samples<velmora::group::IntentBatchBody>() {
    velmora::group::IntentBatchBody b;
    b.intents.resize(1);
    return {b, velmora::group::IntentBatchBody{}};
}
template <>
std::vector<velmora::group::Roster> velmora::testing::codec_samples<velmora::group::Roster>() {
    velmora::group::Roster r;
    r.members.push_back({{}, 3, true});
    r.slot_certs.push_back({3, {}});
    return {r};
}
template <>
std::vector<velmora::wire::Intent> velmora::testing::codec_samples<velmora::wire::Intent>() {
    using namespace velmora::wire;
    std::vector<Intent> out;
    auto add = [&](IntentBody body) {
        Intent i;
        i.parent_epoch = 1ull << 40;
        i.body = std::move(body);
        out.push_back(std::move(i));
    };
    add(Join{velmora::Bytes{1, 2}, InviteTicket{}});
    add(Join{velmora::Bytes{}, SponsorTicket{}});
    add(Rejoin{300, velmora::Bytes{9}});
    ChannelEdit edit;
    edit.name = "n";
    edit.ephemeral_s = std::optional<uint32_t>(60);
    edit.access = std::optional<AccessList>(AccessList{{1, 2}, {{}}});
    add(ChannelOp{ChannelEditOp{edit}});
    CreateChild child;
    child.spec.kind = ChannelKind::Voice;
    child.spec.access.emplace().roles.push_back(1);
    child.parent = 4;
    add(ChannelOp{child});
    add(RoleOp{RoleEdit{Role{3, "r", 4, 0x0210, true}}});
    add(CreateInvite{{}, {}, 2, uint16_t{5}, uint64_t{99}});
    add(SetHomeRelays{{HomeRelay{{}, "h", 443}}});
    add(SetPolicyField{PolicyChannel{7}, 0x04000002, velmora::Bytes{1, 2}});
    return out;
}
using KernelCodecTypes =
    ::testing::Types<velmora::group::KernelState, velmora::group::KernelCommitPayload,
                     velmora::group::IntentBatchBody, velmora::group::Roster,
                     velmora::wire::Intent>;
INSTANTIATE_TYPED_TEST_SUITE_P(GroupKernel, CodecProperties, KernelCodecTypes);
