#include "wire/frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "wire/bulk_frames.h"
#include "wire/fence.h"
#include "wire/port_frames.h"
#include "wire/smoke_frames.h"

namespace velmora::wire {
namespace {

Bytes body_of(const Bytes& frame) {
    const std::size_t w = length_prefix_rest(frame[0]) + 1;
    return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(w), frame.end());
}

TEST(FrameLayout, LengthPrefixWidths) {
    struct Case {
        uint64_t len;
        Bytes prefix;
    };
    const Case cases[] = {
        {0, {0x00}},
        {63, {0x3F}},
        {64, {0x40, 0x40}},
        {16'383, {0x7F, 0xFF}},
        {16'384, {0x80, 0x00, 0x40, 0x00}},
        {1'048'576, {0x80, 0x10, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        uint8_t out[8] = {};
        const std::size_t w = put_length_prefix(c.len, out);
        EXPECT_EQ(Bytes(out, out + w), c.prefix) << c.len;
        EXPECT_EQ(length_prefix_rest(out[0]) + 1, w);
        EXPECT_EQ(parse_length_prefix(ByteView(out, w)), c.len);
    }
    const Bytes eight = {0xC0, 0, 0, 0, 0, 0, 0, 0x05};
    EXPECT_EQ(length_prefix_rest(eight[0]), 7u);
    EXPECT_EQ(parse_length_prefix(eight), 5u);
}

TEST(FrameLayout, WrittenPrefixMatchesBodyLength) {
    // A List of one entry is 19 bytes plus the name and its length.
    struct Case {
        std::size_t body;
        Bytes prefix;
    };
    const Case cases[] = {{63, {0x3F}},
                          {64, {0x40, 0x40}},
                          {16'383, {0x7F, 0xFF}},
                          {16'384, {0x80, 0x00, 0x40, 0x00}}};
    for (const auto& c : cases) {
        const std::size_t name = c.body - 19 - (c.body - 20 < 128 ? 1 : 2);
        PortFrame f = PortList{{PortListEntry{{}, std::string(name, 'x'), 0}}};
        auto bytes = write_frame(StreamKind::Screen, f, 35, true);
        ASSERT_TRUE(bytes) << c.body;
        ASSERT_EQ(bytes->size(), c.body + c.prefix.size()) << c.body;
        EXPECT_EQ(
            Bytes(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(c.prefix.size())),
            c.prefix);
    }
}

TEST(FrameLayout, PaddingPerKindAndRevision) {
    struct Case {
        StreamKind kind;
        std::size_t len;
        WireRev peer;
        bool pad;
        std::size_t padded;
    };
    const Case cases[] = {
        {StreamKind::Group, 432, 12, true, 432},
        {StreamKind::Group, 433, 12, true, 1'200},
        {StreamKind::Group, 433, 11, true, 433},
        {StreamKind::Group, 433, 35, false, 433},
        {StreamKind::Tunnel, 1, 12, true, 432},
        {StreamKind::Tunnel, 1, 11, true, 1},
        {StreamKind::Forward, 500, 20, true, 500},
        {StreamKind::Screen, 5, 35, true, 5},
        {StreamKind::Release, 5, 35, true, 5},
        {StreamKind::Dm, 314, 12, true, 1'081},
        {StreamKind::Bulk, 8'000, 12, true, 8'245},
        {StreamKind::Smoke, 1'048'576, 12, true, 1'048'576},
        {StreamKind::Invite, 300'000, 12, true, 524'288},
    };
    for (const auto& c : cases)
        EXPECT_EQ(padded_length(c.kind, c.len, c.peer, c.pad), c.padded)
            << to_text(c.kind) << " " << c.len << " rev " << c.peer;
    for (uint8_t k = 1; k <= 10; ++k) {
        auto kind = static_cast<StreamKind>(k);
        for (uint32_t b : pad_buckets(kind)) EXPECT_LE(b, max_frame_len(kind));
    }
}

TEST(FrameLayout, MaximaAndBucketsOfEveryKind) {
    struct Case {
        uint8_t kind;
        uint32_t max;
        std::vector<uint32_t> buckets;
    };
    const std::vector<uint32_t> bulk = {432,    1'200,   4'272,   8'245,   16'565,   32'822,
                                        65'717, 131'126, 262'198, 524'288, 1'048'576};
    const Case cases[] = {
        {1, 98'304, {432, 1'200, 4'272, 16'565, 65'717, 98'304}},
        {2, 98'304, {313, 1'081, 4'153, 16'442, 65'594, 98'304}},
        {3, 524'288, {432, 1'200, 4'272, 16'565, 65'717, 131'072, 262'144, 524'288}},
        {4, 1'048'576, bulk},
        {5, 1'024, {432}},
        {6, 4'096, {}},
        {7, 1'048'576, bulk},
        {8, 4'272, {432, 1'200, 4'272}},
        {9, 432, {432}},
        {10, 1'048'576, {}},
    };
    for (const auto& c : cases) {
        const auto kind = static_cast<StreamKind>(c.kind);
        EXPECT_EQ(max_frame_len(kind), c.max) << +c.kind;
        auto got = pad_buckets(kind);
        EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end()), c.buckets) << +c.kind;
    }
}

TEST(FrameLayout, WriteFramePadsWithZerosAndRefusesTooLargeAndUnknown) {
    PortFrame ask = PortAsk{};
    auto padded = write_frame(StreamKind::Port, ask, 12, true);
    ASSERT_TRUE(padded);
    ASSERT_EQ(padded->size(), 2u + 432u);
    EXPECT_EQ((*padded)[0], 0x41);
    EXPECT_EQ((*padded)[1], 0xB0);
    EXPECT_EQ((*padded)[2], 0x00);  // the Ask index
    for (std::size_t i = 3; i < padded->size(); ++i) ASSERT_EQ((*padded)[i], 0);

    PortFrame big = PortList{{PortListEntry{{}, std::string(4'272, 'x'), 0}}};
    EXPECT_EQ(write_frame(StreamKind::Port, big, 35, false).error(), FrameErrorKind::TooLarge);
    PortFrame exact = PortList{{PortListEntry{{}, std::string(4'251, 'x'), 0}}};
    auto at_max = write_frame(StreamKind::Port, exact, 35, false);
    ASSERT_TRUE(at_max);
    EXPECT_EQ(body_of(*at_max).size(), 4'272u);

    PortFrame unknown;
    unknown.v.emplace<FrameUnknown>();
    EXPECT_EQ(write_frame(StreamKind::Port, unknown, 35, false).error(), FrameErrorKind::Encode);
    wire::FenceRecord fence;
    fence.kind = wire::FenceKind::Other;
    EXPECT_EQ(write_frame(StreamKind::Smoke, fence, 35, false).error(), FrameErrorKind::Encode);
}

TEST(FrameLayout, BodyDecodeChecksPaddingAndSkipsNewer) {
    using D = FrameResult<FrameBody<PortFrame>>;
    D ok = decode_frame_body<PortFrame>(Bytes{0x04, 0x07, 0x00, 0x00});
    ASSERT_TRUE(ok);
    ASSERT_TRUE(ok->value);
    EXPECT_EQ(ok->value->as<PortRefused>().code, 7);
    EXPECT_EQ(decode_frame_body<PortFrame>(Bytes{0x04, 0x07, 0x00, 0x00, 0x01}).error(),
              FrameErrorKind::Decode);
    D newer = decode_frame_body<PortFrame>(Bytes{0x05, 0xFF, 0x13, 0x77});
    ASSERT_TRUE(newer);
    EXPECT_FALSE(newer->value);
    // A five-byte index whose last byte is above 15 is no index at all.
    EXPECT_EQ(decode_frame_body<PortFrame>(Bytes{0x85, 0x80, 0x80, 0x80, 0x10}).error(),
              FrameErrorKind::Decode);
    EXPECT_EQ(decode_frame_body<PortFrame>(Bytes{}).error(), FrameErrorKind::Decode);
}

TEST(FrameLayout, StreamHeaders) {
    StreamSubject subject{};
    subject[3] = 9;
    auto h = encode_stream_header({StreamKind::Group, subject});
    ASSERT_TRUE(h);
    EXPECT_EQ((*h)[0], 1);
    EXPECT_EQ((*h)[4], 9);
    auto back = parse_stream_header(*h);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (StreamHeader{StreamKind::Group, subject}));

    EXPECT_EQ(encode_stream_header({StreamKind::Release, subject}).error(), FrameErrorKind::Encode);
    EXPECT_EQ(encode_stream_header({StreamKind::Forward, subject}).error(), FrameErrorKind::Encode);
    EXPECT_TRUE(encode_stream_header({StreamKind::Release, {}}));

    Bytes bad(17, 0);
    for (uint8_t kind : {0, 11, 255}) {
        bad[0] = kind;
        EXPECT_EQ(parse_stream_header(bad).error(), FrameErrorKind::Decode) << int(kind);
    }
    bad[0] = 6;
    bad[16] = 1;
    EXPECT_EQ(parse_stream_header(bad).error(), FrameErrorKind::Decode);
    bad[0] = 10;
    EXPECT_TRUE(parse_stream_header(bad));
    EXPECT_EQ(parse_stream_header(ByteView(bad.data(), 16)).error(), FrameErrorKind::Decode);
}

TEST(FrameLayout, ErrorTexts) {
    EXPECT_EQ(to_text(FrameError{FrameErrorKind::TooLarge, {}}), "too large");
    EXPECT_EQ(to_text(FrameError{FrameErrorKind::Decode, {}}), "decode");
    EXPECT_EQ(to_text(FrameError{FrameErrorKind::Encode, {}}), "encode");
    EXPECT_EQ(to_text(FrameError{FrameErrorKind::PeerPredates, {}}), "peer predates the frame");
    EXPECT_EQ(to_text(FrameError::read("connection lost")), "connection lost");
    EXPECT_EQ(to_text(FrameError::write("stopped by the peer with code 3")),
              "stopped by the peer with code 3");
}

TEST(BulkGuards, SegmentRangeNeverWraps) {
    struct Case {
        uint32_t first, count;
        SegmentRange range;
    };
    const Case cases[] = {
        {0, 0, {0, 0}},
        {5, 0, {5, 5}},
        {0, 1, {0, 1}},
        {3, 4, {3, 7}},
        {8'190, 10, {8'190, 8'192}},
        {8'192, 1, {8'192, 8'192}},
        {1, 0xFFFFFFFF, {1, 8'192}},
        {0xFFFFFFFF, 0xFFFFFFFF, {0xFFFFFFFF, 0xFFFFFFFF}},
    };
    for (const auto& c : cases) {
        const SegmentRange r = segment_range(wire::FileRequest{{}, false, c.first, c.count});
        EXPECT_EQ(r, c.range) << c.first << "+" << c.count;
        EXPECT_LE(r.end - r.first, kMaxSegments);
    }
    EXPECT_TRUE(segment_range(wire::FileRequest{{}, false, 7, 0}).empty());
}

BranchProof piece(const Bytes& proof, uint32_t offset, uint32_t len) {
    BranchProof p;
    p.digest = branch_proof_digest(proof);
    p.offset = offset;
    p.total = static_cast<uint32_t>(proof.size());
    p.piece.assign(proof.begin() + offset, proof.begin() + offset + len);
    return p;
}

TEST(BulkGuards, BranchProofAssemblesInOrderAndChecksItsDigest) {
    Bytes proof(1'000);
    for (std::size_t i = 0; i < proof.size(); ++i) proof[i] = static_cast<uint8_t>(i * 13);
    BranchProofAssembler a;
    const Instant t0{100, 0};
    EXPECT_EQ(a.take(piece(proof, 0, 400), t0).step, ProofStep::Partial);
    EXPECT_EQ(a.take(piece(proof, 500, 100), t0).step, ProofStep::Refused);  // a gap
    EXPECT_EQ(a.open_assemblies(), 0u);
    EXPECT_EQ(a.take(piece(proof, 0, 400), t0).step, ProofStep::Partial);
    EXPECT_EQ(a.take(piece(proof, 400, 400), t0).step, ProofStep::Partial);
    auto done = a.take(piece(proof, 800, 200), t0);
    ASSERT_EQ(done.step, ProofStep::Complete);
    EXPECT_EQ(done.proof, proof);

    auto forged = piece(proof, 0, 1'000);
    forged.piece[5] ^= 1;
    EXPECT_EQ(a.take(forged, t0).step, ProofStep::Refused);
    auto beyond = piece(proof, 0, 10);
    beyond.offset = 995;
    EXPECT_EQ(a.take(beyond, t0).step, ProofStep::Refused);
    auto huge = piece(proof, 0, 10);
    huge.total = kBranchProofMaxTotal + 1;
    EXPECT_EQ(a.take(huge, t0).step, ProofStep::Refused);
}

TEST(BulkGuards, StalledAssembliesAgeOutOnAnyArrival) {
    BranchProofAssembler a;
    std::vector<Bytes> proofs;
    for (uint8_t i = 0; i < 5; ++i) proofs.push_back(Bytes(100, i));
    const Instant t0{10, 0};
    // Each announces the largest total but sends one small piece: nothing of the total is held.
    for (int i = 0; i < 4; ++i) {
        BranchProof p = piece(proofs[i], 0, 10);
        p.total = kBranchProofMaxTotal;
        EXPECT_EQ(a.take(p, t0).step, ProofStep::Partial);
    }
    EXPECT_EQ(a.take(piece(proofs[4], 0, 10), t0).step, ProofStep::Refused);  // no room
    EXPECT_EQ(a.take(piece(proofs[4], 0, 10), {29, 999'999'999}).step, ProofStep::Refused);
    // Twenty seconds on, any arrival frees the stalled slots first.
    EXPECT_EQ(a.take(piece(proofs[4], 0, 10), {30, 0}).step, ProofStep::Partial);
    EXPECT_EQ(a.open_assemblies(), 1u);
}

}  // namespace
}  // namespace velmora::wire

namespace velmora::wire {
namespace {

TEST(HandoffBatches, RowAndByteLimits) {
    EXPECT_EQ(handoff_batches(std::vector<std::size_t>(300, 10)),
              (std::vector<RowBatch>{{0, 256}, {256, 300}}));
    EXPECT_EQ(handoff_batches({300'000}), (std::vector<RowBatch>{{0, 1}}));
    EXPECT_EQ(handoff_batches({10, 300'000, 10}), (std::vector<RowBatch>{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_EQ(handoff_batches({131'072, 131'072, 1}), (std::vector<RowBatch>{{0, 2}, {2, 3}}));
    EXPECT_TRUE(handoff_batches({}).empty());
}

}  // namespace
}  // namespace velmora::wire
