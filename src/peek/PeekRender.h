#pragma once

class QWidget;

namespace halyard {

struct RenderContext;

// The hover peek for `halyard --render`: "peek" (an agent with messages of
// every role, subagents, a screen and a branch) or "peek-readonly".
QWidget* renderPeek(RenderContext& ctx, bool readOnly);

} // namespace halyard
