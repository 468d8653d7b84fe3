#include "core/net/frames/link_read.h"

#include <asio/experimental/awaitable_operators.hpp>

namespace velmora::net::frames {

namespace {

template <class T>
asio::awaitable<LinkReadOutcome> read_one(std::shared_ptr<RecvHalf> recv) {
    auto r = co_await read_frame<T>(std::move(recv));
    if (!r) co_return LinkEnd{};
    if (auto* v = std::get_if<T>(&*r)) co_return StreamFrame{std::move(*v)};
    co_return LinkEnd{};
}

asio::awaitable<LinkReadOutcome> read_release(std::shared_ptr<LinkReadState> st) {
    if (!st->verify_release || !st->env) co_return LinkEnd{};
    auto timed = co_await env::env_timeout(st->env, kReleaseDeadline,
                                           frame_stream_read(st->recv, kReleaseMax + 1));
    if (!timed) co_return LinkEnd{};  // the deadline passed
    auto& bytes = *timed;
    if (!bytes || bytes->size() > kReleaseMax) co_return LinkEnd{};  // Read or TooLarge
    auto release = st->verify_release(std::move(*bytes));
    if (!release) co_return LinkEnd{};  // Decode, or a record that does not verify
    co_return StreamFrame{ReleaseFrame{std::move(*release)}};
}

asio::awaitable<LinkReadOutcome> read_by_kind(std::shared_ptr<LinkReadState> st) {
    using wire::StreamKind;
    switch (st->kind) {
        case StreamKind::Group:
            co_return co_await read_one<wire::GroupEnvelope>(st->recv);
        case StreamKind::Dm:
            co_return co_await read_one<wire::DmFrame>(st->recv);
        case StreamKind::Invite:
            co_return co_await read_one<wire::InviteFrame>(st->recv);
        case StreamKind::Bulk:
            co_return co_await read_one<wire::BulkFrame>(st->recv);
        case StreamKind::Smoke:
            co_return co_await read_one<wire::SmokeFrame>(st->recv);
        case StreamKind::Release:
            co_return co_await read_release(st);
        case StreamKind::Forward:
        case StreamKind::Port:
        case StreamKind::Tunnel:
        case StreamKind::Screen:
            co_return LinkEnd{};
    }
    co_return LinkEnd{};
}

}  // namespace

asio::awaitable<LinkReadOutcome> link_read_step(std::shared_ptr<LinkReadState> st) {
    using namespace asio::experimental::awaitable_operators;
    if (!st->stop->fired()) {
        auto r = co_await (st->stop->wait() || read_by_kind(st));
        if (r.index() == 1 && !st->stop->fired()) co_return std::move(std::get<1>(r));
    }
    st->recv->stop(0);
    co_return LinkStopped{};
}

asio::awaitable<LinkReadOutcome> run_link_stream(std::shared_ptr<LinkReadState> st,
                                                 FrameSink deliver) {
    for (;;) {
        LinkReadOutcome out = co_await link_read_step(st);
        if (auto* f = std::get_if<StreamFrame>(&out)) {
            deliver(std::make_unique<StreamFrame>(std::move(*f)));
            continue;
        }
        co_return out;
    }
}

}  // namespace velmora::net::frames
