/*
 * Keeps one account of unsent bytes per connection and a running total, all under one mutex, so
 * that the total equals the sum of the accounts. Taking bytes may drop the largest accounts to
 * make room, and the bytes of a dropped account leave the total at once. Returning bytes and
 * reporting a close therefore both accept a writer whose account is already gone.
 */
#include "TarnwellCore/IPC/WriteBacklogBudget.h"

#include <algorithm>
#include <vector>

#include "TarnwellCore/IPC/LineConnection.h"

namespace tarnwell {

std::int64_t WriteBacklogBudget::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::int64_t WriteBacklogBudget::peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

bool WriteBacklogBudget::take(const std::shared_ptr<LineConnection>& writer, std::int64_t bytes) {
    std::vector<std::shared_ptr<LineConnection>> ended;
    bool taken = true;
    {
        std::lock_guard lock(mutex_);
        // A closed writer gives back what it holds as it finishes closing; it takes nothing more.
        if (writer->isClosed()) return false;
        // Each pass drops one account or refuses the writer, so the loop ends. With a limit of
        // 100, A holding 60 and B holding 30, a request by B for 20 would make 110: A's 60 beats
        // B's 50, A is dropped, and 30 + 20 fits.
        while (held_ + bytes > limit_) {
            // The writer counts with the bytes it asks for, and goes first among equals.
            auto own = accounts_.find(writer.get());
            const LineConnection* largest = writer.get();
            std::int64_t largestBytes = bytes + (own != accounts_.end() ? own->second.bytes : 0);
            for (const auto& [key, account] : accounts_) {
                if (account.bytes > largestBytes) {
                    largest = key;
                    largestBytes = account.bytes;
                }
            }
            auto victim = accounts_.find(largest);
            if (largest == writer.get()) {
                taken = false;
                ended.push_back(writer);
            } else if (auto strong = victim->second.writer.lock()) {
                ended.push_back(std::move(strong));
            }
            // A refused writer may hold nothing yet and so have no account to erase.
            if (victim != accounts_.end()) {
                held_ -= victim->second.bytes;
                accounts_.erase(victim);
            }
            if (!taken) break;
        }
        if (taken) {
            auto& account = accounts_[writer.get()];
            if (account.bytes == 0) account.writer = writer;
            account.bytes += bytes;
            held_ += bytes;
            peak_ = std::max(peak_, held_);
        }
    }
    // mutex_ is not recursive, so a close that led back into writerClosed on this thread would
    // deadlock if the lock were still held.
    for (auto& connection : ended) connection->close();
    return taken;
}

void WriteBacklogBudget::giveBack(const LineConnection* writer, std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    auto found = accounts_.find(writer);
    if (found == accounts_.end()) return;
    // Capped so that neither the account nor held_ falls below zero: 50 given back against an
    // account of 30 returns 30 and removes it.
    bytes = std::min(bytes, found->second.bytes);
    found->second.bytes -= bytes;
    held_ -= bytes;
    if (found->second.bytes == 0) accounts_.erase(found);
}

void WriteBacklogBudget::writerClosed(const LineConnection* writer) {
    std::lock_guard lock(mutex_);
    auto found = accounts_.find(writer);
    if (found == accounts_.end()) return;
    held_ -= found->second.bytes;
    accounts_.erase(found);
}

}  // namespace tarnwell
