#pragma once

namespace halyard {

// Adds "headsup" to renderViews(): the pill with the model's message, or a
// sample confirmation when there is none.
void registerHudRenderView();

} // namespace halyard
