#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "TarnwellCore/Support/Error.h"

namespace tarnwell::mcp {

// Why a wait-events run could not start. `what()` is the text printed on standard error.
class WaitEventsError : public Error {
  public:
    enum class Case { usage, unknownWatches };

    // The message, a line feed, then the usage line.
    static WaitEventsError usage(std::string message);
    // "Tarnwell has no watch <ids joined with ", ">. Call list_watches for the current watch ids."
    static WaitEventsError unknownWatches(std::vector<std::string> watchIDs);

    Case errorCase() const { return case_; }
    // The usage message without the usage line.
    const std::string& usageMessage() const { return usageMessage_; }
    const std::vector<std::string>& watchIDs() const { return watchIDs_; }

    friend bool operator==(const WaitEventsError& a, const WaitEventsError& b) {
        return a.case_ == b.case_ && a.usageMessage_ == b.usageMessage_ && a.watchIDs_ == b.watchIDs_;
    }

  private:
    WaitEventsError(Case errorCase, std::string sentence);

    Case case_;
    std::string usageMessage_;
    std::vector<std::string> watchIDs_;
};

}  // namespace tarnwell::mcp
