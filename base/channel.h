// The bounded channel and the one-shot reply slot that every task of the system talks through.
//
// A channel has copyable, counted senders and one move-only receiver. When the last sender is
// released the receiver drains what is queued and then sees the end; when the receiver is
// released the channel closes: queued and waiting items are released (outside the lock, so a
// reply slot inside an item answers its waiter as dropped) and waiting senders complete as
// closed. Every completion is posted to the handler's executor, never run inline, and a pending
// operation keeps that executor's work count up. Completions carry their outcome as a value, so
// `co_await rx.async_receive(asio::use_awaitable)` never throws.
//
// A loop over several sources waits with `async_wait_ready` on each and then takes with
// `try_receive`; racing two value-taking receives would lose the loser's item.
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/system_executor.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

enum class SendStatus : uint8_t { Sent, Full, Closed };
enum class ChannelError : uint8_t { Empty, Closed, Cancelled };

std::string_view to_text(SendStatus s);
std::string_view to_text(ChannelError e);

// Capacity 0 is a programming error.
[[noreturn]] void channel_capacity_zero();

namespace channel_detail {

template <class R>
struct Waiter {
    uint64_t id = 0;
    virtual ~Waiter() = default;
    // Posts the handler with `r` to the handler's executor.
    virtual void complete(R r) = 0;
};

struct Identity {
    template <class R>
    R operator()(R&& r) const {
        return std::forward<R>(r);
    }
};

template <class R, class Handler, class Convert>
class WaiterImpl final : public Waiter<R> {
    using Ex = asio::associated_executor_t<Handler, asio::system_executor>;
    using WorkEx = std::decay_t<decltype(asio::prefer(std::declval<Ex>(),
                                                      asio::execution::outstanding_work.tracked))>;

  public:
    explicit WaiterImpl(Handler h)
        : handler_(std::move(h)),
          work_(asio::prefer(asio::get_associated_executor(handler_, asio::system_executor()),
                             asio::execution::outstanding_work.tracked)) {}

    void complete(R r) override {
        auto slot = asio::get_associated_cancellation_slot(handler_);
        asio::post(work_, [h = std::move(handler_), r = std::move(r), slot]() mutable {
            if (slot.is_connected()) slot.clear();
            std::move(h)(Convert{}(std::move(r)));
        });
    }

  private:
    Handler handler_;
    WorkEx work_;
};

using Done = std::expected<void, ChannelError>;

template <class T>
class State : public std::enable_shared_from_this<State<T>> {
  public:
    using Received = std::expected<T, ChannelError>;
    using Actions = std::vector<std::move_only_function<void()>>;

    explicit State(std::size_t capacity) : capacity_(capacity) {}

    void add_sender() {
        std::lock_guard lock(mu_);
        ++senders_;
    }

    void release_sender() {
        std::vector<std::unique_ptr<Waiter<Received>>> receivers;
        std::vector<std::unique_ptr<Waiter<Done>>> ready;
        {
            std::lock_guard lock(mu_);
            if (--senders_ != 0 || !ended_locked()) return;
            receivers.assign(std::make_move_iterator(receive_waiters_.begin()),
                             std::make_move_iterator(receive_waiters_.end()));
            receive_waiters_.clear();
            ready.swap(ready_waiters_);
        }
        for (auto& w : receivers) w->complete(std::unexpected(ChannelError::Closed));
        for (auto& w : ready) w->complete(Done{});
    }

    // The receiver's release.
    void close() {
        std::deque<T> queued;
        std::deque<PendingSend> sending;
        std::deque<std::unique_ptr<Waiter<Received>>> receivers;
        std::vector<std::unique_ptr<Waiter<Done>>> ready;
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            queued.swap(queue_);
            sending.swap(send_waiters_);
            receivers.swap(receive_waiters_);
            ready.swap(ready_waiters_);
        }
        queued.clear();
        for (auto& s : sending) {
            { [[maybe_unused]] T released = std::move(s.item); }
            s.waiter->complete(std::unexpected(ChannelError::Closed));
        }
        for (auto& w : receivers) w->complete(std::unexpected(ChannelError::Closed));
        for (auto& w : ready) w->complete(std::unexpected(ChannelError::Closed));
    }

