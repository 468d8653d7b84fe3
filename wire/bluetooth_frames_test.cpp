#include "wire/bluetooth_frames.h"

#include <gtest/gtest.h>

namespace velmora::wire {
namespace {

std::vector<Bytes> fragments(std::size_t size, uint16_t frame, uint8_t kind = 64,
                             uint8_t channel = 0, uint8_t seq = 3) {
    Bytes msg(size);
    for (std::size_t i = 0; i < size; ++i) msg[i] = static_cast<uint8_t>(i);
    auto f = start_bluetooth_message(msg, kind, channel, seq, frame);
    std::vector<Bytes> out;
    while (auto next = next_bluetooth_fragment(f)) {
        if (!*next) break;
        out.push_back(**next);
    }
    return out;
}

std::vector<std::size_t> payloads(const std::vector<Bytes>& frags) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < frags.size(); ++i)
        out.push_back(frags[i].size() - (i == 0 ? 4 : 1));
    return out;
}

TEST(BluetoothFragments, SizesFollowTheFrame) {
    auto f20 = fragments(100, 20);
    EXPECT_EQ(payloads(f20), (std::vector<std::size_t>{16, 19, 19, 19, 19, 8}));
    for (std::size_t i = 0; i < f20.size(); ++i) {
        EXPECT_EQ(bool(f20[i][0] & 0x40), i + 1 == f20.size());
        EXPECT_EQ(bool(f20[i][0] & 0x80), i == 0);
        EXPECT_EQ(f20[i][0] & 0x1f, 3);
    }
    // A frame of 4 has room for the first header only; no fragment ever outgrows its frame.
    for (uint16_t frame : {4, 5, 6, 20}) {
        auto fs = fragments(10, frame);
        for (const auto& fr : fs) EXPECT_LE(fr.size(), frame) << frame;
    }
    auto f4 = payloads(fragments(10, 4));
    EXPECT_EQ(f4, (std::vector<std::size_t>{0, 3, 3, 3, 1}));
    for (uint16_t frame : {2, 3}) {
        Bytes msg(10, 1);
        auto f = start_bluetooth_message(msg, 64, 0, 0, frame);
        EXPECT_FALSE(next_bluetooth_fragment(f)) << frame;
    }
    auto empty = fragments(0, 20);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].size(), 4u);
    EXPECT_EQ(empty[0][0] & 0xc0, 0xc0);
}

TEST(BluetoothFragments, ReassemblyJoinsAndCountsDrops) {
    for (std::size_t size : {0, 1, 100, 8192}) {
        BluetoothReassembly r;
        auto frags = fragments(size, 185, 64, 1);
        ReassemblyResult last = NeedMore{};
        for (const auto& f : frags) last = reassemble_bluetooth_fragment(r, f);
        auto* m = std::get_if<BluetoothMessage>(&last);
        ASSERT_NE(m, nullptr) << size;
        EXPECT_EQ(m->bytes.size(), size);
        EXPECT_EQ(m->channel, 1);
        EXPECT_EQ(m->kind, 64);
    }
    auto drop_of = [](std::vector<Bytes> frags) {
        BluetoothReassembly r;
        ReassemblyResult last = NeedMore{};
        for (const auto& f : frags) last = reassemble_bluetooth_fragment(r, f);
        auto* d = std::get_if<BluetoothDrop>(&last);
        return d ? std::optional(*d) : std::nullopt;
    };
    auto f = fragments(100, 20);
    using D = BluetoothDrop;
    EXPECT_EQ(drop_of({{}}), D::Malformed);
    EXPECT_EQ(drop_of({{0x80, 64, 0}}), D::Malformed);
    EXPECT_EQ(drop_of({{0xc0, 64, 0x20, 0x01}}), D::TooLarge);  // 8193
    EXPECT_EQ(drop_of({f[1]}), D::NoMessage);
    Bytes other_seq = f[1];
    other_seq[0] = static_cast<uint8_t>((other_seq[0] & ~0x1f) | 4);
    EXPECT_EQ(drop_of({f[0], other_seq}), D::NoMessage);
    EXPECT_EQ(drop_of({f[0], Bytes{f[1][0]}}), D::Malformed);
    EXPECT_EQ(drop_of({{0xc0, 64, 0, 1, 7, 7}}), D::Overrun);
    EXPECT_EQ(drop_of({{0xc0, 64, 0, 3, 7}}), D::Short);
    EXPECT_EQ(drop_of({{0x80, 64, 0, 1, 7}}), D::Overrun);  // not last, yet complete
    Bytes early_last = f[1];
    early_last[0] |= 0x40;
    EXPECT_EQ(drop_of({f[0], early_last}), D::Short);
    EXPECT_EQ(drop_of({f[0], f[1], f[2], f[3], f[4], f[4]}), D::Overrun);

    // A new first fragment abandons the older message of its channel only.
    BluetoothReassembly r;
    auto small = fragments(40, 20, 64, 1, 9);
    reassemble_bluetooth_fragment(r, f[0]);
    reassemble_bluetooth_fragment(r, small[0]);
    reassemble_bluetooth_fragment(r, fragments(100, 20, 64, 0, 5)[0]);
    EXPECT_EQ(r.abandoned, 1u);
    ReassemblyResult done = NeedMore{};
    for (std::size_t i = 1; i < small.size(); ++i)
        done = reassemble_bluetooth_fragment(r, small[i]);
    EXPECT_TRUE(std::holds_alternative<BluetoothMessage>(done));
}

