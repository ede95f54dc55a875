#pragma once

class QWidget;

namespace halyard {

struct RenderContext;

// The Inbox for `halyard --render`: "inbox", or "inbox-agent" (the detail of
// the first agent with an item).
QWidget* renderInbox(RenderContext& ctx, bool agentDetail);

} // namespace halyard
