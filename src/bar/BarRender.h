#pragma once

class QWidget;

namespace halyard {

struct RenderContext;

// The bar's views for `halyard --render` ("bar", "bar-expanded", "agents").
QWidget* renderBar(RenderContext& ctx, bool expanded);
QWidget* renderAgentsList(RenderContext& ctx);

} // namespace halyard
