// Every frame enumeration and the records it carries: the shared codec properties over one
// sample of each variant, the bytes the layouts fix, the minimum-revision tables, and hostile
// bodies.
#include <gtest/gtest.h>

#include "core/net/frames/sample_values.h"
#include "testing/codec_properties.h"
#include "wire/bulk_frames.h"
#include "wire/dm_frames.h"
#include "wire/group_frames.h"
#include "wire/invite_frames.h"
#include "wire/port_frames.h"
#include "wire/smoke_frames.h"

using namespace velmora;
using namespace velmora::wire;
using velmora::net::frames::testing::every_variant;
using velmora::net::frames::testing::fill;

namespace {

template <class T>
std::vector<T> filled(unsigned n) {
    std::vector<T> out(n);
    for (unsigned i = 0; i < n; ++i) fill(out[i], i);
    return out;
}

std::vector<GroupEnvelope> every_envelope() {
    std::vector<GroupEnvelope> out;
    for (auto& body : every_variant<wire::EnvelopeBody>())
        out.push_back(GroupEnvelope{300 + out.size(), {1, 2, 3, 4, 5, 6, 7, 8}, body});
    return out;
}

std::vector<wire::Intent> every_intent() {
    std::vector<wire::Intent> out;
    for (unsigned i = 0; i < std::variant_size_v<wire::IntentBody>; ++i) {
        wire::Intent in;
        fill(in, i);
        net::frames::testing::emplace_at(
            in.body, i, i, std::make_index_sequence<std::variant_size_v<wire::IntentBody>>{});
        out.push_back(in);
    }
    return out;
}

Bytes cat(std::initializer_list<ByteView> parts) {
    Bytes out;
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes fill_bytes(std::size_t n, uint8_t b) {
    return Bytes(n, b);
}

template <class T>
Bytes enc(const T& v) {
    auto b = try_encode(v);
    EXPECT_TRUE(b.has_value());
    return b ? *b : Bytes{};
}

}  // namespace

// ---- Shared properties ----

template <>
std::vector<InviteFrame> velmora::testing::codec_samples<InviteFrame>() {
    return every_variant<InviteFrame>();
}
template <>
std::vector<GroupEnvelope> velmora::testing::codec_samples<GroupEnvelope>() {
    return every_envelope();
}
template <>
std::vector<DmFrame> velmora::testing::codec_samples<DmFrame>() {
    return every_variant<DmFrame>();
}
template <>
std::vector<BulkFrame> velmora::testing::codec_samples<BulkFrame>() {
    return every_variant<BulkFrame>();
}
template <>
std::vector<SmokeFrame> velmora::testing::codec_samples<SmokeFrame>() {
    return every_variant<SmokeFrame>();
}
template <>
std::vector<PortFrame> velmora::testing::codec_samples<PortFrame>() {
    return every_variant<PortFrame>();
}
template <>
std::vector<TunnelFrame> velmora::testing::codec_samples<TunnelFrame>() {
    return every_variant<TunnelFrame>();
}
template <>
std::vector<ScreenFrame> velmora::testing::codec_samples<ScreenFrame>() {
    return every_variant<ScreenFrame>();
}
template <>
std::vector<wire::Intent> velmora::testing::codec_samples<wire::Intent>() {
    return every_intent();
}
template <>
std::vector<wire::SlotCert> velmora::testing::codec_samples<wire::SlotCert>() {
    return filled<wire::SlotCert>(2);
}
template <>
std::vector<wire::FenceRecord> velmora::testing::codec_samples<wire::FenceRecord>() {
    return filled<wire::FenceRecord>(2);
}
template <>
std::vector<wire::BindRecord> velmora::testing::codec_samples<wire::BindRecord>() {
    return filled<wire::BindRecord>(2);
}
template <>
std::vector<wire::SlotRecord> velmora::testing::codec_samples<wire::SlotRecord>() {
    return filled<wire::SlotRecord>(2);
}
template <>
std::vector<wire::SlotStaticRecord> velmora::testing::codec_samples<wire::SlotStaticRecord>() {
    return filled<wire::SlotStaticRecord>(2);
}
template <>
std::vector<wire::ClusterMemberList> velmora::testing::codec_samples<wire::ClusterMemberList>() {
    return filled<wire::ClusterMemberList>(2);
}
template <>
std::vector<wire::CallState> velmora::testing::codec_samples<wire::CallState>() {
    return filled<wire::CallState>(3);
}
template <>
std::vector<wire::VoiceView> velmora::testing::codec_samples<wire::VoiceView>() {
    return filled<wire::VoiceView>(3);
}
template <>
std::vector<wire::VoiceViewRev16> velmora::testing::codec_samples<wire::VoiceViewRev16>() {
    return filled<wire::VoiceViewRev16>(3);
}
template <>
std::vector<wire::VersionVector> velmora::testing::codec_samples<wire::VersionVector>() {
    return filled<wire::VersionVector>(2);
}
template <>
std::vector<wire::ConvRef> velmora::testing::codec_samples<wire::ConvRef>() {
    return filled<wire::ConvRef>(3);
}

using FrameCodecTypes =
    ::testing::Types<InviteFrame, GroupEnvelope, DmFrame, BulkFrame, SmokeFrame, PortFrame,
                     TunnelFrame, ScreenFrame, wire::Intent, wire::SlotCert, wire::FenceRecord,
                     wire::BindRecord, wire::SlotRecord, wire::SlotStaticRecord,
                     wire::ClusterMemberList, wire::CallState, wire::VoiceView,
                     wire::VoiceViewRev16, wire::VersionVector, wire::ConvRef>;
INSTANTIATE_TYPED_TEST_SUITE_P(Frames, CodecProperties, FrameCodecTypes);

// ---- Fixed bytes ----

TEST(FrameBytes, Invite) {
    EXPECT_EQ(enc(InviteFrame{InviteOpening{}}), (Bytes{0x00, 0x00, 0x00}));
    EXPECT_EQ(enc(InviteFrame{InviteRefused{refusal::AccountAge{300}}}),
              (Bytes{0x02, 0x0B, 0xAC, 0x02}));
    IntentAck ack;
    ack.intent_id.fill(0x5A);
    EXPECT_EQ(enc(InviteFrame{ack}), cat({Bytes{0x08}, fill_bytes(32, 0x5A)}));
    // Index 16 and whatever follows: a newer frame.
    auto newer = decode_invite_frame(Bytes{0x10, 0xFF, 0xFE, 0x02});
    ASSERT_TRUE(newer);
    EXPECT_TRUE(newer->is_unknown());
    EXPECT_FALSE(decode_invite_frame(Bytes{0x00, 0x02}));                          // option 2
    EXPECT_FALSE(decode_invite_frame(Bytes{0x00, 0x00, 0x01, 0xFF, 0xFF, 0x04}));  // u16 overflow
    auto ok16 = decode_invite_frame(Bytes{0x00, 0x00, 0x01, 0xFF, 0xFF, 0x03});
    ASSERT_TRUE(ok16);
    EXPECT_EQ(*ok16->as<InviteOpening>().code_number, 65'535);
    EXPECT_FALSE(decode_invite_frame(Bytes{0x02, 0x0D}));  // refusal index 13
}

TEST(FrameBytes, Group) {
    const Bytes head = {0x2A, 1, 2, 3, 4, 5, 6, 7, 8};
    auto newer = decode_group_envelope(cat({head, Bytes{34, 0xFF, 0xFF}}));
    ASSERT_TRUE(newer);
    EXPECT_TRUE(newer->body.is_unknown());
    EXPECT_EQ(newer->head_number, 42u);
    auto b33 = decode_group_envelope(cat({head, Bytes{33}, fill_bytes(32, 9)}));
    ASSERT_TRUE(b33);
    EXPECT_EQ(b33->body.index(), 33u);
    EXPECT_EQ(enc(GroupEnvelope{42, {1, 2, 3, 4, 5, 6, 7, 8}, wire::Body4{}}),
              cat({head, Bytes{4}}));
    EXPECT_TRUE(decode_group_envelope(cat({head, Bytes{11}, fill_bytes(32, 1), Bytes{1, 5}})));
    EXPECT_FALSE(decode_group_envelope(cat({head, Bytes{11}, fill_bytes(32, 1), Bytes{2, 5}})));
    EXPECT_FALSE(decode_group_envelope(Bytes{0x2A, 1, 2, 3}));

    // An intent of body kind 14 fails the whole envelope instead of being skipped.
    GroupEnvelope with_intent{1, {}, wire::IntentPost{}};
    Bytes b = enc(with_intent);
    const std::size_t kind_at = 1 + 8 + 1 + 32 + 16 + 1;
    ASSERT_EQ(b[kind_at], 0);
    b[kind_at] = 14;
    auto r = decode_group_envelope(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CodecError::UnknownVariant);
}

TEST(FrameBytes, Dm) {
    EXPECT_EQ(enc(DmFrame{DmAck{0}}), (Bytes{0x02, 0x00}));
    auto newer = decode_dm_frame(Bytes{0x05, 0x33});
    ASSERT_TRUE(newer);
    EXPECT_TRUE(newer->is_unknown());
    const Bytes req = cat({Bytes{0x03}, fill_bytes(32, 1)});
    EXPECT_TRUE(decode_dm_frame(cat({req, Bytes{1, 0, 0}})));
    EXPECT_EQ(decode_dm_frame(cat({req, Bytes{2, 0, 0}})).error(), CodecError::NotABool);
    DmFrame w = DmWithdrawal{};
    EXPECT_EQ(dm_frame_encoded_size(w), 129u);
    DmFrame fr = DmFileRequest{{Id32{}, true, 200, 1}};
    EXPECT_EQ(dm_frame_encoded_size(fr), 34u + 2u + 1u);
    DmFrame unknown;
    unknown.v.emplace<FrameUnknown>();
    EXPECT_FALSE(dm_frame_encoded_size(unknown));
}

TEST(FrameBytes, Bulk) {
    EXPECT_EQ(enc(BulkFrame{CaughtUpTail{5, std::nullopt}}), (Bytes{0x09, 0x05, 0x00}));
    BlobNone none;
    none.blob.fill(3);
    EXPECT_EQ(enc(BulkFrame{none}), cat({Bytes{0x05}, fill_bytes(32, 3)}));
    EXPECT_FALSE(decode_bulk_frame(cat({Bytes{0x07, 0x01, 0x02, 0x00}, fill_bytes(32, 0)})));
    auto newer = decode_bulk_frame(Bytes{0x0A});
    ASSERT_TRUE(newer);
    EXPECT_TRUE(newer->is_unknown());
}

TEST(FrameBytes, Smoke) {
    for (uint8_t unit : {2, 15, 24, 25, 31}) {
        auto f = decode_smoke_frame(Bytes{unit});
        ASSERT_TRUE(f) << int(unit);
        EXPECT_EQ(enc(*f), Bytes{unit});
    }
    for (Bytes newer : {Bytes{41, 1, 2}, Bytes{0xC8, 0x01}, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}}) {
        auto f = decode_smoke_frame(newer);
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->is_unknown());
    }
    EXPECT_EQ(enc(SmokeFrame{Colour{std::nullopt, 0}}), (Bytes{36, 0, 0}));
    EXPECT_EQ(enc(SmokeFrame{Colour{359, 2}}), (Bytes{36, 1, 0xE7, 0x02, 0x02}));
    EXPECT_EQ(enc(SmokeFrame{SyncVector{}}), (Bytes{1, 0}));

