#pragma once

namespace halyard {

// Adds "setup" (mode local), "setup-relay", "setup-join", "setup-replacing"
// and "setup-busy" to renderViews().
void registerSetupRenderViews();

} // namespace halyard
