#pragma once

class QWidget;

namespace halyard {

struct RenderContext;

// The Talk panel with a line in every state, an attached screenshot and a
// target, from the render's snapshot. Nothing listens and nothing is sent.
QWidget* renderTalk(RenderContext& ctx);

} // namespace halyard
