#include "wire/bluetooth_frames.h"

#include <algorithm>

namespace velmora::wire {

BluetoothFragmenter start_bluetooth_message(Bytes message, uint8_t kind, uint8_t channel,
                                            uint8_t sequence, uint16_t frame_size) {
    BluetoothFragmenter f;
    f.state = BluetoothFragmenter::State::NotStarted;
    f.message = std::move(message);
    f.frame_size = frame_size;
    f.flags = static_cast<uint8_t>((sequence & 0x1f) | (channel ? 0x20 : 0));
    f.kind = kind;
    f.is_datagram = kind == kBluetoothDatagramKind;
    return f;
}

std::expected<std::optional<Bytes>, FragmentDoesNotFit> next_bluetooth_fragment(
    BluetoothFragmenter& f) {
    using State = BluetoothFragmenter::State;
    if (f.state == State::Idle) return std::nullopt;
    std::size_t total = f.message.size();
    if (f.state == State::Started && f.position >= total) return std::nullopt;
    bool first = f.state == State::NotStarted;
    std::size_t header = first ? 4 : 1;
    // The fragment never outgrows the frame: a frame of 4 carries a header-only first fragment,
    // and a frame too small for the header (or for a later fragment's payload byte) cannot carry
    // the message at all.
    if (f.frame_size < header || (!first && f.frame_size < 2))
        return std::unexpected(FragmentDoesNotFit{});
    std::size_t room = f.frame_size - header;
    std::size_t remaining = total - f.position;
    std::size_t n = std::min(remaining, room);
    uint8_t flags = f.flags;
    if (remaining <= room) flags |= 0x40;
    Bytes out;
    out.reserve(header + n);
    if (first) {
        out.push_back(static_cast<uint8_t>(flags | 0x80));
        out.push_back(f.kind);
        out.push_back(static_cast<uint8_t>(total >> 8));
        out.push_back(static_cast<uint8_t>(total));
    } else {
        out.push_back(flags);
    }
    out.insert(out.end(), f.message.begin() + static_cast<std::ptrdiff_t>(f.position),
               f.message.begin() + static_cast<std::ptrdiff_t>(f.position + n));
    f.position += n;
    f.state = State::Started;
    return out;
}

ReassemblyResult reassemble_bluetooth_fragment(BluetoothReassembly& r, ByteView frag) {
    auto drop = [&](BluetoothReassembly::Channel* ch, BluetoothDrop why) -> ReassemblyResult {
        if (ch) ch->partial.reset();
        ++r.dropped[static_cast<std::size_t>(why)];
        return why;
    };
    if (frag.empty()) return drop(nullptr, BluetoothDrop::Malformed);
    uint8_t flags = frag[0];
    uint8_t channel = (flags & 0x20) ? 1 : 0;
    uint8_t sequence = flags & 0x1f;
    bool last = flags & 0x40;
    auto& ch = r.channels[channel];
    if (flags & 0x80) {
        if (ch.partial) {
            ch.partial.reset();
            ++r.abandoned;
        }
        if (frag.size() < 4) return drop(&ch, BluetoothDrop::Malformed);
        std::size_t total = (std::size_t{frag[2]} << 8) | frag[3];
        if (total > kBluetoothMessageMax) return drop(&ch, BluetoothDrop::TooLarge);
        ByteView payload = frag.subspan(4);
        if (last) {
            if (payload.size() > total) return drop(&ch, BluetoothDrop::Overrun);
            if (payload.size() < total) return drop(&ch, BluetoothDrop::Short);
            return BluetoothMessage{to_bytes(payload), channel, frag[1]};
        }
        if (payload.size() >= total) return drop(&ch, BluetoothDrop::Overrun);
        ch.partial.emplace();
        ch.partial->reserve(total);
        append(*ch.partial, payload);
        ch.total = static_cast<uint16_t>(total);
        ch.sequence = sequence;
        ch.kind = frag[1];
        return NeedMore{};
    }
    if (!ch.partial || ch.sequence != sequence) return drop(&ch, BluetoothDrop::NoMessage);
    ByteView payload = frag.subspan(1);
    if (payload.empty()) return drop(&ch, BluetoothDrop::Malformed);
    if (ch.partial->size() + payload.size() > ch.total) return drop(&ch, BluetoothDrop::Overrun);
    append(*ch.partial, payload);
    bool full = ch.partial->size() == ch.total;
    if (last) {
        if (!full) return drop(&ch, BluetoothDrop::Short);
        BluetoothMessage m{std::move(*ch.partial), channel, ch.kind};
        ch.partial.reset();
        return m;
    }
    if (full) return drop(&ch, BluetoothDrop::Overrun);
    return NeedMore{};
}

namespace {

bool in_progress(const BluetoothLink& l, std::size_t c) {
    return l.fragmenters[c].state != BluetoothFragmenter::State::Idle;
}

void finish(BluetoothLinkTable& t, BluetoothLink& l, std::size_t c) {
    if (l.fragmenters[c].is_datagram && t.pending > 0) --t.pending;
    l.fragmenters[c] = BluetoothFragmenter{};
}

// Starts the next message of channel c; false when its queues are empty.
bool start_next(BluetoothLinkTable& t, BluetoothLink& l, std::size_t c) {
    while (true) {
        Bytes msg;
        uint8_t kind;
        bool datagram;
        if (c == 0 && !l.control.empty()) {
            msg = std::move(l.control.front().body);
            kind = static_cast<uint8_t>(l.control.front().type + 1);
            l.control.pop_front();
            datagram = false;
        } else {
            auto& q = c == 1 ? l.small : l.large;
            if (q.empty()) return false;
            msg = std::move(q.front());
            q.pop_front();
            kind = kBluetoothDatagramKind;
            datagram = true;
        }
        if (msg.size() > kBluetoothMessageMax) {
            ++t.counters.oversized_or_abandoned;
            if (datagram && t.pending > 0) --t.pending;
            continue;
        }
        uint8_t seq = l.sequence[c];
        l.sequence[c] = static_cast<uint8_t>((seq + 1) & 0x1f);
        l.fragmenters[c] = start_bluetooth_message(std::move(msg), kind, static_cast<uint8_t>(c),
                                                   seq, l.frame_size);
        return true;
    }
}

}  // namespace

void bluetooth_send_pump(BluetoothLinkTable& t, std::size_t index) {
    while (index < t.links.size() && t.links[index].credits != 0) {
        BluetoothLink& l = t.links[index];
        std::size_t c;
        if (in_progress(l, 1) || !l.small.empty()) {
            c = 1;
        } else if (in_progress(l, 0) || !l.control.empty() || !l.large.empty()) {
            c = 0;
        } else {
            return;
        }
        if (!in_progress(l, c) && !start_next(t, l, c)) return;
        auto& f = l.fragmenters[c];
        auto next = next_bluetooth_fragment(f);
        if (!next) {
            ++t.counters.oversized_or_abandoned;
            finish(t, l, c);
            continue;
        }
        if (!*next) {
            finish(t, l, c);
            continue;
        }
        Bytes frag = std::move(**next);
        bool last = frag[0] & 0x40;
        if (last) finish(t, l, c);
        if (frag.size() > l.max_fragment) {
            ++t.counters.oversized_or_abandoned;
            if (!last) finish(t, l, c);
            continue;
        }
        auto r = t.writer ? t.writer->try_write(l.number, std::move(frag))
                          : BluetoothRadioWriter::Result::Closed;
        if (r == BluetoothRadioWriter::Result::Closed) {
            for (auto& link : t.links) {
                link.down = true;
                if (t.link_down) t.link_down(link);
            }
            return;
        }
        if (r == BluetoothRadioWriter::Result::Full) {
            ++t.counters.writer_full;
            if (!last) finish(t, l, c);
            return;
        }
        --l.credits;
    }
}

BluetoothSendResult bluetooth_try_send(BluetoothLinkTable& t, const BluetoothTransmit& tx) {
    std::unique_lock lock(t.mu);
    if (t.pending >= kBluetoothPendingMax) return BluetoothSendResult::WouldBlock;
    if (tx.segment_size) return BluetoothSendResult::InvalidInput;
    if (!tx.link) return BluetoothSendResult::InvalidInput;
    auto release = [&] {
        bool wake = t.pending < kBluetoothPendingMax;
        lock.unlock();
        if (wake && t.wake_senders) t.wake_senders();
        return BluetoothSendResult::Ok;
    };
    std::size_t size = tx.datagram.size();
    auto it = std::find_if(t.links.begin(), t.links.end(),
                           [&](const BluetoothLink& l) { return l.number == *tx.link; });
    if (size == 0 || size > kBluetoothDatagramMax) {
        ++t.counters.bad_size;
        return release();
    }
    if (*tx.link == 0 || it == t.links.end()) {
        ++t.counters.no_link;
        return release();
    }
    bool small = size < kBluetoothSmallDatagram;
    auto& q = small ? it->small : it->large;
    if (it->down) {
        ++t.counters.link_down;
        return release();
    }
    if (q.size() >= kBluetoothQueueMax) {
        ++t.counters.queue_full;
        return release();
    }
    q.push_back(to_bytes(tx.datagram));
    ++t.pending;
    static constexpr std::array<std::size_t, 6> kBands = {64, 128, 192, 256, 384, 512};
    std::size_t band = 0;
    while (band < kBands.size() && size > kBands[band]) ++band;
    ++t.counters.size_bands[band];
    ++t.counters.datagrams;
    t.counters.bytes += size;
    if (small) t.counters.largest_small = std::max(t.counters.largest_small, size);
    bluetooth_send_pump(t, static_cast<std::size_t>(it - t.links.begin()));
    return release();
}

}  // namespace velmora::wire
