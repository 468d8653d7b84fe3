#include "wire/relay_session.h"

#include <algorithm>

namespace velmora::wire {

WireErrorKind noise_kind(noise::NoiseError e) {
    switch (e) {
        case noise::NoiseError::DhFailed:
            return WireErrorKind::Dh;
        case noise::NoiseError::DecryptFailed:
            return WireErrorKind::Decrypt;
        default:
            return WireErrorKind::Noise;
    }
}

namespace {

bool window_has(const ReplayWindow& w, uint64_t back) {
    return (w.bits[back / 64] >> (back % 64)) & 1;
}
void window_set(ReplayWindow& w, uint64_t back) {
    w.bits[back / 64] |= uint64_t{1} << (back % 64);
}

// Moves every bit `shift` places towards older counters.
void window_shift(ReplayWindow& w, uint64_t shift) {
    if (shift >= kReplayWindow) {
        w.bits.fill(0);
        return;
    }
    std::size_t words = shift / 64, rest = shift % 64;
    std::array<uint64_t, 16> out{};
    for (std::size_t i = 15 + 1; i-- > words;) {
        uint64_t v = w.bits[i - words] << rest;
        if (rest && i - words > 0) v |= w.bits[i - words - 1] >> (64 - rest);
        out[i] = v;
    }
    w.bits = out;
}

}  // namespace

WireResult<Bytes> relay_transport_seal(RelaySession& s, ByteView message) {
    if (message.size() > kRelayMsgMax) return wire_fail(WireErrorKind::BadLength);
    uint64_t c = s.send_counter;
    if (c == UINT64_MAX || s.exhausted) return wire_fail(WireErrorKind::NonceExhausted);
    if (c == UINT64_MAX - 1) s.exhausted = true;
    s.send_counter = c + 1;  // used up even if sealing fails
    SignedWriter w;
    w.buffer().reserve(kRelayTransportOverhead + message.size());
    w.u8(kRelayTransportKind);
    w.bytes(s.session_id);
    w.be64(c);
    if (!s.send.has_key()) return wire_fail(WireErrorKind::Noise);
    auto sealed = s.send.encrypt_with_nonce(c, {}, message);
    if (!sealed || sealed->size() != message.size() + 16) return wire_fail(WireErrorKind::Noise);
    w.bytes(*sealed);
    return w.take();
}

WireResult<Bytes> relay_transport_open(RelaySession& s, ByteView datagram) {
    if (datagram.size() < kRelayTransportOverhead || datagram.size() > kRelayDatagramMax)
        return wire_fail(WireErrorKind::BadLength);
    if (datagram[0] != kRelayTransportKind) return wire_fail(WireError::unknown_type(datagram[0]));
    if (!std::equal(s.session_id.begin(), s.session_id.end(), datagram.begin() + 1))
        return wire_fail(WireErrorKind::ForeignSession);
    uint64_t c = 0;
    for (std::size_t i = 5; i < 13; ++i) c = (c << 8) | datagram[i];
    if (c == UINT64_MAX) return wire_fail(WireErrorKind::NonceExhausted);
    ReplayWindow& w = s.window;
    if (w.started && c <= w.highest) {
        uint64_t back = w.highest - c;
        if (back >= kReplayWindow || window_has(w, back)) return wire_fail(WireErrorKind::Replay);
    }
    if (!s.receive.has_key()) return wire_fail(WireErrorKind::Noise);
    auto opened = s.receive.decrypt_with_nonce(c, {}, datagram.subspan(kRelayTransportHeader));
    if (!opened) return wire_fail(noise_kind(opened.error()));
    if (opened->size() != datagram.size() - kRelayTransportOverhead)
        return wire_fail(WireErrorKind::Noise);
    // Only an authenticated datagram moves the window.
    if (!w.started) {
        w.started = true;
        w.highest = c;
        w.bits.fill(0);
        window_set(w, 0);
    } else if (c > w.highest) {
        window_shift(w, c - w.highest);
        w.highest = c;
        window_set(w, 0);
    } else {
        window_set(w, w.highest - c);
    }
    return Bytes(opened->begin(), opened->end());
}

}  // namespace velmora::wire
