// Frame streams between two in-memory peers: reading with chunked delivery, truncation, skipping
// and limits; the writer task with its drops, downgrades and failures; the link read step per
// kind; headers and stop signals on the test clock.
#include "core/net/frames/frame_io.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <optional>

#include "core/net/frames/link_read.h"
#include "core/net/frames/sample_values.h"
#include "core/net/frames/writer.h"
#include "testing/memory_stream.h"
#include "testing/test_env.h"
#include "wire/port_frames.h"

namespace velmora::net::frames {
namespace {

using namespace velmora::wire;
using velmora::net::frames::testing::every_variant;
using velmora::testing::drain;
using velmora::testing::make_memory_connection;
using velmora::testing::make_memory_stream;
using velmora::testing::MemoryStream;

class FrameStreams : public ::testing::Test {
  protected:
    // Runs `task` until nothing is ready; the result, if it finished.
    template <class T>
    std::optional<T> run(asio::awaitable<T> task) {
        auto out = std::make_shared<std::optional<T>>();
        asio::co_spawn(io, std::move(task), [out](std::exception_ptr e, T v) {
            if (e) std::rethrow_exception(e);
            *out = std::move(v);
        });
        drain(io);
        return std::move(*out);
    }
    void run_void(asio::awaitable<void> task) {
        asio::co_spawn(io, std::move(task), asio::detached);
        drain(io);
    }
    void put(const std::shared_ptr<SendHalf>& s, Bytes b) {
        ASSERT_TRUE(run(frame_stream_write(s, std::move(b)))->has_value());
    }
    void finish(const std::shared_ptr<SendHalf>& s) { ASSERT_TRUE(run(s->finish())->has_value()); }

    template <class T>
    Bytes frame_bytes(const T& v, WireRev rev = 35, bool pad = true) {
        auto b = write_frame(FrameTraits<T>::kind, v, rev, pad);
        EXPECT_TRUE(b.has_value());
        return b ? *b : Bytes{};
    }

    asio::io_context io;
};

// Every frame of a stream until End, or the first error.
template <class T>
asio::awaitable<FrameResult<std::vector<T>>> read_all(std::shared_ptr<RecvHalf> recv) {
    std::vector<T> out;
    for (;;) {
        auto r = co_await read_frame<T>(recv);
        if (!r) co_return std::unexpected(r.error());
        if (std::holds_alternative<End>(*r)) co_return out;
        out.push_back(std::get<T>(std::move(*r)));
    }
}

TEST_F(FrameStreams, OneByteAtATimeAndEveryTruncation) {
    const auto frames = every_variant<BulkFrame>();
    Bytes wire;
    std::vector<std::size_t> boundaries = {0};
    for (const auto& f : frames) {
        Bytes b = frame_bytes(f, 24, true);
        wire.insert(wire.end(), b.begin(), b.end());
        boundaries.push_back(wire.size());
    }
    {
        auto s = make_memory_stream();
        s.a_to_b->set_chunk(1);
        put(s.a.send, wire);
        finish(s.a.send);
        auto got = run(read_all<BulkFrame>(s.b.recv));
        ASSERT_TRUE(got && got->has_value());
        EXPECT_EQ(**got, frames);
    }
    for (std::size_t cut = 0; cut < wire.size(); ++cut) {
        auto s = make_memory_stream();
        s.a_to_b->set_chunk(7);
        put(s.a.send, Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut)));
        finish(s.a.send);
        auto got = run(read_all<BulkFrame>(s.b.recv));
        ASSERT_TRUE(got) << cut;
        const auto at = std::ranges::find(boundaries, cut);
        if (at != boundaries.end()) {
            ASSERT_TRUE(got->has_value()) << cut;
            EXPECT_EQ((*got)->size(), static_cast<std::size_t>(at - boundaries.begin()));
        } else {
            ASSERT_FALSE(got->has_value()) << cut;
            EXPECT_EQ(got->error(), FrameErrorKind::Decode) << cut;
        }
    }
}

