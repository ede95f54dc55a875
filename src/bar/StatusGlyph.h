#pragma once

#include "bar/CleatSpinner.h"

#include <QPointer>
#include <QWidget>

class QPainter;

namespace halyard {

struct Palette;

// One status mark: a turning spinner for "working", a red ring for
// "offline", a faint ring for idle, and a glowing ringed dot otherwise.
// The widget is larger than the mark by kMargin on every side so the glow
// is never clipped; place it with that overlap in mind.
class StatusGlyph : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMargin = 4;

    StatusGlyph(const QString& status, qreal size, QWidget* parent = nullptr);

    QString status() const { return m_status; }
    qreal glyphSize() const { return m_size; }
    void setStatus(const QString& status);
    // Tooltip and accessibility label together.
    void setTip(const QString& tip);
    // From a snapshot the connector no longer stands behind: faded, and a
    // working spinner stands still.
    void setStale(bool stale);
    bool stale() const { return m_stale; }
    static constexpr qreal kStaleOpacity = 0.4;

    static qreal lineWidthFor(qreal size) { return std::max(0.17 * size, 1.4); }
    // The mark alone in a square, for views that paint it themselves.
    static void paint(QPainter& p, const QRectF& square, const QString& status, const Palette& palette);

    // The spinner child while the status is "working".
    CleatSpinner* spinner() const { return m_spinner; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void sync();

    QString m_status;
    qreal m_size;
    bool m_stale = false;
    QPointer<CleatSpinner> m_spinner;
};

} // namespace halyard
