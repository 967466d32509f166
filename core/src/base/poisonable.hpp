#pragma once
// A value behind a mutex that remembers a failure: when a guard is released while an
// exception unwinds through its holder, the value may be half-changed, so every later
// lock reports the poison instead of handing it out.
//
// A value that can be checked and made sound again says so with a noexcept
// `recover_after_failure(T&)` found by argument-dependent lookup, answering true when the
// value is sound. Such a value is checked, still under the lock, when a holder fails, and is
// poisoned only when the check fails: one failed operation then does not end the use of the
// value for the rest of the run. The exception itself passes on to the holder's caller.
#include <atomic>
#include <concepts>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace velmora {

struct Poisoned {};

template <typename T>
concept RecoversAfterFailure = requires(T& value) {
    { recover_after_failure(value) } noexcept -> std::same_as<bool>;
};

template <typename T, typename Mutex = std::mutex>
class Poisonable {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        // Runs before `lock_` is let go, so the check sees the value as the failure left it.
        ~Guard() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->held_through_failure();
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        // Marks the value poisoned by hand, for failures that do not unwind.
        void poison() const { owner_->poisoned_.store(true); }

    private:
        friend class Poisonable;
        Guard(Poisonable* owner, std::unique_lock<Mutex> lock)
            : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        Poisonable* owner_;
        std::unique_lock<Mutex> lock_;
        int exceptions_;
    };

    Poisonable() = default;
    explicit Poisonable(T value) : value_(std::move(value)) {}

    // The guard, or Poisoned when an earlier holder failed while holding it.
    std::expected<Guard, Poisoned> lock() {
        std::unique_lock<Mutex> l(mutex_);
        if (poisoned_.load()) return std::unexpected(Poisoned{});
        return Guard(this, std::move(l));
    }

    // As `lock`, but only when nobody holds the value now: none while another holder has it.
    std::expected<std::optional<Guard>, Poisoned> try_lock() {
        std::unique_lock<Mutex> l(mutex_, std::try_to_lock);
        if (!l.owns_lock()) return std::optional<Guard>{};
        if (poisoned_.load()) return std::unexpected(Poisoned{});
        return std::optional<Guard>(Guard(this, std::move(l)));
    }

    bool is_poisoned() const { return poisoned_.load(); }

private:
    void held_through_failure() noexcept {
        if constexpr (RecoversAfterFailure<T>) {
            if (recover_after_failure(value_)) return;
        }
        poisoned_.store(true);
    }

    Mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

// The reader-writer form, for state read far more often than written.
template <typename T>
class PoisonableShared {
public:
    template <typename Lock, typename Ref>
    class Guard {
    public:
        Guard(Guard&& o) noexcept
            : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
        }
        Ref operator*() const { return owner_->value_; }
        auto operator->() const { return &owner_->value_; }

    private:
        friend class PoisonableShared;
        Guard(PoisonableShared* owner, Lock lock)
            : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        PoisonableShared* owner_;
        Lock lock_;
        int exceptions_;
    };
    using ReadGuard = Guard<std::shared_lock<std::shared_mutex>, const T&>;
    using WriteGuard = Guard<std::unique_lock<std::shared_mutex>, T&>;

    PoisonableShared() = default;
    explicit PoisonableShared(T value) : value_(std::move(value)) {}

    std::expected<ReadGuard, Poisoned> read() {
        std::shared_lock l(mutex_);
        if (poisoned_.load()) return std::unexpected(Poisoned{});
        return ReadGuard(this, std::move(l));
    }
    std::expected<WriteGuard, Poisoned> write() {
        std::unique_lock l(mutex_);
        if (poisoned_.load()) return std::unexpected(Poisoned{});
        return WriteGuard(this, std::move(l));
    }
    bool is_poisoned() const { return poisoned_.load(); }

private:
    std::shared_mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace velmora
