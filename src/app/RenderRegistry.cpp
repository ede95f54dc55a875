#include "RenderRegistry.h"

namespace halyard {

QMap<QString, RenderView>& renderViews()
{
    static QMap<QString, RenderView> views;
    return views;
}

} // namespace halyard
