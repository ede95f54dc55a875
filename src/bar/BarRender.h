#pragma once

namespace halyard {

// Adds the bar's views ("bar", "bar-expanded", "agents") to renderViews().
void registerBarRenderViews();

} // namespace halyard