    SendStatus try_send(T&& item) {
        Actions after;
        {
            std::lock_guard lock(mu_);
            if (closed_) return SendStatus::Closed;
            if (!send_waiters_.empty() || queue_.size() >= capacity_) return SendStatus::Full;
            enter_locked(std::move(item), after);
        }
        for (auto& a : after) a();
        return SendStatus::Sent;
    }

    template <class Handler>
    void start_send(T item, Handler handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto waiter = std::make_unique<WaiterImpl<Done, Handler, Identity>>(std::move(handler));
        Actions after;
        {
            std::unique_lock lock(mu_);
            if (closed_) {
                lock.unlock();
                { [[maybe_unused]] T released = std::move(item); }
                waiter->complete(std::unexpected(ChannelError::Closed));
                return;
            }
            if (send_waiters_.empty() && queue_.size() < capacity_) {
                enter_locked(std::move(item), after);
                after.push_back([w = std::move(waiter)] { w->complete(Done{}); });
            } else {
                waiter->id = next_id_++;
                if (slot.is_connected())
                    slot.template emplace<Cancel>(this->weak_from_this(), waiter->id);
                send_waiters_.push_back(PendingSend{std::move(item), std::move(waiter)});
            }
        }
        for (auto& a : after) a();
    }

    Received try_receive() {
        Actions after;
        Received out = std::unexpected(ChannelError::Empty);
        {
            std::lock_guard lock(mu_);
            if (!queue_.empty()) {
                out = take_locked(after);
            } else if (ended_locked()) {
                out = std::unexpected(ChannelError::Closed);
            }
        }
        for (auto& a : after) a();
        return out;
    }

    template <class Convert, class Handler>
    void start_receive(Handler handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_ptr<Waiter<Received>> waiter =
            std::make_unique<WaiterImpl<Received, Handler, Convert>>(std::move(handler));
        Actions after;
        std::optional<Received> now;
        {
            std::lock_guard lock(mu_);
            if (receive_waiters_.empty() && !queue_.empty()) {
                now = take_locked(after);
            } else if (ended_locked()) {
                now = std::unexpected(ChannelError::Closed);
            } else {
                waiter->id = next_id_++;
                if (slot.is_connected())
                    slot.template emplace<Cancel>(this->weak_from_this(), waiter->id);
                receive_waiters_.push_back(std::move(waiter));
            }
        }
        for (auto& a : after) a();
        if (now) waiter->complete(std::move(*now));
    }

    template <class Handler>
    void start_wait_ready(Handler handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_ptr<Waiter<Done>> waiter =
            std::make_unique<WaiterImpl<Done, Handler, Identity>>(std::move(handler));
        std::optional<Done> now;
        {
            std::lock_guard lock(mu_);
            if (closed_) {
                now = std::unexpected(ChannelError::Closed);
            } else if (!queue_.empty() || ended_locked()) {
                now = Done{};
            } else {
                waiter->id = next_id_++;
                if (slot.is_connected())
                    slot.template emplace<Cancel>(this->weak_from_this(), waiter->id);
                ready_waiters_.push_back(std::move(waiter));
            }
        }
        if (now) waiter->complete(std::move(*now));
    }

  private:
    struct PendingSend {
        T item;
        std::unique_ptr<Waiter<Done>> waiter;
    };

    // Cancels the waiting operation `id` if it is still waiting.
    struct Cancel {
        std::weak_ptr<State> state;
        uint64_t id;
        void operator()(asio::cancellation_type type) const {
            if (type == asio::cancellation_type::none) return;
            if (auto s = state.lock()) s->cancel(id);
        }
    };

