#pragma once

// The bar's own tooltips: one click-through card beside the bar, shown after
// a short delay, at once while warm, gliding from control to control.

#include "base/Clock.h"
#include "bar/TooltipContent.h"

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace halyard {

class TooltipPanel;

// Whether a card is up, and on which side of the bar.
class TooltipState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(bool fromLeft READ fromLeft NOTIFY fromLeftChanged)
public:
    using QObject::QObject;
    bool shown() const { return m_shown; }
    bool fromLeft() const { return m_fromLeft; }
    void setShown(bool v)
    {
        if (v == m_shown)
            return;
        m_shown = v;
        emit shownChanged();
    }
    void setFromLeft(bool v)
    {
        if (v == m_fromLeft)
            return;
        m_fromLeft = v;
        emit fromLeftChanged();
    }
signals:
    void shownChanged();
    void fromLeftChanged();

private:
    bool m_shown = false;
    bool m_fromLeft = false;
};

class TooltipController : public QObject {
    Q_OBJECT
public:
    using Anchor = std::function<QRectF()>; // the control's frame on screen (y down)
    // Visible frame of the screen containing a point; none off every screen.
    using ScreenSource = std::function<std::optional<QRectF>(QPointF)>;

    explicit TooltipController(QObject* parent = nullptr);
    ~TooltipController() override;

    void show(const QString& id, const TipContent& tip, bool fromLeft, Anchor anchor);
    void leave(const QString& id);
    void hide();

    TooltipState* state() const { return m_state; }
    const std::optional<QString>& current() const { return m_current; }
    const TipContent& tip() const { return m_tip; }
    // The panel's target frame (the one it glides to while animating).
    QRectF panelFrame() const { return m_frame; }
    bool isPanelVisible() const;
    QWidget* panel() const;

    void setScreenSource(ScreenSource source) { m_screens = std::move(source); }

private:
    void present(const TipContent& tip, bool fromLeft, const QRectF& anchor);
    bool isUp() const;
    std::optional<QRectF> visibleFrameAt(QPointF p) const;

    TooltipState* m_state;
    std::unique_ptr<TooltipPanel> m_panel;
    Timer m_showWork;
    Timer m_hideWork;
    Timer m_orderOut;
    double m_hiddenAt = -1e9;
    std::optional<QString> m_current;
    TipContent m_tip;
    QRectF m_frame;
    ScreenSource m_screens;
};

} // namespace halyard
