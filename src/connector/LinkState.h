#pragma once

namespace halyard {

// The event stream's state; the link counts as up only while Online.
enum class LinkState { Connecting, Online, Offline };

inline bool isUp(LinkState s) { return s == LinkState::Online; }

} // namespace halyard