TEST_F(FrameStreams, AnnouncedMegabyteCostsOnlyWhatArrives) {
    auto s = make_memory_stream();
    Bytes b = {0x80, 0x10, 0x00, 0x00};  // 1,048,576 bytes announced
    b.insert(b.end(), 10, 0x01);
    put(s.a.send, b);
    finish(s.a.send);
    auto st = std::make_shared<FrameReadState>();
    auto r = run(read_frame<ScreenFrame>(s.b.recv, st));
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(r->error(), FrameErrorKind::Decode);
    EXPECT_LE(st->body.capacity(), kReadChunk);
    EXPECT_LE(s.a_to_b->largest_read(), kReadChunk);
}

TEST_F(FrameStreams, TooLargeRefusedBeforeTheBody) {
    auto s = make_memory_stream();
    Bytes b = {0x80, 0x00, 0x01, 0xB1};  // 433 on a Tunnel stream, whose maximum is 432
    b.insert(b.end(), 433, 0x00);
    put(s.a.send, b);
    auto r = run(read_frame<TunnelFrame>(s.b.recv));
    ASSERT_TRUE(r && !r->has_value());
    EXPECT_EQ(r->error(), FrameErrorKind::TooLarge);
    EXPECT_EQ(s.a_to_b->buffered(), 433u);  // not one body byte was read
}

TEST_F(FrameStreams, SkipsUpTo64NewerFrames) {
    const Bytes newer = {0x03, 0x09, 0xEE, 0xFF};  // index 9 and bytes nobody looks at
    for (int count : {64, 65}) {
        auto s = make_memory_stream();
        Bytes b;
        for (int i = 0; i < count; ++i) b.insert(b.end(), newer.begin(), newer.end());
        Bytes known = frame_bytes(TunnelFrame{TunnelCode{4}});
        b.insert(b.end(), known.begin(), known.end());
        put(s.a.send, b);
        finish(s.a.send);
        auto r = run(read_frame<TunnelFrame>(s.b.recv));
        ASSERT_TRUE(r) << count;
        if (count == 64) {
            ASSERT_TRUE(r->has_value());
            EXPECT_EQ(std::get<TunnelFrame>(**r).as<TunnelCode>().code, 4);
        } else {
            ASSERT_FALSE(r->has_value());
            EXPECT_EQ(r->error(), FrameErrorKind::Decode);
        }
    }
}

TEST_F(FrameStreams, BadPaddingAndPrefixes) {
    struct Case {
        Bytes bytes;
        FrameErrorKind error;
    };
    const Case cases[] = {
        {{0x04, 0x04, 0x00, 0x00, 0x01}, FrameErrorKind::Decode},  // non-zero padding
        {{0x00}, FrameErrorKind::Decode},                          // empty body
        {{0x40}, FrameErrorKind::Decode},                          // end inside the prefix
        {{0x02, 0x04}, FrameErrorKind::Decode},                    // end inside the body
        {{0xC0, 0, 0, 0, 0, 0, 0, 0x02, 0x04, 0x00}, FrameErrorKind::Decode},  // ok prefix, then
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto s = make_memory_stream();
        put(s.a.send, cases[i].bytes);
        finish(s.a.send);
        auto r = run(read_frame<PortFrame>(s.b.recv));
        ASSERT_TRUE(r) << i;
        if (i == 4) {  // the 8-byte prefix form is read: a Refused frame, then a clean end
            ASSERT_TRUE(r->has_value()) << i;
            EXPECT_EQ(std::get<PortFrame>(**r).as<PortRefused>().code, 0);
            continue;
        }
        ASSERT_FALSE(r->has_value()) << i;
        EXPECT_EQ(r->error(), cases[i].error) << i;
    }
    auto s = make_memory_stream();
    s.a_to_b->fail_reads("connection lost");
    auto r = run(read_frame<PortFrame>(s.b.recv));
    ASSERT_TRUE(r && !r->has_value());
    EXPECT_EQ(r->error(), FrameError::read("connection lost"));
}

