/*
 * Counts the bytes held for incoming lines and decides which readers must wait. Charges add to and
 * subtract from one atomic total; taking never fails, so the total can pass the limit, and only
 * admit() holds readers back. A reader that has to wait leaves a callback and raises a flag, and
 * the next charge given back clears that flag and posts relieve() to the loop, which resumes the
 * waiters or lets one of them overdraw.
 */
#include "TarnwellCore/IPC/LineBudget.h"

#include <algorithm>
#include <utility>

#include "TarnwellCore/Support/IOLoop.h"

namespace tarnwell {

LineBudget::Charge::Charge(std::shared_ptr<LineBudget> budget, std::int64_t bytes)
    : budget_(std::move(budget)), bytes_(budget_ ? bytes : 0) {
    if (budget_) budget_->take(bytes_);
}

// The source is left with no budget and zero bytes, so its destructor gives nothing back twice.
LineBudget::Charge::Charge(Charge&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}

LineBudget::Charge& LineBudget::Charge::operator=(Charge&& other) noexcept {
    if (this != &other) {
        reset();
        budget_ = std::move(other.budget_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

LineBudget::Charge::~Charge() {
    reset();
}

LineBudget::Charge LineBudget::Charge::split(std::int64_t bytes) {
    Charge part;
    if (!budget_) return part;
    // The total held does not change, as bytes only move between charges: splitting 30 from 100
    // leaves 70, and asking for 200 moves just the 100 there are.
    bytes = std::min(bytes, bytes_);
    part.budget_ = budget_;
    part.bytes_ = bytes;
    bytes_ -= bytes;
    return part;
}

void LineBudget::Charge::grow(const std::shared_ptr<LineBudget>& budget, std::int64_t bytes) {
    if (!budget) return;
    if (!budget_) budget_ = budget;
    budget_->take(bytes);
    bytes_ += bytes;
}

void LineBudget::Charge::reset() {
    // The budget pointer is dropped last, since giveBack() needs the budget alive and this may be
    // its last owner.
    if (budget_ && bytes_ != 0) budget_->giveBack(bytes_);
    bytes_ = 0;
    budget_.reset();
}

LineBudget::LineBudget(std::int64_t limit, IOLoop& loop) : limit_(limit), loop_(&loop) {}

void LineBudget::take(std::int64_t bytes) {
    const std::int64_t now = held_.fetch_add(bytes) + bytes;
    std::int64_t peak = peak_.load();
    // A failed exchange reloads the peak, so the loop ends once this total is stored or another
    // thread has stored one at least as high.
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
}

void LineBudget::giveBack(std::int64_t bytes) {
    held_.fetch_sub(bytes);
    // Clearing the flag in the same step lets one thread post for many that give back at once.
    if (!waiting_.exchange(false)) return;
    std::lock_guard lock(loopMutex_);
    if (loop_ != nullptr) loop_->post([self = shared_from_this()] { self->relieve(); });
}

void LineBudget::detach() {
    std::lock_guard lock(loopMutex_);
    loop_ = nullptr;
}

bool LineBudget::admit(const void* reader, bool hasUnfinishedLine, std::function<void()> resume) {
    if (held_.load() < limit_ || overdraft_ == reader) return true;
    waiters_.push_back({reader, hasUnfinishedLine, std::move(resume)});
    waiting_.store(true);
    // Memory given back between the check and the flag would have found no one waiting.
    if (held_.load() < limit_) {
        // This may run the new waiter's own callback before admit() returns false, so the caller
        // must be ready for that.
        relieve();
        return false;
    }
    grantIfStuck();
    return false;
}

void LineBudget::readerSettled(const void* reader) {
    if (overdraft_ == reader) overdraft_ = nullptr;
    std::erase_if(waiters_, [&](const Waiter& waiter) { return waiter.reader == reader; });
    if (held_.load() >= limit_) grantIfStuck();
}

void LineBudget::relieve() {
    if (held_.load() >= limit_) {
        // The flag was cleared by the post that led here; unless it is raised again, later returns
        // of memory would wake no one.
        if (!waiters_.empty()) waiting_.store(true);
        grantIfStuck();
        return;
    }
    // The list is emptied first because a callback may call admit() and add to it.
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& waiter : waiters) waiter.resume();
}

// Every byte held belongs to unfinished lines: no request will give anything back, so the oldest waiter
// with an unfinished line reads on until it is complete.
void LineBudget::grantIfStuck() {
    // With 120 held and 80 unfinished, the other 40 can still come back, so no one overdraws; with
    // 120 and 120, one reader must.
    if (overdraft_ != nullptr || held_.load() > unfinished_) return;
    auto found = std::find_if(waiters_.begin(), waiters_.end(),
                              [](const Waiter& waiter) { return waiter.hasUnfinishedLine; });
    if (found == waiters_.end()) return;
    overdraft_ = found->reader;
    // The callback is moved out before its entry is erased, and runs last because it may re-enter
    // the budget.
    auto resume = std::move(found->resume);
    waiters_.erase(found);
    resume();
}

}  // namespace tarnwell
