#pragma once
// A cell written once and read from any thread: empty until the set-up step fills it; a
// second write leaves the first value in place.
#include <memory>
#include <mutex>

namespace velmora::app {

template <typename T>
class OnceCell {
public:
    // True when this call filled the cell.
    bool set(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        if (value_) return false;
        value_ = std::move(value);
        return true;
    }
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};

}  // namespace velmora::app