TEST_F(FrameStreams, SendFrameChecksTheRevisionFirst) {
    auto s = make_memory_stream();
    auto r = run(send_frame(s.a.send, PortFrame{PortAsk{}}, 26, true));
    ASSERT_TRUE(r && !r->has_value());
    EXPECT_EQ(r->error(), FrameErrorKind::PeerPredates);
    EXPECT_EQ(s.a_to_b->buffered(), 0u);
    ASSERT_TRUE(run(send_frame(s.a.send, PortFrame{PortAsk{}}, 27, true))->has_value());
    EXPECT_EQ(s.a_to_b->buffered(), 2u + 432u);
    for (auto [rev, ok] : {std::pair{30, false}, {31, true}}) {
        auto t =
            run(send_frame(s.a.send, TunnelFrame{TunnelDone{}}, static_cast<WireRev>(rev), false));
        EXPECT_EQ(t->has_value(), ok);
    }
    for (auto [rev, ok] : {std::pair{33, false}, {34, true}}) {
        auto t =
            run(send_frame(s.a.send, ScreenFrame{ScreenEnd{}}, static_cast<WireRev>(rev), false));
        EXPECT_EQ(t->has_value(), ok);
    }
}

// ---- The writer task and the link read step, two peers on one connection ----

struct Peers {
    std::shared_ptr<PeerConnection> a;
    std::shared_ptr<PeerConnection> b;
};

template <class T>
std::vector<StreamFrame> as_stream_frames(const std::vector<T>& v) {
    return std::vector<StreamFrame>(v.begin(), v.end());
}

