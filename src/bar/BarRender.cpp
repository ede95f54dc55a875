#include "BarRender.h"

#include "app/RenderRegistry.h"

namespace halyard {

void registerBarRenderViews() {}

} // namespace halyard
