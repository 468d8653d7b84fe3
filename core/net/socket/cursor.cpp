// The receive path: one cursor per socket walks the physical socket's aggregates datagram by
// datagram across calls, because the transport is told one datagram per metadata slot. The
// cursor is taken out of its slot for the whole call and always put back, also when an exception
// unwinds the call: then the socket's receive is marked failed for good and the route authority
// poisoned, since the cursor's state can no longer be trusted.
#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>
#include <exception>
#include <new>

#include "core/net/socket/peer_addr.h"
#include "core/net/socket/socket.h"

namespace velmora::net::socket {

using env::IoError;
using env::IoKind;
using env::IoResult;

namespace {

constexpr std::string_view kNoPairedOutput = "receive needs at least one paired output";
constexpr std::string_view kCursorPoisoned = "receive cursor poisoned";
constexpr std::string_view kCursorFailed = "receive cursor failed";
constexpr std::string_view kBadAggregate = "invalid physical UDP aggregate metadata";
constexpr std::string_view kSlotTooSmall = "output slot is smaller than the pending datagram";

std::unexpected<IoError> fail_with(IoKind k, std::string_view text) {
    return std::unexpected(IoError::make(k, std::string(text)));
}

}  // namespace

// Puts the cursor back on every exit of a receive.
class CursorLease {
  public:
    CursorLease(VelmoraSocket& s, ReceiveCursor c)
        : socket_(s), cursor_(std::move(c)), exceptions_(std::uncaught_exceptions()) {}
    CursorLease(const CursorLease&) = delete;
    CursorLease& operator=(const CursorLease&) = delete;
    ~CursorLease() {
        bool abnormal = std::uncaught_exceptions() > exceptions_;
        {
            std::lock_guard lock(socket_.receive_mu_);
            if (abnormal) socket_.receive_failed_ = true;
            socket_.cursor_slot_ = std::move(cursor_);
        }
        socket_.cursor_returned_.notify_all();
        if (abnormal) mark_authority_poisoned(*socket_.authority_);
    }
    ReceiveCursor& cursor() { return cursor_; }