TEST_F(FrameStreams, TwoPeersExchangeEveryKind) {
    auto env = velmora::testing::TestEnv::make(io.get_executor(), 1);
    auto [ca, cb] = make_memory_connection(35);

    struct Sent {
        StreamKind kind;
        std::vector<OutboundFrame> items;
        std::vector<StreamFrame> expect;
    };
    std::vector<Sent> plan;
    {
        Sent g{StreamKind::Group, {}, {}};
        for (auto& e : every_variant<wire::EnvelopeBody>()) {
            GroupEnvelope env_{7, {}, e};
            g.items.push_back(env_);
            g.expect.push_back(env_);
        }
        plan.push_back(std::move(g));
    }
    auto add = [&](StreamKind k, auto frames) {
        Sent s{k, {}, {}};
        for (auto& f : frames) {
            s.items.push_back(f);
            s.expect.push_back(f);
        }
        plan.push_back(std::move(s));
    };
    add(StreamKind::Dm, every_variant<DmFrame>());
    add(StreamKind::Invite, every_variant<InviteFrame>());
    add(StreamKind::Bulk, every_variant<BulkFrame>());
    add(StreamKind::Smoke, every_variant<SmokeFrame>());

    std::vector<FrameError> failures;
    for (auto& p : plan) {
        auto opened = run(ca->open_stream());
        ASSERT_TRUE(opened && opened->has_value());
        StreamHeader h{p.kind, {}};
        h.subject[0] = static_cast<uint8_t>(p.kind);
        ASSERT_TRUE(run(write_stream_header((*opened)->send, h))->has_value());
        auto [tx, rx] = make_outbound_queue(256);
        run_void(stream_writer_task((*opened)->send, std::move(rx), p.kind, {35, true},
                                    [&](FrameError e) { failures.push_back(e); }));
        for (auto& item : p.items) ASSERT_EQ(tx.try_send(std::move(item)), SendStatus::Sent);
        { auto closing = std::move(tx); }
        drain(io);

        auto accepted = run(cb->accept_stream());
        ASSERT_TRUE(accepted && accepted->has_value());
        auto header = run(accept_stream_header((*accepted)->recv, env));
        ASSERT_TRUE(header && header->has_value());
        ASSERT_EQ(std::get<StreamHeader>(**header), h);

        auto [stop, stop_tx] = StopSignal::make();
        auto st =
            std::make_shared<LinkReadState>(LinkReadState{(*accepted)->recv, p.kind, stop, {}});
        std::vector<StreamFrame> got;
        auto end =
            run(run_link_stream(st, [&](std::unique_ptr<StreamFrame> f) { got.push_back(*f); }));
        ASSERT_TRUE(end);
        EXPECT_TRUE(std::holds_alternative<LinkEnd>(*end)) << to_text(p.kind);
        EXPECT_EQ(got, p.expect) << to_text(p.kind);
    }
    EXPECT_TRUE(failures.empty());

    // Release: one record up to the end of the stream, delivered only when it verifies.
    struct ReleaseCase {
        std::size_t size;
        bool verifies;
        bool delivered;
    };
    for (ReleaseCase c : {ReleaseCase{4'096, true, true}, ReleaseCase{4'097, true, false},
                          ReleaseCase{100, false, false}}) {
        auto opened = run(ca->open_stream());
        ASSERT_TRUE(
            run(write_stream_header((*opened)->send, {StreamKind::Release, {}}))->has_value());
        put((*opened)->send, Bytes(c.size, 0x21));
        finish((*opened)->send);
        auto accepted = run(cb->accept_stream());
        auto header = run(accept_stream_header((*accepted)->recv, env));
        ASSERT_EQ(std::get<StreamHeader>(**header).kind, StreamKind::Release);
        auto [stop, stop_tx] = StopSignal::make();
        std::size_t verifier_saw = 0;
        auto verify = [&](Bytes b) -> WireResult<Release> {
            verifier_saw = b.size();
            if (!c.verifies) return wire_fail(WireErrorKind::BadSignature);
            Release r;
            r.raw = std::move(b);
            return r;
        };
        auto st = std::make_shared<LinkReadState>(
            LinkReadState{(*accepted)->recv, StreamKind::Release, stop, verify, env});
        auto out = run(link_read_step(st));
        ASSERT_TRUE(out);
        if (c.delivered) {
            ASSERT_TRUE(std::holds_alternative<StreamFrame>(*out));
            EXPECT_EQ(std::get<ReleaseFrame>(std::get<StreamFrame>(*out)).release.raw.size(),
                      c.size);
        } else {
            EXPECT_TRUE(std::holds_alternative<LinkEnd>(*out));
        }
        EXPECT_EQ(verifier_saw, c.size > kReleaseMax ? 0u : c.size);
    }

    // Port, Tunnel, Screen and Forward streams are not read by the step; their own readers are.
    for (StreamKind k :
         {StreamKind::Port, StreamKind::Tunnel, StreamKind::Screen, StreamKind::Forward}) {
        auto opened = run(ca->open_stream());
        ASSERT_TRUE(run(write_stream_header((*opened)->send, {k, {}}))->has_value());
        auto accepted = run(cb->accept_stream());
        auto header = run(accept_stream_header((*accepted)->recv, env));
        ASSERT_EQ(std::get<StreamHeader>(**header).kind, k);
        auto [stop, stop_tx] = StopSignal::make();
        auto st = std::make_shared<LinkReadState>(LinkReadState{(*accepted)->recv, k, stop, {}});
        auto out = run(link_read_step(st));
        ASSERT_TRUE(out);
        EXPECT_TRUE(std::holds_alternative<LinkEnd>(*out)) << to_text(k);
    }
    auto opened = run(ca->open_stream());
    auto accepted = run(cb->accept_stream());
    ASSERT_TRUE(
        run(send_frame((*opened)->send, PortFrame{PortAsk{}}, ca->wire_rev(), true))->has_value());
    ASSERT_TRUE(
        run(send_frame((*accepted)->send, PortFrame{PortList{{PortListEntry{{}, "web", 0}}}},
                       cb->wire_rev(), true))
            ->has_value());
    auto ask = run(read_frame<PortFrame>((*accepted)->recv));
    EXPECT_TRUE(std::get<PortFrame>(**ask).holds<PortAsk>());
    auto list = run(read_frame<PortFrame>((*opened)->recv));
    EXPECT_EQ(std::get<PortFrame>(**list).as<PortList>().entries.at(0).name, "web");
}

