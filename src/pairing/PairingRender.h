#pragma once

#include <QSize>

class QWidget;

namespace halyard {

struct RenderContext;

// `--render` views of the "Take Halyard with you" window and the browser-app
// section, each in a fixed state with made-up links (nothing is asked of a
// connector).
QWidget* renderTakePhone(RenderContext& ctx, bool relayOnly);
// method: 0 command, 1 ssh, 2 agent, 3 manual.
QWidget* renderTakeMachine(RenderContext& ctx, int method);
QWidget* renderWebApp(RenderContext& ctx);

inline constexpr QSize kPairWindowSize{560, 640};

} // namespace halyard