    void cancel(uint64_t id) {
        std::optional<PendingSend> send;
        std::unique_ptr<Waiter<Received>> receive;
        std::unique_ptr<Waiter<Done>> ready;
        {
            std::lock_guard lock(mu_);
            for (auto it = send_waiters_.begin(); it != send_waiters_.end(); ++it) {
                if (it->waiter->id == id) {
                    send.emplace(std::move(*it));
                    send_waiters_.erase(it);
                    break;
                }
            }
            for (auto it = receive_waiters_.begin(); it != receive_waiters_.end(); ++it) {
                if ((*it)->id == id) {
                    receive = std::move(*it);
                    receive_waiters_.erase(it);
                    break;
                }
            }
            for (auto it = ready_waiters_.begin(); it != ready_waiters_.end(); ++it) {
                if ((*it)->id == id) {
                    ready = std::move(*it);
                    ready_waiters_.erase(it);
                    break;
                }
            }
        }
        if (send) {
            { [[maybe_unused]] T released = std::move(send->item); }
            send->waiter->complete(std::unexpected(ChannelError::Cancelled));
        }
        if (receive) receive->complete(std::unexpected(ChannelError::Cancelled));
        if (ready) ready->complete(std::unexpected(ChannelError::Cancelled));
    }

    bool ended_locked() const {
        return closed_ || (senders_ == 0 && queue_.empty() && send_waiters_.empty());
    }

    // An item enters: straight to a waiting receive, else into the queue; readiness waiters
    // learn of it either way.
    void enter_locked(T&& item, Actions& after) {
        if (!receive_waiters_.empty()) {
            auto w = std::move(receive_waiters_.front());
            receive_waiters_.pop_front();
            after.push_back([w = std::move(w), v = std::move(item)]() mutable {
                w->complete(Received(std::move(v)));
            });
        } else {
            queue_.push_back(std::move(item));
        }
        for (auto& r : ready_waiters_) {
            after.push_back([w = std::move(r)] { w->complete(Done{}); });
        }
        ready_waiters_.clear();
    }

    // Takes the oldest item; the first waiting sender moves into the room it leaves.
    Received take_locked(Actions& after) {
        Received out(std::move(queue_.front()));
        queue_.pop_front();
        if (!send_waiters_.empty()) {
            PendingSend s = std::move(send_waiters_.front());
            send_waiters_.pop_front();
            queue_.push_back(std::move(s.item));
            after.push_back([w = std::move(s.waiter)] { w->complete(Done{}); });
        }
        return out;
    }

    std::mutex mu_;
    std::size_t capacity_;
    std::deque<T> queue_;
    std::deque<PendingSend> send_waiters_;
    std::deque<std::unique_ptr<Waiter<Received>>> receive_waiters_;
    std::vector<std::unique_ptr<Waiter<Done>>> ready_waiters_;
    std::size_t senders_ = 1;
    bool closed_ = false;
    uint64_t next_id_ = 1;
};

}  // namespace channel_detail

template <class T>
class Receiver;