    // Nine members are read; seven are kept.
    wire::CallState call;
    fill(call, 1);
    call.members.members.resize(9);
    for (auto& m : call.members.members) fill(m, 4);
    Bytes nine = enc(SmokeFrame{VoicePushRev35{call, {}}});
    auto back = decode_smoke_frame(nine);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->as<VoicePushRev35>().call);
    EXPECT_EQ(back->as<VoicePushRev35>().call->members.members.size(), 7u);

    Bytes notice = enc(SmokeFrame{DmCallNotices{{DmCallNotice{}}}});
    ASSERT_EQ(notice[2], 0);
    notice[2] = 3;
    EXPECT_FALSE(decode_smoke_frame(notice));

    // A generation text that does not decode to exactly 16 bytes fails the frame.
    wire::VoiceView view;
    EXPECT_EQ(enc(view)[2], 0);  // absent generation: one byte 0
    for (std::size_t n : {15u, 17u}) {
        const std::string text = base58_encode(Bytes(n, 0x42));
        Bytes b = {40, 0, 0, 0, 1, static_cast<uint8_t>(text.size())};
        b.insert(b.end(), text.begin(), text.end());
        b.insert(b.end(), {0, 0, 0, 0, 0});
        EXPECT_FALSE(decode_smoke_frame(b)) << n;
    }

    // A fence kind of 7 reads as the fourth kind, which is never written back.
    wire::FenceRecord fence;
    Bytes fb = enc(SmokeFrame{FenceRecordFrame{fence}});
    const std::size_t kind_at = 1 + 16 + 1 + 1 + 16;
    ASSERT_EQ(fb[kind_at], 0);
    fb[kind_at] = 7;
    auto f7 = decode_smoke_frame(fb);
    ASSERT_TRUE(f7);
    EXPECT_EQ(f7->as<FenceRecordFrame>().fence.kind, wire::FenceKind::Other);
    EXPECT_EQ(try_encode(*f7).error(), CodecError::CannotWrite);

    EXPECT_EQ(to_text(HandoffRefusal::Failed),
              "This device couldn't store the transfer. Nothing changed.");
    EXPECT_EQ(to_text(*handoff_refusal_from(0)), "That device isn't the main one any more.");
    EXPECT_FALSE(handoff_refusal_from(16));
}

