#pragma once

class QWidget;

namespace halyard {

struct RenderContext;

// `halyard --render mascot`: the card for the first agent of the snapshot.
QWidget* renderMascot(RenderContext& ctx);
// `--render pop-notes`, `--render pop-usage`, `--render sound-settings`.
QWidget* renderPopNotes(RenderContext& ctx);
QWidget* renderPopUsage(RenderContext& ctx);
QWidget* renderSoundSettings(RenderContext& ctx);

} // namespace halyard