// A counted sending end; copies share the channel, and the last one's release ends it.
template <class T>
class Sender {
  public:
    Sender(const Sender& o) : state_(o.state_) {
        if (state_) state_->add_sender();
    }
    Sender& operator=(const Sender& o) {
        if (this != &o) *this = Sender(o);
        return *this;
    }
    Sender(Sender&& o) noexcept = default;
    Sender& operator=(Sender&& o) noexcept {
        if (this != &o) {
            release();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Moves the item out of `item` only when the answer is Sent. A channel with waiting senders
    // answers Full, so that waiting senders keep their order.
    SendStatus try_send(T&& item) {
        return state_ ? state_->try_send(std::move(item)) : SendStatus::Closed;
    }

    // Completes with success once the item is in the channel, or with Closed (the item is then
    // released) or Cancelled. Signature: void(std::expected<void, ChannelError>).
    template <class Token>
    auto async_send(T item, Token&& token) {
        return asio::async_initiate<Token, void(channel_detail::Done)>(
            [](auto handler, std::shared_ptr<channel_detail::State<T>> st, T it) {
                if (!st) st = closed_state();
                st->start_send(std::move(it), std::move(handler));
            },
            token, state_, std::move(item));
    }

  private:
    friend class Receiver<T>;
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);

    explicit Sender(std::shared_ptr<channel_detail::State<T>> s) : state_(std::move(s)) {}

    static std::shared_ptr<channel_detail::State<T>> closed_state() {
        auto s = std::make_shared<channel_detail::State<T>>(1);
        s->close();
        return s;
    }

    void release() {
        if (state_) std::exchange(state_, nullptr)->release_sender();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

// The receiving end; its release closes the channel.
template <class T>
class Receiver {
  public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            release();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // An item, or Empty, or Closed once the channel has ended and is drained.
    std::expected<T, ChannelError> try_receive() {
        return state_ ? state_->try_receive() : std::unexpected(ChannelError::Closed);
    }

    // Signature: void(std::expected<T, ChannelError>); the error is Closed or Cancelled.
    template <class Token>
    auto async_receive(Token&& token) {
        return async_receive_as<channel_detail::Identity, std::expected<T, ChannelError>>(
            std::forward<Token>(token));
    }

    // Completes when `try_receive` would not answer Empty. Signature:
    // void(std::expected<void, ChannelError>); the error is Cancelled (or Closed after release).
    template <class Token>
    auto async_wait_ready(Token&& token) {
        return asio::async_initiate<Token, void(channel_detail::Done)>(
            [](auto handler, std::shared_ptr<channel_detail::State<T>> st) {
                if (!st) st = Sender<T>::closed_state();
                st->start_wait_ready(std::move(handler));
            },
            token, state_);
    }

    // The same receive with its result converted by `Convert` (used by the reply slot).
    template <class Convert, class Result, class Token>
    auto async_receive_as(Token&& token) {
        return asio::async_initiate<Token, void(Result)>(
            [](auto handler, std::shared_ptr<channel_detail::State<T>> st) {
                if (!st) st = Sender<T>::closed_state();
                st->template start_receive<Convert>(std::move(handler));
            },
            token, state_);
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);

    explicit Receiver(std::shared_ptr<channel_detail::State<T>> s) : state_(std::move(s)) {}

    void release() {
        if (state_) std::exchange(state_, nullptr)->close();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

// A channel that holds up to `capacity` items (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    if (capacity == 0) channel_capacity_zero();
    auto s = std::make_shared<channel_detail::State<T>>(capacity);
    return {Sender<T>(s), Receiver<T>(s)};
}

template <class T>
class ReplyReceiver;

// The answering end of a one-shot reply slot; releasing it unanswered tells the waiter so.
template <class T>
class ReplySender {
  public:
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&&) noexcept = default;
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;

    // Answers the slot (once; a second answer is ignored). False when the waiter is gone.
    bool send(T value) {
        if (!tx_) return false;
        bool sent = tx_->try_send(std::move(value)) == SendStatus::Sent;
        tx_.reset();
        return sent;
    }

  private:
    template <class U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> make_reply();
    explicit ReplySender(Sender<T> tx) : tx_(std::move(tx)) {}

    std::optional<Sender<T>> tx_;
};

// The waiting end of a reply slot.
template <class T>
class ReplyReceiver {
  public:
    ReplyReceiver(ReplyReceiver&&) noexcept = default;
    ReplyReceiver& operator=(ReplyReceiver&&) noexcept = default;

    // Signature: void(std::optional<T>): the answer, or nothing when the slot was released
    // unanswered (or the wait was cancelled).
    template <class Token>
    auto async_wait(Token&& token) {
        return rx_.template async_receive_as<ToOptional, std::optional<T>>(
            std::forward<Token>(token));
    }

  private:
    struct ToOptional {
        std::optional<T> operator()(std::expected<T, ChannelError>&& r) const {
            if (r) return std::optional<T>(std::move(*r));
            return std::nullopt;
        }
    };

    template <class U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> make_reply();
    explicit ReplyReceiver(Receiver<T> rx) : rx_(std::move(rx)) {}

    Receiver<T> rx_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply() {
    auto [tx, rx] = make_channel<T>(1);
    return {ReplySender<T>(std::move(tx)), ReplyReceiver<T>(std::move(rx))};
}

}  // namespace velmora
