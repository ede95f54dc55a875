#pragma once

namespace halyard {

// Adds "inbox" and "inbox-agent" (the detail of the first agent with an
// item) to renderViews().
void registerInboxRenderViews();

} // namespace halyard
