#pragma once

#include <mutex>
#include <utility>

namespace halyard {

// One value guarded by a mutex: every read and write holds the lock.
template <typename T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : m_value(std::move(value)) {}

    T get() const
    {
        std::lock_guard guard(m_lock);
        return m_value;
    }
    void set(T value)
    {
        std::lock_guard guard(m_lock);
        m_value = std::move(value);
    }
    // Runs f on the value while holding the lock; returns what f returns.
    template <typename F>
    auto with(F&& f)
    {
        std::lock_guard guard(m_lock);
        return std::forward<F>(f)(m_value);
    }

private:
    mutable std::mutex m_lock;
    T m_value{};
};

} // namespace halyard