  private:
    VelmoraSocket& socket_;
    ReceiveCursor cursor_;
    int exceptions_;
};

IoResult<RecvPoll> VelmoraSocket::try_recv(std::span<const std::span<uint8_t>> slots,
                                           std::span<env::RecvMeta> meta) {
    if (slots.empty() || meta.empty()) return fail_with(IoKind::InvalidInput, kNoPairedOutput);
    std::optional<ReceiveCursor> taken;
    {
        std::unique_lock lock(receive_mu_);
        int exceptions = std::uncaught_exceptions();
        struct PoisonOnThrow {
            bool& poisoned;
            int exceptions;
            ~PoisonOnThrow() {
                if (std::uncaught_exceptions() > exceptions) poisoned = true;
            }
        } poison{receive_poisoned_, exceptions};
        for (;;) {
            if (receive_poisoned_) {
                lock.unlock();
                mark_authority_poisoned(*authority_);
                return fail_with(IoKind::Other, kCursorPoisoned);
            }
            if (receive_failed_) return fail_with(IoKind::Other, kCursorFailed);
            if (cursor_slot_) {
                taken = std::move(cursor_slot_);
                cursor_slot_.reset();
                break;
            }
            cursor_returned_.wait(lock);
        }
    }
    CursorLease lease(*this, std::move(*taken));
    ReceiveCursor& c = lease.cursor();
    if (c.stored_error) {
        IoError e = std::move(*c.stored_error);
        c.stored_error.reset();
        return std::unexpected(std::move(e));
    }
    std::size_t m = std::min(slots.size(), meta.size());
    return receive_loop(c, slots.first(m), meta.first(m));
}

bool VelmoraSocket::take_injected(ReceiveCursor& c) {
    std::lock_guard lock(injected_mu_);
    while (!injected_.empty()) {
        Injected e = std::move(injected_.front());
        injected_.pop_front();
        auto k = classify_peer_addr(e.source);
        if (!k || !std::holds_alternative<Physical>(*k)) {
            count(Drop::bad_source);
            continue;
        }
        if (e.datagram.size() > c.buffer.size()) {
            count(Drop::oversize);
            continue;
        }
        std::copy(e.datagram.begin(), e.datagram.end(), c.buffer.begin());
        c.aggregate = ReceiveCursor::Aggregate{e.source, e.datagram.size(), e.datagram.size(),
                                               std::nullopt, std::nullopt};
        c.verdict = std::get<Physical>(*k).addr;
        c.offset = 0;
        return true;
    }
    return false;
}

std::variant<SocketAddr, uint8_t> VelmoraSocket::source_verdict(const env::RecvMeta& m) const {
    const SocketAddr& s = m.source;
    if (s.is_v4() != is_v4() || (!is_v4() && is_v4_mapped(s))) return uint8_t{0};
    auto k = classify_peer_addr(s);
    if (!k || !std::holds_alternative<Physical>(*k)) return uint8_t{0};
    if (m.dst_ip) {
        const env::IpAddr& d = *m.dst_ip;
        auto* v6 = std::get_if<env::Ipv6Addr>(&d);
        env::IpAddr bound = env::ip_of(binding_);
        if (env::is_v4(d) != is_v4() || is_unspecified(d) || is_v4_broadcast(d) ||
            is_multicast(d) || (v6 && (v6->is_v4_mapped() || under_alias_prefix(v6->octets))) ||
            (!is_unspecified(bound) && bound != d))
            return uint8_t{1};
    }
    return std::get<Physical>(*k).addr;
}

namespace {

bool aggregate_adds_up(std::size_t count, const env::RecvMeta& m, std::size_t buffer,
                       std::size_t segments) {
    if (count != 1 || m.len > buffer || m.stride > kLargestDatagram) return false;
    if (m.len == 0) return m.stride == 0;
    return m.stride != 0 && env::segment_count(m.len, m.stride) <= segments;
}

}  // namespace

VelmoraSocket::Ingress VelmoraSocket::forwarded_ingress(ReceiveCursor& c, const SocketAddr& source,
                                                        std::size_t seg_len,
                                                        std::span<uint8_t> slot,
                                                        env::RecvMeta& meta,
                                                        std::optional<IoError>& error) {
    uint8_t* datagram = c.buffer.data() + c.offset;
    ClassifiedDatagram d = datagram_kind(ByteView(datagram, seg_len));
    auto guard = lock_authority_at_now(*authority_);
    if (!guard) {
        error = IoError::make(IoKind::Other, std::string(forwarding_error_text(guard.error())));
        return Ingress::LockFailed;
    }
    AuthorityState& st = **guard;
    const IngressEntry* e = find_ingress(st, source, d.token);
    if (!e) {
        bool foreign = std::any_of(st.ingress_index.begin(), st.ingress_index.end(),
                                   [&](const IngressEntry& x) { return x.token == d.token; });
        count(foreign ? Drop::forward_foreign_source : Drop::forward_no_route);
        return Ingress::Dropped;
    }
    Grant* g = grant_at(st, e->slot, e->generation);
    if (!g || grant_is_stale(*g, st.clock)) {
        count(Drop::forward_no_route);
        return Ingress::Dropped;
    }
    if (e->transit == 0) {
        const LocalGrant* lg = g->local();
        if (!lg || st.consent == ForwardConsent::NeverRelayMe) {
            count(Drop::forward_no_route);
            return Ingress::Dropped;
        }
        if (d.payload.size() > slot.size()) return Ingress::SlotTooSmall;
        auto ticket = pace_route(st, *g, seg_len, {}, SocketAddr{}, 0);
        if (!ticket) {
            count(Drop::forward_paced);
            return Ingress::Dropped;
        }
        Alias alias = lg->alias;
        guard->unlock();
        std::copy(d.payload.begin(), d.payload.end(), slot.begin());
        const auto& a = *c.aggregate;
        meta = env::RecvMeta{route_alias_addr(alias), d.payload.size(), d.payload.size(), a.ecn,
                             std::nullopt};
        touch_route(*authority_, *ticket);
        return Ingress::Delivered;
    }
    const TransitGrant* tg = g->transit();
    if (!tg) {
        count(Drop::forward_no_route);
        return Ingress::Dropped;
    }
    const TransitSide& to = e->side == 1 ? tg->second : tg->first;
    auto att = live_attachment(st, family_index(to.address));
    if (!att) {
        count(Drop::forward_no_route);
        return Ingress::Dropped;
    }
    auto ticket = pace_route(st, *g, seg_len, std::move(*att), to.address, to.token);
    if (!ticket) {
        count(Drop::forward_paced);
        return Ingress::Dropped;
    }
    guard->unlock();
    if (!gate_allows(authority_->gate, ticket->destination)) {
        count(Drop::gate_refused_destination);
        return Ingress::Dropped;
    }
    for (std::size_t i = 0; i < 8; ++i)
        datagram[1 + i] = static_cast<uint8_t>(ticket->token >> (8 * i));
    const auto& a = *c.aggregate;
    std::optional<env::IpAddr> src;
    if (auto checked = check_physical_binding(a.dst_ip, ticket->destination.is_v4(),
                                              ticket->attachment.binding))
        src = *checked;
    env::Transmit out{ticket->destination, a.ecn, Bytes(datagram, datagram + seg_len), std::nullopt,
                      src};
    auto sent = send_or_fallback(*authority_, *ticket->attachment.socket, ticket->destination,
                                 std::move(out));
    if (sent)
        touch_route(*authority_, *ticket);
    else
        count(sent.error().kind == IoKind::WouldBlock ? Drop::send_would_block
                                                      : Drop::transit_send_failed);
    return Ingress::Dropped;
}

IoResult<RecvPoll> VelmoraSocket::receive_loop(ReceiveCursor& c,
                                               std::span<const std::span<uint8_t>> slots,
                                               std::span<env::RecvMeta> meta) {
    using Kind = RecvPoll::Kind;
    std::size_t i = 0, processed = 0, fetched = 0, examined = 0;
    const std::size_t m = slots.size();
    auto finish = [&](Kind otherwise) -> IoResult<RecvPoll> {
        if (i > 0) return RecvPoll{Kind::Count, i};
        return RecvPoll{otherwise, 0};
    };
    auto fail = [&](IoError e) -> IoResult<RecvPoll> {
        if (i == 0) return std::unexpected(std::move(e));
        c.stored_error = std::move(e);
        return RecvPoll{Kind::Count, i};
    };
    auto present = [&](const SocketAddr& a) { return is_v4() ? map_v4(a) : a; };
    for (;;) {
        if (i == m) return RecvPoll{Kind::Count, m};
        if (processed >= kRecvSegmentBudget) return finish(Kind::Yield);
        if (!c.aggregate && !take_injected(c)) {
            if (fetched >= kRecvFetchBudget)
                return finish(processed > 0 ? Kind::Yield : Kind::WouldBlock);
            env::RecvMeta pm;
            auto got = physical_->udp_try_recv(c.buffer, pm);
            if (!got) {
                if (got.error().kind == IoKind::WouldBlock) return finish(Kind::WouldBlock);
                return fail(got.error());
            }
            if (!aggregate_adds_up(*got, pm, c.buffer.size(), c.segments)) {
                count(Drop::bad_aggregate);
                return fail(IoError::make(IoKind::InvalidData, std::string(kBadAggregate)));
            }
            c.aggregate = ReceiveCursor::Aggregate{pm.source, pm.len, pm.stride, pm.ecn, pm.dst_ip};
            c.verdict = source_verdict(pm);
            c.offset = 0;
            ++fetched;
        }
        const auto& a = *c.aggregate;
        std::size_t end = a.len == 0 ? 0 : std::min(c.offset + a.stride, a.len);
        std::size_t len = end - c.offset;
        if (examined + len > kRecvByteBudget)
            return finish(processed > 0 ? Kind::Yield : Kind::WouldBlock);
        examined += len;
        ByteView seg(c.buffer.data() + c.offset, len);
        if (auto* reason = std::get_if<uint8_t>(&c.verdict)) {
            count(*reason == 0 ? Drop::bad_source : Drop::bad_destination);
        } else if (const SocketAddr& src = std::get<SocketAddr>(c.verdict);
                   !gate_allows(authority_->gate, src)) {
            count(Drop::gate_refused_source);
        } else {
            switch (datagram_kind(seg).kind) {
                case DatagramKind::Quic:
                    if (len > slots[i].size()) {
                        count(Drop::slot_too_small);
                        if (i > 0) return RecvPoll{Kind::Count, i};
                        return fail_with(IoKind::InvalidInput, kSlotTooSmall);
                    }
                    std::copy(seg.begin(), seg.end(), slots[i].begin());
                    meta[i] =
                        env::RecvMeta{present(src), len, len, a.ecn,
                                      a.dst_ip ? std::optional(map_v4(*a.dst_ip)) : std::nullopt};
                    ++i;
                    break;
                case DatagramKind::Relay:
                    if (len > kMaxRelayDatagram) {
                        count(Drop::oversize);
                        break;
                    }
                    {
                        Bytes copy;
                        try {
                            copy.assign(seg.begin(), seg.end());
                        } catch (const std::bad_alloc&) {
                            return fail(IoError::make(IoKind::Other, "out of memory"));
                        }
                        RelayMessage msg{src, std::move(copy), a.dst_ip, a.ecn};
                        auto sent = relay_datagrams_.try_send(std::move(msg));
                        if (sent == SendStatus::Closed) count(Drop::relay_queue_closed);
                        if (sent == SendStatus::Full) count(Drop::relay_queue_full);
                    }
                    break;
                case DatagramKind::Forwarded: {
                    if (len == kForwardedHeader) {
                        count(Drop::forward_empty);
                        break;
                    }
                    std::optional<IoError> error;
                    switch (forwarded_ingress(c, src, len, slots[i], meta[i], error)) {
                        case Ingress::Delivered:
                            ++i;
                            break;
                        case Ingress::Dropped:
                            break;
                        case Ingress::SlotTooSmall:
                            count(Drop::slot_too_small);
                            if (i > 0) return RecvPoll{Kind::Count, i};
                            return fail_with(IoKind::InvalidInput, kSlotTooSmall);
                        case Ingress::LockFailed:
                            return fail(std::move(*error));
                    }
                    break;
                }
                case DatagramKind::Empty:
                    count(Drop::empty_lead);
                    break;
                case DatagramKind::Stray:
                    count(Drop::stray_lead);
                    break;
            }
        }
        c.offset = end;
        if (c.offset >= a.len) c.aggregate.reset();
        ++processed;
    }
}

void VelmoraSocket::inject_forwarded_datagram(const SocketAddr& source, ByteView datagram) {
    if (datagram.size() < kForwardedHeader || datagram[0] != kForwardedLead) {
        count(Drop::stray_lead);
        return;
    }
    if (source.is_v4() != is_v4() || (!is_v4() && is_v4_mapped(source))) {
        count(Drop::bad_source);
        return;
    }
    {
        std::lock_guard lock(injected_mu_);
        if (injected_.size() >= kInjectedQueue) {
            count(Drop::relay_queue_full);
            return;
        }
        injected_.push_back(Injected{source, Bytes(datagram.begin(), datagram.end())});
    }
    (void)injected_wake_.first.try_send('w');
}

asio::awaitable<void> VelmoraSocket::wait_injected() {
    (void)co_await injected_wake_.second.async_wait_ready(asio::use_awaitable);
    (void)injected_wake_.second.try_receive();
}

asio::awaitable<void> VelmoraSocket::async_wait_readable() {
    {
        std::lock_guard lock(injected_mu_);
        if (!injected_.empty()) co_return;
    }
    using namespace asio::experimental::awaitable_operators;
    (void)co_await (physical_->udp_readable() || wait_injected());
}

}  // namespace velmora::net::socket