struct Radio : BluetoothRadioWriter {
    std::size_t room = 1000;
    bool closed = false;
    std::vector<std::pair<uint32_t, Bytes>> written;
    Result try_write(uint32_t link, Bytes f) override {
        if (closed) return Result::Closed;
        if (written.size() >= room) return Result::Full;
        written.emplace_back(link, std::move(f));
        return Result::Ok;
    }
};

TEST(BluetoothLinks, DatagramsTravelAndAreJoined) {
    Radio radio;
    BluetoothLinkTable table;
    table.writer = &radio;
    int wakes = 0;
    table.wake_senders = [&] { ++wakes; };
    table.links.push_back(BluetoothLink{});
    table.links[0].number = 7;
    table.links[0].credits = 255;
    table.links[0].frame_size = 100;
    table.links[0].max_fragment = 100;
    Bytes d256(256, 1), d257(257, 2);
    EXPECT_EQ(bluetooth_try_send(table, {7, {}, d256}), BluetoothSendResult::Ok);
    EXPECT_EQ(bluetooth_try_send(table, {7, {}, d257}), BluetoothSendResult::Ok);
    EXPECT_EQ(table.pending, 0u);
    EXPECT_EQ(wakes, 2);
    BluetoothReassembly r;
    std::vector<BluetoothMessage> got;
    for (auto& [link, f] : radio.written) {
        EXPECT_EQ(link, 7u);
        auto res = reassemble_bluetooth_fragment(r, f);
        if (auto* m = std::get_if<BluetoothMessage>(&res)) got.push_back(*m);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, d256);
    EXPECT_EQ(got[0].channel, 1);
    EXPECT_EQ(got[1].bytes, d257);
    EXPECT_EQ(got[1].channel, 0);

    EXPECT_EQ(bluetooth_try_send(table, {7, 1200, d256}), BluetoothSendResult::InvalidInput);
    EXPECT_EQ(bluetooth_try_send(table, {std::nullopt, {}, d256}),
              BluetoothSendResult::InvalidInput);
    EXPECT_EQ(bluetooth_try_send(table, {7, {}, Bytes(1201)}), BluetoothSendResult::Ok);
    EXPECT_EQ(bluetooth_try_send(table, {9, {}, d256}), BluetoothSendResult::Ok);
    EXPECT_EQ(table.counters.bad_size, 1u);
    EXPECT_EQ(table.counters.no_link, 1u);
}

TEST(BluetoothLinks, PendingLimitAndClosedWriter) {
    Radio radio;
    BluetoothLinkTable table;
    table.writer = &radio;
    for (uint32_t n = 1; n <= 5; ++n) {
        BluetoothLink l;
        l.number = n;  // no credits: everything stays queued
        table.links.push_back(std::move(l));
    }
    Bytes small(10, 1), large(300, 2);
    std::size_t accepted = 0;
    for (uint32_t n = 1; n <= 5; ++n)
        for (int i = 0; i < 8 && accepted < 32; ++i) {
            ASSERT_EQ(bluetooth_try_send(table, {n, {}, i % 2 ? small : large}),
                      BluetoothSendResult::Ok);
            ++accepted;
        }
    EXPECT_EQ(table.pending, 32u);
    EXPECT_EQ(bluetooth_try_send(table, {5, {}, small}), BluetoothSendResult::WouldBlock);

    radio.closed = true;
    int downs = 0;
    table.link_down = [&](BluetoothLink&) { ++downs; };
    table.links[0].credits = 5;
    bluetooth_send_pump(table, 0);
    EXPECT_EQ(downs, 5);
}

}  // namespace
}  // namespace velmora::wire
