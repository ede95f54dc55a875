#pragma once

// A full-screen overlay over a still of every screen: drag to select, and
// the still under the selection is the picture. Escape, or a click without
// a drag, cancels.

#include "base/Clock.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <optional>

namespace halyard::platform {

struct RegionPickerStyle {
    QColor shade{0, 0, 0, 96};       // over everything outside the selection
    QColor edge{255, 255, 255, 230}; // the selection's outline
    int minDrag = 4;                 // smaller than this either way is a click
};
inline constexpr RegionPickerStyle kRegionPicker{};

// The rectangle a drag from one corner to the other covers.
QRect selectionRect(QPoint from, QPoint to);
// Whether a selection is a real drag rather than a click.
bool isDrag(const QRect& selection, const RegionPickerStyle& style = kRegionPicker);

// One still of every screen in logical coordinates; `area` receives the
// virtual desktop it covers. Null when no screen could be grabbed.
QImage grabAllScreens(QRect* area);

class RegionPicker final : public QWidget {
    Q_OBJECT
public:
    // `still` shows the virtual desktop `area` (its device pixel ratio maps
    // points to pixels).
    RegionPicker(QImage still, QRect area, QWidget* parent = nullptr);

    // In the overlay's coordinates; empty until a drag starts.
    QRect selection() const { return m_selection; }
    // The still under the selection, in the still's pixels.
    QImage picked() const;
    // Shows the overlay over `area` with the keyboard and pointer grabbed.
    void start();

signals:
    // The picture, or a null image when cancelled.
    void finished(const QImage& picture);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void finish(bool keep);
    void grabInput();

    QImage m_still;
    QRect m_area;
    std::optional<QPoint> m_from;
    QRect m_selection;
    bool m_done = false;
    Timer m_grab;
    int m_grabTries = 0;
};

} // namespace halyard::platform
