#pragma once

class QWidget;

namespace halyard {

struct RenderContext;

// The bar's views for `halyard --render` ("bar", "bar-expanded", "agents", "tooltip").
QWidget* renderBar(RenderContext& ctx, bool expanded);
QWidget* renderAgentsList(RenderContext& ctx);
QWidget* renderTooltips(RenderContext& ctx);

} // namespace halyard
