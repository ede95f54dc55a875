#pragma once

// The mascot's card: the agent's kind tile (hopping once it is out), who is
// done, and the keys that open the item. Slides in from the bar's side.

#include "base/Clock.h"
#include "mascot/MascotLogic.h"
#include "style/Animation.h"

#include <QRectF>
#include <QWidget>

#include <functional>

namespace halyard {

class MascotUI;

struct MascotStyle {
    qreal tile = 34;
    qreal dot = 9;
    qreal dotOffset = 3;
    qreal spacing = 12;
    qreal padLeading = 12;
    qreal padTrailing = 16;
    qreal padVertical = 10;
    qreal radius = 18;
    qreal nameFont = 13;
    qreal hintFont = 11.5;
    qreal lineSpacing = 5;
    qreal keySpacing = 5;
    qreal hopLift = 9;
    qreal hopTilt = 8;
    qreal slide = 44;
};
inline constexpr MascotStyle kMascotStyle;

// Where the card's parts sit inside a widget of `size`, hugging the bar's side.
struct MascotLayout {
    QRectF card;
    QRectF tile;
    QRectF name;
    QList<QRectF> keys;
    QRectF hint;
};
MascotLayout mascotLayout(const MascotCard& card, const QSizeF& size, const MascotStyle& st = kMascotStyle);

class MascotView final : public QWidget {
    Q_OBJECT
public:
    MascotView(MascotUI& ui, std::function<void()> onTap, Clock& clock = Clock::shared(), QWidget* parent = nullptr);

    bool hopping() const { return m_hopTarget; }
    qreal slide() const { return m_slide; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void outChanged();
    void sync();

    MascotUI& m_ui;
    std::function<void()> m_onTap;
    Clock& m_clock;
    qreal m_slide = 1; // 0: in place, 1: away at the bar's side
    qreal m_hop = 0;   // 0: resting, 1: lifted and tilted
    bool m_hopTarget = false;
    Animation m_slideAnim;
    Animation m_hopAnim;
    Timer m_hopUp;
    Timer m_hopDown;
};

} // namespace halyard
