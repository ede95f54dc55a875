#pragma once

#include "style/Animation.h"

#include <QColor>
#include <QWidget>

class QPainter;

namespace halyard {

// A ring with a moon circling it clockwise once every 2.2 s. All visible
// spinners share one animation clock, which runs only while at least one of
// them is shown; with reduce motion on, the moon stands still at 45°.
class CleatSpinner : public QWidget {
    Q_OBJECT
public:
    static constexpr double kPeriod = 2.2;      // seconds per turn
    static constexpr double kFrame = 1.0 / 30;  // repaint interval of other small wheels

    explicit CleatSpinner(QColor color = Qt::white, qreal lineWidth = 1.6, QWidget* parent = nullptr);
    ~CleatSpinner() override;

    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    qreal lineWidth() const { return m_lineWidth; }
    void setLineWidth(qreal width);
    // Room kept around the ring for the moon's glow.
    qreal inset() const { return m_inset; }
    void setInset(qreal inset);

    bool still() const { return m_still || m_stopped; }
    // Stops the moon at 45° (a stale state must not look live); the shared
    // clock forgets a stopped spinner.
    void setStopped(bool stopped);
    // Degrees clockwise from the top where the moon sits now.
    qreal moonAngle() const;

    // The drawing alone, for views that paint a spinner themselves.
    static void paint(QPainter& p, const QRectF& bounds, const QColor& color, qreal lineWidth, qreal moonDegrees);

    // The shared animation clock (tests and benchmarks).
    static bool animating();
    static int turningSpinners();
    // Seconds between frames of the shared clock, set by the largest spinner shown.
    static double frameInterval();

    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QColor m_color;
    qreal m_lineWidth;
    qreal m_inset = 3;
    bool m_still = false;
    bool m_stopped = false;
};

} // namespace halyard