TEST_F(FrameStreams, WriterDropsWhatThePeerPredatesAndDowngrades) {
    auto s = make_memory_stream();
    auto [tx, rx] = make_outbound_queue(16);
    std::vector<FrameError> failures;
    run_void(stream_writer_task(s.a.send, std::move(rx), StreamKind::Bulk, {23, true},
                                [&](FrameError e) { failures.push_back(e); }));
    tx.try_send(BulkFrame{RefList{}});                                  // needs 24: dropped
    tx.try_send(BulkFrame{CaughtUpTail{9, wire::NumberedKey{1, {}}}});  // sent as CaughtUp
    tx.try_send(BulkFrame{BlobNone{}});
    { auto closing = std::move(tx); }
    drain(io);
    auto got = run(read_all<BulkFrame>(s.b.recv));
    ASSERT_TRUE(got && got->has_value());
    ASSERT_EQ((*got)->size(), 2u);
    EXPECT_EQ((**got)[0], BulkFrame{CaughtUp{9}});
    EXPECT_TRUE((**got)[1].holds<BlobNone>());
    EXPECT_TRUE(failures.empty());

    // At revision 24 the tail goes out as it is; Group body 27 below 24 becomes body 7.
    auto s2 = make_memory_stream();
    auto [tx2, rx2] = make_outbound_queue(16);
    run_void(
        stream_writer_task(s2.a.send, std::move(rx2), StreamKind::Group, {23, false}, nullptr));
    tx2.try_send(GroupEnvelope{5, {9, 9, 9, 9, 9, 9, 9, 9}, wire::Body27{77, {{}}, 1}});
    tx2.try_send(GroupEnvelope{6, {}, wire::WakeTicket{}});  // needs 28: dropped
    tx2.try_send(GroupEnvelope{7, {}, wire::Body10{}});
    { auto closing = std::move(tx2); }
    drain(io);
    auto env = run(read_all<GroupEnvelope>(s2.b.recv));
    ASSERT_TRUE(env && env->has_value());
    ASSERT_EQ((*env)->size(), 2u);
    EXPECT_EQ((**env)[0], (GroupEnvelope{5, {9, 9, 9, 9, 9, 9, 9, 9}, wire::Body7{77}}));
    EXPECT_EQ((**env)[1].head_number, 7u);

    // Invite: a slot certificate to revision 7 is dropped, the next frame still goes.
    auto s3 = make_memory_stream();
    auto [tx3, rx3] = make_outbound_queue(16);
    run_void(
        stream_writer_task(s3.a.send, std::move(rx3), StreamKind::Invite, {7, false}, nullptr));
    tx3.try_send(InviteFrame{SlotCertFrame{}});
    tx3.try_send(InviteFrame{IntentAck{}});
    { auto closing = std::move(tx3); }
    drain(io);
    auto inv = run(read_all<InviteFrame>(s3.b.recv));
    ASSERT_TRUE(inv && inv->has_value());
    ASSERT_EQ((*inv)->size(), 1u);
    EXPECT_TRUE((**inv)[0].holds<IntentAck>());
}

