#include "base/channel.h"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

struct Request {
    int n = 0;
    ReplySender<int> reply;
};

// Records each completion so that tests can tell when (and whether) it ran.
template <class R>
struct Seen {
    std::shared_ptr<std::vector<R>> got = std::make_shared<std::vector<R>>();
    auto handler(asio::io_context& io) {
        return asio::bind_executor(io, [g = got](R r) { g->push_back(std::move(r)); });
    }
};

// Waits on a plain thread: the completion runs on the system executor and fills a promise.
template <class R, class Start>
R block_on(Start start) {
    std::promise<R> p;
    auto f = p.get_future();
    start([&p](R r) { p.set_value(std::move(r)); });
    return f.get();
}

TEST(Channel, ManyThreadsEveryCallAnswered) {
    constexpr int threads = 8, calls = 2000;
    asio::io_context io;
    auto [tx, rx] = make_channel<Request>(16);
    int served = 0;
    asio::co_spawn(
        io,
        [rx = std::move(rx), &served]() mutable -> asio::awaitable<void> {
            for (;;) {
                auto r = co_await rx.async_receive(asio::use_awaitable);
                if (!r) co_return;
                ++served;
                r->reply.send(r->n * 2);
            }
        },
        asio::detached);
    std::thread loop([&io] { io.run(); });

    std::vector<std::thread> callers;
    std::vector<int> answered(threads, 0);
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([t, sender = tx, &answered]() mutable {
            for (int i = 0; i < calls; ++i) {
                auto [reply, wait] = make_reply<int>();
                int n = t * calls + i;
                Request req{n, std::move(reply)};
                auto sent = block_on<std::expected<void, ChannelError>>(
                    [&](auto h) { sender.async_send(std::move(req), std::move(h)); });
                if (!sent) continue;
                auto answer =
                    block_on<std::optional<int>>([&](auto h) { wait.async_wait(std::move(h)); });
                if (answer == 2 * n) ++answered[t];
            }
        });
    }
    for (auto& c : callers) c.join();
    { auto last = std::move(tx); }
    loop.join();
    EXPECT_EQ(served, threads * calls);
    for (int t = 0; t < threads; ++t) EXPECT_EQ(answered[t], calls) << "thread " << t;
}

TEST(Channel, SendBeyondCapacityWaitsThenEntersInOrder) {
    asio::io_context io;
    auto [tx, rx] = make_channel<std::unique_ptr<int>>(2);
    EXPECT_EQ(tx.try_send(std::make_unique<int>(1)), SendStatus::Sent);
    EXPECT_EQ(tx.try_send(std::make_unique<int>(2)), SendStatus::Sent);
    auto third = std::make_unique<int>(3);
    EXPECT_EQ(tx.try_send(std::move(third)), SendStatus::Full);
    ASSERT_TRUE(third) << "a refused item stays with the caller";

    Seen<std::expected<void, ChannelError>> s3, s4;
    tx.async_send(std::move(third), s3.handler(io));
    tx.async_send(std::make_unique<int>(4), s4.handler(io));
    // Room is not jumped by a later try_send while senders wait.
    EXPECT_EQ(tx.try_send(std::make_unique<int>(5)), SendStatus::Full);
    io.poll();
    io.restart();
    EXPECT_TRUE(s3.got->empty());
    EXPECT_TRUE(s4.got->empty());

    EXPECT_EQ(**rx.try_receive(), 1);
    io.poll();
    io.restart();
    ASSERT_EQ(s3.got->size(), 1u);
    EXPECT_TRUE(s3.got->front().has_value());
    EXPECT_TRUE(s4.got->empty());

    std::vector<int> order;
    for (auto r = rx.try_receive(); r; r = rx.try_receive()) order.push_back(**r);
    EXPECT_EQ(order, (std::vector<int>{2, 3, 4}));
    io.poll();
    EXPECT_EQ(s4.got->size(), 1u);
    EXPECT_EQ(rx.try_receive().error(), ChannelError::Empty);
}

TEST(Channel, ReceiverReleaseDropsQueuedSlotsAndClosesWaitingSenders) {
    asio::io_context io;
    auto [tx, rx] = make_channel<Request>(1);
    auto [reply_a, wait_a] = make_reply<int>();
    auto [reply_b, wait_b] = make_reply<int>();
    Request a{1, std::move(reply_a)};
    ASSERT_EQ(tx.try_send(std::move(a)), SendStatus::Sent);
    Seen<std::expected<void, ChannelError>> sent_b;
    Request b{2, std::move(reply_b)};
    tx.async_send(std::move(b), sent_b.handler(io));
    Seen<std::optional<int>> ans_a, ans_b;
    wait_a.async_wait(ans_a.handler(io));
    wait_b.async_wait(ans_b.handler(io));

    { auto gone = std::move(rx); }
    io.poll();
    ASSERT_EQ(sent_b.got->size(), 1u);
    EXPECT_EQ(sent_b.got->front().error(), ChannelError::Closed);
    ASSERT_EQ(ans_a.got->size(), 1u);
    EXPECT_EQ(ans_a.got->front(), std::nullopt);
    ASSERT_EQ(ans_b.got->size(), 1u);
    EXPECT_EQ(ans_b.got->front(), std::nullopt);

    auto [reply_c, wait_c] = make_reply<int>();
    Request c{3, std::move(reply_c)};
    EXPECT_EQ(tx.try_send(std::move(c)), SendStatus::Closed);
}

