#pragma once
// A queue between threads (not the page's message channel): multi-producer, single-consumer,
// with an explicit capacity. Capacity 0 is a hand-over: a send waits until the receiver
// takes the value. A receive on a closed, empty queue is an error value, not an exception.

#include "framework/base/error.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace fw {

inline constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

inline Error closed_channel_error() { return Error{"receiving on a closed channel"}; }

namespace detail {

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

template<typename T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap) {}

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_alive = true;
    std::size_t taken = 0;  // values taken so far, for hand-over sends
    std::atomic<std::size_t> version{0};  // bumped, under the lock, on every change

    // Under the lock, after every change, before the notification.
    void bump() { version.fetch_add(1, std::memory_order_release); }

    // Waits until `ready`, first watching for a change without sleeping for a few tens of
    // microseconds: between two busy threads (a reader and the task that drains it) a
    // sleep and a wake-up in the kernel would cost more than the value passed on.
    template<typename Ready>
    void wait(std::unique_lock<std::mutex>& lock, Ready ready)
    {
        if (ready()) return;
        std::size_t const seen = version.load(std::memory_order_relaxed);
        lock.unlock();
        auto const start = std::chrono::steady_clock::now();
        for (;;) {
            if (version.load(std::memory_order_acquire) != seen) break;
            auto const waited = std::chrono::steady_clock::now() - start;
            if (waited >= std::chrono::microseconds(50)) break;
            // Yielding is a system call: only once the other side is slow to answer.
            if (waited >= std::chrono::microseconds(5)) std::this_thread::yield();
            else cpu_relax();
        }
        lock.lock();
        changed.wait(lock, ready);
    }
};

}  // namespace detail

template<typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    Sender(Sender const& other) : m_state(other.m_state)
    {
        if (m_state) {
            std::lock_guard lock(m_state->mutex);
            ++m_state->senders;
        }
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender other) noexcept
    {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender() { close(); }

    // Waits for room. False when the receiver is gone; the value is dropped then.
    // Any thread.
    bool send(T value)
    {
        if (!m_state) return false;
        std::unique_lock lock(m_state->mutex);
        auto& s = *m_state;
        std::size_t const room = s.capacity == 0 ? 1 : s.capacity;
        s.wait(lock, [&] { return !s.receiver_alive || s.queue.size() < room; });
        if (!s.receiver_alive) return false;
        s.queue.push_back(std::move(value));
        std::size_t const ticket = s.taken + s.queue.size();
        s.bump();
        s.changed.notify_all();
        if (s.capacity == 0) s.wait(lock, [&] { return !s.receiver_alive || s.taken >= ticket; });
        return true;
    }

    void close()
    {
        if (!m_state) return;
        {
            std::lock_guard lock(m_state->mutex);
            --m_state->senders;
            m_state->bump();
        }
        m_state->changed.notify_all();
        m_state.reset();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template<typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(Receiver const&) = delete;
    ~Receiver()
    {
        if (!m_state) return;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->receiver_alive = false;
            m_state->queue.clear();
            m_state->bump();
        }
        m_state->changed.notify_all();
    }

    // Waits for the next value; the closed-channel error once every sender is gone
    // and nothing is left. Any thread.
    Result<T> recv()
    {
        std::unique_lock lock(m_state->mutex);
        auto& s = *m_state;
        s.wait(lock, [&] { return !s.queue.empty() || s.senders == 0; });
        if (s.queue.empty()) return std::unexpected(closed_channel_error());
        return take(s);
    }

    // Nothing when no value is waiting (the channel may still be open).
    std::optional<T> try_recv()
    {
        std::lock_guard lock(m_state->mutex);
        auto& s = *m_state;
        if (s.queue.empty()) return std::nullopt;
        return take(s);
    }

private:
    // The front value, with the room it frees announced to the senders. Lock held.
    static T take(detail::ChannelState<T>& s)
    {
        T value = std::move(s.queue.front());
        s.queue.pop_front();
        ++s.taken;
        s.bump();
        s.changed.notify_all();
        return value;
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template<typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity)
{
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace fw
