#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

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
// The pill's frame without a bar: near the bottom right of the visible frame.
QRectF hudFallbackFrame(const std::optional<QRectF>& visibleFrame);

// Draws the model's notice or confirmation as a pill at the panel's trailing edge.
class HudView final : public QWidget {
    Q_OBJECT
public:
    explicit HudView(AppModel& model, QWidget* parent = nullptr);
    std::optional<HudLine> line() const { return m_line; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void sync();
    AppModel& m_model;
    std::optional<HudLine> m_line;
};

} // namespace halyard
