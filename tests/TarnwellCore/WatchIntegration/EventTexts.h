#pragma once

#include <string>
#include <variant>
#include <vector>

#include "TarnwellCore/Model/WatchChange.h"
#include "TarnwellCore/Support/Channel.h"

namespace tarnwell {

// The events queued on a change stream, as "seq:kind" texts (with "@commit" for check results), taken
// without waiting.
inline std::vector<std::string> eventsOn(Channel<WatchChange>& stream) {
    std::vector<std::string> texts;
    while (auto change = stream.tryPop()) {
        if (const auto* event = std::get_if<WatchChange::Event>(&change->value)) {
            std::string text = std::to_string(event->event.seq) + ":" + std::string(event->event.kind.type());
            if (const auto* passed = std::get_if<WatchEventKind::ChecksPassed>(&event->event.kind.value)) {
                text += "@" + passed->commit.value_or("");
            }
            if (const auto* failed = std::get_if<WatchEventKind::ChecksFailed>(&event->event.kind.value)) {
                text += "@" + failed->commit.value_or("");
            }
            texts.push_back(text);
        }
    }
    return texts;
}

}  // namespace tarnwell
