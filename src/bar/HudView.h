#pragma once

#include "style/Animation.h"

#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace halyard {

class AppModel;

// The pill's line: a notice (in `danger`, with a cross) wins over a
// confirmation (in `done`, with a check).
struct HudLine {
    QString symbol;
    bool danger = false;
    QString text;
    bool operator==(const HudLine&) const = default;
};
std::optional<HudLine> hudLine(const std::optional<QString>& notice, const std::optional<QString>& confirmation);

constexpr double kHudWidth = 360;
constexpr double kHudHeight = 46;
// Coming and going: a slide from the bar's side with a fade; a new text
// takes over from the old in kHudChange.
constexpr double kHudEnter = 0.22;
constexpr double kHudLeave = 0.18;
constexpr double kHudChange = 0.18;
constexpr double kHudSlide = 18;

// The pill in its panel: against the side nearest the bar (`nearLeft`: the
// bar is at the left edge), vertically centred, pushed `slide` points
// towards the bar while it comes and goes.
QRectF hudPillRect(const QSizeF& panel, qreal width, qreal height, bool nearLeft, qreal slide);
// The pill's frame without a bar: near the bottom right of the visible frame.
QRectF hudFallbackFrame(const std::optional<QRectF>& visibleFrame);

// Draws the model's notice or confirmation as a pill at the panel's trailing edge.
class HudView final : public QWidget {
    Q_OBJECT
public:
    // `nearLeft`: whether the bar is at the left edge, read when painting.
    explicit HudView(AppModel& model, std::function<bool()> nearLeft = {}, QWidget* parent = nullptr);
    std::optional<HudLine> line() const { return m_line; }
    // 0 gone, 1 fully in sight.
    qreal presence() const { return m_presence; }
    // Where the pill is drawn now.
    QRectF pillRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void sync();
    qreal pillWidth(const HudLine& line) const;
    void paintContent(QPainter& p, const QRectF& pill, const HudLine& line, qreal opacity) const;

    AppModel& m_model;
    std::function<bool()> m_nearLeft;
    std::optional<HudLine> m_line;  // what the model says now
    std::optional<HudLine> m_shown; // what is drawn (stays while leaving)
    std::optional<HudLine> m_previous; // the text giving way to m_shown
    qreal m_presence = 0;
    qreal m_change = 1;
    Animation m_presenceAnim;
    Animation m_changeAnim;
};

} // namespace halyard
