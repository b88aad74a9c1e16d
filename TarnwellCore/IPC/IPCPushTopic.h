#pragma once

#include <string_view>

namespace tarnwell::IPCPushTopic {

// The topics of the pushes the app sends on its socket.

// A new event of a watch the connection subscribes to, or an undelivered one replayed on "subscribe" or
// "watch".
inline constexpr std::string_view event = "event";
// An event the user asked to send again.
inline constexpr std::string_view resend = "resend";

}  // namespace tarnwell::IPCPushTopic
