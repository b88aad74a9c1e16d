#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "TarnwellCore/Model/Watch.h"

namespace tarnwell {

// A watch list as announced on the watch engine's change stream: every subscriber's copy shares one list,
// and a list announced from the engine's stored records is made only when a subscriber first reads it. A
// store of many watches announces its list after every change, and most subscribers only look at some of
// them or none, so neither the engine's writer nor each subscriber copies every watch. Read from any thread.
class WatchList {
  public:
    WatchList() : WatchList(std::vector<Watch>{}) {}
    WatchList(std::vector<Watch> watches) : source_(std::make_shared<Source>()) {
        source_->watches = std::move(watches);
        std::call_once(source_->made, [] {});
    }
    WatchList(std::initializer_list<Watch> watches) : WatchList(std::vector<Watch>(watches)) {}

    // The list `make` returns, made once, on the first read.
    static WatchList deferred(std::function<std::vector<Watch>()> make) {
        WatchList list(nullptr);
        list.source_ = std::make_shared<Source>();
        list.source_->make = std::move(make);
        return list;
    }

    const std::vector<Watch>& get() const {
        Source& source = *source_;
        std::call_once(source.made, [&source] {
            source.watches = source.make();
            source.make = nullptr;
        });
        return source.watches;
    }
    operator const std::vector<Watch>&() const { return get(); }

    using value_type = Watch;
    using const_iterator = std::vector<Watch>::const_iterator;
    using iterator = const_iterator;
    const_iterator begin() const { return get().begin(); }
    const_iterator end() const { return get().end(); }
    std::size_t size() const { return get().size(); }
    bool empty() const { return get().empty(); }
    const Watch& operator[](std::size_t index) const { return get()[index]; }

    friend bool operator==(const WatchList& lhs, const WatchList& rhs) { return lhs.get() == rhs.get(); }
    friend bool operator==(const WatchList& lhs, const std::vector<Watch>& rhs) { return lhs.get() == rhs; }

  private:
    struct Source {
        std::once_flag made;
        std::function<std::vector<Watch>()> make;
        std::vector<Watch> watches;
    };

    explicit WatchList(std::nullptr_t) {}

    std::shared_ptr<Source> source_;
};

}  // namespace tarnwell