TEST_F(FrameStreams, WriterReportsWriteFailuresAndReleasesItsQueue) {
    auto s = make_memory_stream();
    auto [tx, rx] = make_outbound_queue(16);
    std::vector<FrameError> failures;
    run_void(stream_writer_task(s.a.send, std::move(rx), StreamKind::Dm, {35, true},
                                [&](FrameError e) { failures.push_back(e); }));
    tx.try_send(DmFrame{DmAck{1}});
    drain(io);
    s.a_to_b->fail_writes("stopped by the peer with code 7");
    tx.try_send(DmFrame{DmAck{2}});
    drain(io);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], FrameError::write("stopped by the peer with code 7"));
    EXPECT_EQ(tx.try_send(DmFrame{DmAck{3}}), SendStatus::Closed);

    // An Unknown value or an oversized one is a failure of the writer too.
    auto s2 = make_memory_stream();
    auto [tx2, rx2] = make_outbound_queue(4);
    std::vector<FrameError> f2;
    run_void(stream_writer_task(s2.a.send, std::move(rx2), StreamKind::Dm, {35, true},
                                [&](FrameError e) { f2.push_back(e); }));
    tx2.try_send(DmFrame{DmHandshake{Bytes(98'305)}});
    drain(io);
    ASSERT_EQ(f2.size(), 1u);
    EXPECT_EQ(f2[0], FrameErrorKind::TooLarge);

    // Raw bytes go out as they are.
    auto s3 = make_memory_stream();
    auto [tx3, rx3] = make_outbound_queue(4);
    run_void(stream_writer_task(s3.a.send, std::move(rx3), StreamKind::Bulk, {1, true}, nullptr));
    tx3.try_send(RawBytes{std::make_shared<const Bytes>(Bytes{0x01, 0x05})});
    { auto closing = std::move(tx3); }
    drain(io);
    EXPECT_EQ(s3.a_to_b->buffered(), 2u);
    EXPECT_TRUE(s3.a_to_b->finished());
}

TEST_F(FrameStreams, HeaderDeadlineOnTheTestClock) {
    auto env = velmora::testing::TestEnv::make(io.get_executor(), 2);
    auto s = make_memory_stream();
    auto out = std::make_shared<std::optional<FrameResult<std::variant<StreamHeader, TimedOut>>>>();
    asio::co_spawn(io, accept_stream_header(s.b.recv, env),
                   [out](std::exception_ptr, auto v) { *out = v; });
    drain(io);
    put(s.a.send, Bytes{0x01, 0x00});  // two bytes of seventeen
    env->advance(Duration::from_millis(4'999));
    drain(io);
    EXPECT_FALSE(*out);
    env->advance(Duration::from_millis(1));
    drain(io);
    ASSERT_TRUE(*out);
    ASSERT_TRUE((*out)->has_value());
    EXPECT_TRUE(std::holds_alternative<TimedOut>(***out));
}

TEST_F(FrameStreams, ReleaseStreamThatStallsEndsAtItsDeadline) {
    auto env = velmora::testing::TestEnv::make(io.get_executor(), 4);
    auto s = make_memory_stream();
    auto [stop, stop_tx] = StopSignal::make();
    bool verified = false;
    auto verify = [&](Bytes b) -> WireResult<Release> {
        verified = true;
        Release r;
        r.raw = std::move(b);
        return r;
    };
    auto st = std::make_shared<LinkReadState>(
        LinkReadState{s.b.recv, StreamKind::Release, stop, verify, env});
    auto out = std::make_shared<std::optional<LinkReadOutcome>>();
    asio::co_spawn(io, link_read_step(st),
                   [out](std::exception_ptr, LinkReadOutcome v) { *out = v; });
    put(s.a.send, Bytes(50, 0x21));              // part of a record, and the stream never ends
    env->advance(Duration::from_millis(9'999));  // kReleaseDeadline less 1 ms
    drain(io);
    EXPECT_FALSE(*out);
    env->advance(Duration::from_millis(1));
    drain(io);
    ASSERT_TRUE(*out);
    EXPECT_TRUE(std::holds_alternative<LinkEnd>(**out));
    EXPECT_FALSE(verified);
}

TEST_F(FrameStreams, StopBeatsAReadyFrameAndAHalfReadOne) {
    auto s = make_memory_stream();
    put(s.a.send, frame_bytes(DmFrame{DmAck{1}}));
    auto [stop, stop_tx] = StopSignal::make();
    auto st = std::make_shared<LinkReadState>(LinkReadState{s.b.recv, StreamKind::Dm, stop, {}});
    stop_tx.try_send(std::monostate{});
    auto out = run(link_read_step(st));
    ASSERT_TRUE(out);
    EXPECT_TRUE(std::holds_alternative<LinkStopped>(*out));
    EXPECT_EQ(s.b_to_a->stop_code(), std::nullopt);
    EXPECT_EQ(s.a_to_b->stop_code(), 0u);

    // Half a frame, then the stop: the half frame is never delivered.
    auto s2 = make_memory_stream();
    Bytes f = frame_bytes(DmFrame{DmHandshake{Bytes(100, 1)}});
    put(s2.a.send, Bytes(f.begin(), f.begin() + 50));
    auto [stop2, stop_tx2] = StopSignal::make();
    auto st2 = std::make_shared<LinkReadState>(LinkReadState{s2.b.recv, StreamKind::Dm, stop2, {}});
    auto result = std::make_shared<std::optional<LinkReadOutcome>>();
    asio::co_spawn(io, link_read_step(st2),
                   [result](std::exception_ptr, LinkReadOutcome o) { *result = o; });
    drain(io);
    EXPECT_FALSE(*result);
    { auto gone = std::move(stop_tx2); }  // a released sender fires the signal too
    drain(io);
    ASSERT_TRUE(*result);
    EXPECT_TRUE(std::holds_alternative<LinkStopped>(**result));
    EXPECT_EQ(s2.a_to_b->stop_code(), 0u);

    // read_frame_timed: the deadline, then the stop.
    auto env = velmora::testing::TestEnv::make(io.get_executor(), 3);
    auto s3 = make_memory_stream();
    auto [stop3, stop_tx3] = StopSignal::make();
    using Timed = FrameResult<std::variant<TunnelFrame, End, Stopped, TimedOut>>;
    auto timed = std::make_shared<std::optional<Timed>>();
    asio::co_spawn(io,
                   read_frame_timed<TunnelFrame>(s3.b.recv, env, Duration::from_secs(10), stop3),
                   [timed](std::exception_ptr, Timed t) { *timed = t; });
    drain(io);
    env->advance(Duration::from_secs(10));
    drain(io);
    ASSERT_TRUE(*timed && (*timed)->has_value());
    EXPECT_TRUE(std::holds_alternative<TimedOut>(***timed));
    timed->reset();
    put(s3.a.send, Bytes{0x02, 0x00});  // half a Code frame
    asio::co_spawn(io,
                   read_frame_timed<TunnelFrame>(s3.b.recv, env, Duration::from_secs(10), stop3),
                   [timed](std::exception_ptr, Timed t) { *timed = t; });
    drain(io);
    stop_tx3.try_send(std::monostate{});
    drain(io);
    ASSERT_TRUE(*timed && (*timed)->has_value());
    EXPECT_TRUE(std::holds_alternative<Stopped>(***timed));
}

TEST_F(FrameStreams, DecodeFailureEndsOnlyThatStream) {
    auto [ca, cb] = make_memory_connection(35);
    auto bad = run(ca->open_stream());
    auto good = run(ca->open_stream());
    put((*bad)->send, Bytes{0x02, 0x03, 0x02});  // FileRequest cut short
    put((*good)->send, frame_bytes(DmFrame{DmAck{4}}));
    auto bad_in = run(cb->accept_stream());
    auto good_in = run(cb->accept_stream());
    auto [stop, stop_tx] = StopSignal::make();
    auto st_bad =
        std::make_shared<LinkReadState>(LinkReadState{(*bad_in)->recv, StreamKind::Dm, stop, {}});
    auto st_good =
        std::make_shared<LinkReadState>(LinkReadState{(*good_in)->recv, StreamKind::Dm, stop, {}});
    finish((*bad)->send);
    EXPECT_TRUE(std::holds_alternative<LinkEnd>(*run(link_read_step(st_bad))));
    auto frame = run(link_read_step(st_good));
    ASSERT_TRUE(frame && std::holds_alternative<StreamFrame>(*frame));
    EXPECT_EQ(std::get<DmFrame>(std::get<StreamFrame>(*frame)), DmFrame{DmAck{4}});
}

}  // namespace
}  // namespace velmora::net::frames
