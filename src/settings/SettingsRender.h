#pragma once

#include <QSize>

class QWidget;

namespace halyard {

struct RenderContext;

inline constexpr QSize kSettingsWindowSize(500, 720);

// `halyard --render settings`: the whole form, tall enough for every section;
// nothing it draws from touches the user's connector or login entry.
QWidget* renderSettings(RenderContext& ctx);
// `halyard --render settings-about`: "About" with the open-source list open.
QWidget* renderSettingsAbout(RenderContext& ctx);

} // namespace halyard