TEST(FrameBytes, PortTunnelScreen) {
    EXPECT_EQ(enc(PortFrame{PortAsk{}}), Bytes{0x00});
    EXPECT_EQ(enc(PortFrame{PortReady{}}), Bytes{0x03});
    EXPECT_EQ(enc(TunnelFrame{TunnelDone{}}), Bytes{0x02});
    EXPECT_EQ(enc(ScreenFrame{ScreenEnd{}}), Bytes{0x02});
    EXPECT_EQ(enc(PortFrame{PortList{}}), (Bytes{0x01, 0x00}));
    EXPECT_EQ(enc(PortFrame{PortRefused{0}}), (Bytes{0x04, 0x00}));
    EXPECT_EQ(enc(TunnelFrame{TunnelCode{1}}), (Bytes{0x00, 0x01}));
    EXPECT_EQ(enc(TunnelRuleEntry{1, 1, 65'535}), (Bytes{0x01, 0x01, 0xFF, 0xFF, 0x03}));
    EXPECT_TRUE(decode<ScreenFrame>(Bytes{5})->is_unknown());
    EXPECT_TRUE(decode<PortFrame>(Bytes{5})->is_unknown());
    EXPECT_TRUE(decode<TunnelFrame>(Bytes{3})->is_unknown());
}

// ---- Minimum revisions ----

template <class T>
void expect_min_rev(const T& v, unsigned rev) {
    SCOPED_TRACE(to_hex(enc(v)));
    EXPECT_EQ(FrameTraits<T>::min_rev(v), rev);
    EXPECT_FALSE(peer_predates(v, static_cast<WireRev>(rev)));
    EXPECT_TRUE(peer_predates(v, static_cast<WireRev>(rev - 1)));
}

TEST(MinRevision, EveryTable) {
    const unsigned invite[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 8, 26, 26};
    auto inv = every_variant<InviteFrame>();
    for (std::size_t i = 0; i < inv.size(); ++i) expect_min_rev(inv[i], invite[i]);

    auto env = every_envelope();
    for (std::size_t i = 0; i < env.size(); ++i) {
        const unsigned want = i <= 21   ? 1
                              : i <= 23 ? 6
                              : i <= 26 ? 8
                              : i == 27 ? 24
                              : i == 28 ? 28
                              : i <= 30 ? 30
                                        : 33;
        expect_min_rev(env[i], want);
    }

    expect_min_rev(DmFrame{DmSealed{{}, 0, 0, Bytes(271)}}, 11);
    EXPECT_EQ(dm_min_revision(DmFrame{DmSealed{{}, 0, 0, Bytes(272)}}), 1);
    expect_min_rev(DmFrame{DmWithdrawal{}}, 17);
    expect_min_rev(DmFrame{DmHandshake{}}, 1);

    const unsigned bulk[] = {1, 1, 1, 1, 1, 1, 1, 24, 24, 24};
    auto bf = every_variant<BulkFrame>();
    for (std::size_t i = 0; i < bf.size(); ++i) expect_min_rev(bf[i], bulk[i]);

    auto sm = every_variant<SmokeFrame>();
    ASSERT_EQ(sm.size(), 41u);
    for (std::size_t i = 0; i < sm.size(); ++i) {
        const unsigned want = i == 29                ? 8
                              : (i == 33 || i == 34) ? 16
                              : i == 35              ? 19
                              : i == 36              ? 20
                              : i == 37              ? 22
                              : i == 38              ? 29
                              : i == 39              ? 32
                              : i == 40              ? 35
                                                     : 5;
        expect_min_rev(sm[i], want);
    }
    for (auto& f : every_variant<PortFrame>()) expect_min_rev(f, 27);
    for (auto& f : every_variant<TunnelFrame>()) expect_min_rev(f, 31);
    for (auto& f : every_variant<ScreenFrame>()) expect_min_rev(f, 34);

    InviteFrame unknown;
    unknown.v.emplace<FrameUnknown>();
    EXPECT_EQ(invite_min_revision(unknown), 35);
    EXPECT_EQ(group_min_revision(34), 35);
    EXPECT_EQ(bulk_min_revision(10), 35);
    EXPECT_EQ(min_smoke_rev(41), 35);
}

TEST(MinRevision, DowngradesForOlderPeers) {
    GroupEnvelope e{9, {1, 1, 1, 1, 1, 1, 1, 1}, wire::Body27{77, {{}}, 3}};
    GroupEnvelope old = downgrade_envelope(e, 23);
    EXPECT_EQ(old.head_number, 9u);
    EXPECT_EQ(old.head_tag, e.head_tag);
    ASSERT_EQ(old.body.index(), 7u);
    EXPECT_EQ(old.body.as<wire::Body7>().number, 77u);
    EXPECT_EQ(downgrade_envelope(e, 24), e);
}

// ---- Hostile bodies ----

TEST(HostileBodies, OverlongVarintsAndHugeCounts) {
    // A variant index of six bytes.
    EXPECT_EQ(decode_dm_frame(Bytes{0x82, 0x80, 0x80, 0x80, 0x80, 0x00}).error(),
              CodecError::VarintTooLong);
    // A u64 whose tenth byte carries more than one bit.
    Bytes epoch = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02};
    EXPECT_EQ(decode_bulk_frame(epoch).error(), CodecError::VarintTooLong);
    // Counts near 2^64 with nothing behind them allocate nothing and fail.
    const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    EXPECT_EQ(decode_bulk_frame(cat({Bytes{0x07}, huge})).error(), CodecError::InputEnded);
    EXPECT_EQ(decode_smoke_frame(cat({Bytes{10, 0}, huge})).error(), CodecError::InputEnded);
    EXPECT_EQ(decode_smoke_frame(cat({Bytes{1}, huge})).error(), CodecError::InputEnded);
    EXPECT_EQ(decode_group_envelope(cat({Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 6}, huge})).error(),
              CodecError::InputEnded);
    EXPECT_EQ(decode_dm_frame(cat({Bytes{0x00}, huge})).error(), CodecError::InputEnded);
    // Access lists longer than their bounds.
    wire::AccessList keys;
    keys.roles.resize(33);
    EXPECT_EQ(try_encode(keys).error(), CodecError::CannotWrite);
    Bytes long_list = {33};
    long_list.insert(long_list.end(), 33, 0);
    long_list.push_back(0);
    EXPECT_FALSE(decode<wire::AccessList>(long_list));
    Bytes bounded = {32};
    bounded.insert(bounded.end(), 32, 0);
    bounded.push_back(0);
    EXPECT_TRUE(decode_exact<wire::AccessList>(bounded));
    // Bad UTF-8 in a text field.
    EXPECT_EQ(
        decode<PortFrame>(Bytes{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xC0, 0})
            .error(),
        CodecError::NotUtf8);
}
