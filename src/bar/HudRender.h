#pragma once

class QWidget;

namespace halyard {

struct RenderContext;

// The heads-up pill for `halyard --render headsup`: the model's message, or a
// sample confirmation when there is none.
QWidget* renderHeadsUp(RenderContext& ctx);

} // namespace halyard
