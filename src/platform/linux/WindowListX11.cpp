// X11 headers stay in this file: their macros clash with Qt names.
#include "platform/WindowList.h"

namespace halyard::platform {

namespace {
class EmptyWindowList final : public WindowList {
public:
    QList<WindowInfo> windows() const override { return {}; }
};
} // namespace

std::unique_ptr<WindowList> makeWindowList()
{
    return std::make_unique<EmptyWindowList>();
}

} // namespace halyard::platform
