#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tarnwell {

// The observers of one observable object, called on the thread that owns it. An observer may add or remove
// observers, itself included, while it runs: one removed during a notification is not called later in that
// notification, and one added during it first hears the next one.
template <class... Args>
class ObserverList {
  public:
    // The same number type as every observable object's `ObserverID`.
    using ID = std::uint64_t;

    ID add(std::function<void(Args...)> observer) {
        const ID id = nextID_++;
        observers_.emplace(id, std::make_shared<std::function<void(Args...)>>(std::move(observer)));
        return id;
    }

    void remove(ID id) { observers_.erase(id); }

    void notify(const Args&... args) {
        // The functions are shared, so one that removes itself stays alive until it returns.
        std::vector<std::pair<ID, std::shared_ptr<std::function<void(Args...)>>>> snapshot(observers_.begin(),
                                                                                           observers_.end());
        for (const auto& [id, observer] : snapshot) {
            if (observers_.contains(id)) (*observer)(args...);
        }
    }

  private:
    std::map<ID, std::shared_ptr<std::function<void(Args...)>>> observers_;
    ID nextID_ = 1;
};

}  // namespace tarnwell