TEST(ReplySlot, AnsweredOrUnanswered) {
    struct Case {
        const char* name;
        bool answer;
        std::optional<std::string> want;
    };
    for (const auto& c :
         {Case{"answered", true, "yes"}, Case{"released unanswered", false, std::nullopt}}) {
        asio::io_context io;
        auto [reply, wait] = make_reply<std::string>();
        Seen<std::optional<std::string>> got;
        wait.async_wait(got.handler(io));
        if (c.answer) {
            EXPECT_TRUE(reply.send("yes"));
            EXPECT_FALSE(reply.send("again")) << "a slot answers once";
        } else {
            auto gone = std::move(reply);
        }
        EXPECT_TRUE(got.got->empty()) << c.name << ": completions are posted, never inline";
        io.poll();
        ASSERT_EQ(got.got->size(), 1u) << c.name;
        EXPECT_EQ(got.got->front(), c.want) << c.name;
    }
}

TEST(Channel, PendingReceiveKeepsExecutorAlive) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>(4);
    Seen<std::expected<int, ChannelError>> got;
    rx.async_receive(got.handler(io));
    io.poll();
    EXPECT_FALSE(io.stopped());
    EXPECT_EQ(tx.try_send(7), SendStatus::Sent);
    EXPECT_TRUE(got.got->empty());
    io.run();  // returns only because the receive completed and released its work
    ASSERT_EQ(got.got->size(), 1u);
    EXPECT_EQ(got.got->front(), 7);
}

TEST(Channel, LastSenderReleaseDrainsThenEnds) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>(4);
    auto copy = tx;
    EXPECT_EQ(tx.try_send(1), SendStatus::Sent);
    EXPECT_EQ(copy.try_send(2), SendStatus::Sent);
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_receive(), 1);
    { auto gone = std::move(copy); }
    EXPECT_EQ(rx.try_receive(), 2);
    EXPECT_EQ(rx.try_receive().error(), ChannelError::Closed);

    auto [tx2, rx2] = make_channel<int>(4);
    Seen<std::expected<int, ChannelError>> pending;
    rx2.async_receive(pending.handler(io));
    { auto gone = std::move(tx2); }
    io.poll();
    ASSERT_EQ(pending.got->size(), 1u);
    EXPECT_EQ(pending.got->front().error(), ChannelError::Closed);
}

TEST(Channel, CancellationLeavesNoItemBehind) {
    asio::io_context io;
    auto [tx, rx] = make_channel<int>(1);
    asio::cancellation_signal cancel_receive, cancel_send;
    Seen<std::expected<int, ChannelError>> received;
    rx.async_receive(asio::bind_cancellation_slot(cancel_receive.slot(), received.handler(io)));
    cancel_receive.emit(asio::cancellation_type::terminal);
    io.poll();
    io.restart();
    ASSERT_EQ(received.got->size(), 1u);
    EXPECT_EQ(received.got->front().error(), ChannelError::Cancelled);

    EXPECT_EQ(tx.try_send(1), SendStatus::Sent);  // goes to the queue, not to the cancelled wait
    Seen<std::expected<void, ChannelError>> sent;
    tx.async_send(2, asio::bind_cancellation_slot(cancel_send.slot(), sent.handler(io)));
    cancel_send.emit(asio::cancellation_type::terminal);
    io.poll();
    ASSERT_EQ(sent.got->size(), 1u);
    EXPECT_EQ(sent.got->front().error(), ChannelError::Cancelled);
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_EQ(rx.try_receive().error(), ChannelError::Empty);
}

TEST(Channel, FairLoopOverTwoSourcesWithReadinessWaits) {
    asio::io_context io;
    auto [tx_a, rx_a] = make_channel<int>(8);
    auto [tx_b, rx_b] = make_channel<int>(8);
    std::vector<int> taken;
    bool done = false;
    asio::co_spawn(
        io,
        [&, ra = std::move(rx_a), rb = std::move(rx_b)]() mutable -> asio::awaitable<void> {
            bool a_open = true, b_open = true;
            while (a_open || b_open) {
                // Wait on whichever source is still open, then take exactly one item per source.
                if (a_open) {
                    auto w = co_await ra.async_wait_ready(asio::use_awaitable);
                    EXPECT_TRUE(w);
                    auto r = ra.try_receive();
                    if (r)
                        taken.push_back(*r);
                    else
                        a_open = false;
                }
                if (b_open) {
                    auto w = co_await rb.async_wait_ready(asio::use_awaitable);
                    EXPECT_TRUE(w);
                    auto r = rb.try_receive();
                    if (r)
                        taken.push_back(*r);
                    else
                        b_open = false;
                }
            }
            done = true;
        },
        asio::detached);
    io.poll();
    io.restart();
    for (int i : {1, 3}) EXPECT_EQ(tx_a.try_send(std::move(i)), SendStatus::Sent);
    for (int i : {2, 4}) EXPECT_EQ(tx_b.try_send(std::move(i)), SendStatus::Sent);
    { auto gone = std::move(tx_a); }
    { auto gone = std::move(tx_b); }
    io.run();
    EXPECT_TRUE(done);
    EXPECT_EQ(taken, (std::vector<int>{1, 2, 3, 4}));
}

TEST(Channel, AwaitedReceiveOnEndedChannelDoesNotThrow) {
    asio::io_context io;
    auto [tx, rx] = make_channel<std::string>(1);
    { auto gone = std::move(tx); }
    std::optional<ChannelError> err;
    asio::co_spawn(
        io,
        [&, r = std::move(rx)]() mutable -> asio::awaitable<void> {
            auto got = co_await r.async_receive(asio::use_awaitable);
            if (!got) err = got.error();
        },
        asio::detached);
    io.run();
    EXPECT_EQ(err, ChannelError::Closed);
}

}  // namespace
}  // namespace velmora
