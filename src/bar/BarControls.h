#pragma once

// The small drawn controls of the bar: ring, pill, update and more buttons,
// the logo, the menu anchor, and the capsule groups that hold pills.
// Hover comes from BarUI (the controller's poll decides it); the views never
// track the pointer themselves.

#include "base/Clock.h"
#include "bar/BarStyles.h"
#include "style/Animation.h"

#include <QAbstractButton>
#include <QBrush>
#include <QColor>
#include <QEasingCurve>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace halyard {

class BarUI;
struct Palette;

// A circle filled faintly behind a hovered pill (on: full, off: 70 %, clear).
void paintHoverDisc(QPainter& p, const QPointF& centre, qreal size, qreal on, const Palette& palette);

// Base of the drawn bar buttons. The widget is the nominal frame grown by a
// margin, so glows, badges and the hover scale are not clipped; the
// controller is told the nominal frame. Pressing shrinks the content to
// 0.92 (BarPress); the bar's hover scales it up.
class BarButton : public QAbstractButton {
    Q_OBJECT
public:
    BarButton(const QString& id, BarUI* ui, const barstyle::RoundButton& look, QWidget* parent = nullptr);

    QString controlId() const { return m_id; }
    bool hovered() const;
    // The nominal frame inside the widget.
    QRectF nominalRect() const;
    QSizeF nominalSize() const { return m_nominal; }
    QMarginsF margin() const { return m_margin; }
    qreal contentScale() const { return m_scale; }
    // Fades the whole control (enter and leave transitions).
    void setFade(qreal opacity);
    qreal fade() const { return m_fade; }
    // Scales the whole control about its centre (entrances that grow from a point).
    void setGrow(qreal scale);
    qreal grow() const { return m_grow; }

    void setAction(std::function<void()> action) { m_action = std::move(action); }
    void trigger();

    QSize sizeHint() const override;

protected:
    qreal hoverScale() const { return m_hoverScale; }
    virtual void hoverChanged(bool /*hovered*/) {}
    // Paints the content, already scaled about the nominal centre.
    virtual void paintContent(QPainter& p, const QRectF& nominal, const Palette& palette) = 0;
    // Painted before the scale is applied (backdrops that do not grow).
    virtual void paintBehind(QPainter&, const QRectF&, const Palette&) {}
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent*) override;

    BarUI* m_ui;

private:
    void retarget();

    QString m_id;
    QSizeF m_nominal;
    QMarginsF m_margin;
    qreal m_hoverScale;
    qreal m_scale = 1;
    qreal m_fade = 1;
    qreal m_grow = 1;
    bool m_lastHovered = false;
    Animation m_scaleAnim;
    std::function<void()> m_action;
};

// A 38-point round button with a symbol and a count badge (or, at 0, a
// status dot).
class RingButton : public BarButton {
    Q_OBJECT
public:
    RingButton(const QString& id, const QString& icon, BarUI* ui, QWidget* parent = nullptr);
    void setBadge(int count);
    int badge() const { return m_badge; }
    void setStatusColor(const QColor& c);
    QColor statusColor() const { return m_status; }

protected:
    void paintContent(QPainter& p, const QRectF& nominal, const Palette& palette) override;

private:
    QString m_icon;
    int m_badge = 0;
    QColor m_status;
};

// A 38 × 20 pill with a symbol (or the logo), clickable over 38 × 31, with a
// hover disc of 30 behind it.
class PillButton : public BarButton {
    Q_OBJECT
public:
    // An empty symbol shows the logo.
    PillButton(const QString& id, const QString& symbol, BarUI* ui, QWidget* parent = nullptr);
    QString symbolName() const { return m_symbol; }
    qreal discOn() const { return m_disc; }

protected:
    void hoverChanged(bool hovered) override;
    void paintBehind(QPainter& p, const QRectF& nominal, const Palette& palette) override;
    void paintContent(QPainter& p, const QRectF& nominal, const Palette& palette) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString m_symbol;
    qreal m_disc = 0;
    Animation m_discAnim;
};

// Offers the available update; a small spinning arc while busy.
class UpdateButton : public BarButton {
    Q_OBJECT
public:
    explicit UpdateButton(BarUI* ui, QWidget* parent = nullptr);
    ~UpdateButton() override;
    void setBusy(bool busy);
    bool busy() const { return m_busy; }

protected:
    void paintContent(QPainter& p, const QRectF& nominal, const Palette& palette) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void syncSpin();
    bool m_busy = false;
    FrameSource::Id m_spin = 0;
};

// A transparent cover that reports a mouse-down (and an accessibility press)
// with itself, so a menu can hang from it.
class MenuAnchor : public QAbstractButton {
    Q_OBJECT
public:
    explicit MenuAnchor(QWidget* parent = nullptr);
    std::function<void(QWidget*)> onClick;

protected:
    void paintEvent(QPaintEvent*) override {}
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};

// "…" in a ring; its clicks are taken by the MenuAnchor laid over it.
class MoreButton : public BarButton {
    Q_OBJECT
public:
    explicit MoreButton(BarUI* ui, QWidget* parent = nullptr);
    MenuAnchor* anchor() const { return m_anchor; }

protected:
    void paintContent(QPainter& p, const QRectF& nominal, const Palette& palette) override;
    void resizeEvent(QResizeEvent*) override;

private:
    MenuAnchor* m_anchor;
};

// The Halyard mark at 1.15 × the smaller side of its space, in colour.
class LogoGlyph : public QWidget {
    Q_OBJECT
public:
    explicit LogoGlyph(QWidget* parent = nullptr);
    static void paint(QPainter& p, const QRectF& space, const Palette& palette);

protected:
    void paintEvent(QPaintEvent*) override;
};

// A capsule of pills stacked with spacing 11 and 6.5 above and below, filled
// with the background and stroked with the accent.
class PillGroup : public QWidget {
    Q_OBJECT
public:
    explicit PillGroup(QWidget* parent = nullptr);
    PillButton* add(PillButton* pill);
    const QList<PillButton*>& pills() const { return m_pills; }
    static qreal heightFor(int pills) { return barstyle::kPillStack.heightFor(pills); }
    // The pill's nominal frame in this group's coordinates.
    QRectF pillFrame(int index) const;
    // Where pill `index` sits in a capsule whose top-left is `capsule`'s,
    // the capsule grown by `grow` from its top: the one place pills are
    // placed for painting and for the controller's hover test.
    static QRectF pillRect(const QPointF& capsule, int index, qreal grow = 1);
    void setFade(qreal opacity);
    qreal fade() const { return m_fade; }
    // Scales the capsule about its top edge (the "more" group's entrance).
    void setGrow(qreal scale);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void layoutPills();
    QList<PillButton*> m_pills;
    qreal m_fade = 1;
    qreal m_grow = 1;
};

} // namespace halyard
