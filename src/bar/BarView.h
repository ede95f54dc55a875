#pragma once

// The content of the floating bar: the status glyph column, and while
// expanded the Inbox ring, the update button, the Talk pills and the "more"
// button with its group. Reads AppModel, BarUI and the Updater; every action
// goes through the BarController.

#include "bar/AgentGroups.h"
#include "bar/BarGeometry.h"
#include "bar/TooltipContent.h"
#include "style/Animation.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QRectF>
#include <QWidget>


namespace halyard {

class AppModel;
class BarController;
class BarUI;
class MoreButton;
class PillButton;
class PillGroup;
class RingButton;
class StatusGlyph;
class UpdateButton;
class Updater;
struct Palette;

// Sizes of the glyph column (points).
struct ColumnMetrics {
    qreal glyph;    // 7 collapsed, 9 expanded
    qreal spacing;  // 4 / 7
    qreal width;    // 12 / 38
    qreal padding;  // 22.5 / 8 above and below
    qreal minHeight; // 63.5 collapsed, none expanded

    static ColumnMetrics of(bool expanded);
    // Height for `shown` glyphs, an optional "+N" line and the update arrow.
    qreal height(int shown, bool overflow, bool updateArrow) const;
    static qreal overflowLineHeight(bool expanded);
};

// Where the bar's items go for a view of `size` (bar-local, y down).
struct BarLayout {
    QRectF inbox, column, update, talk, more, moreGroup;

    static BarLayout compute(const QSizeF& size, bar::Edge edge, bool expanded, qreal columnHeight,
                             bool updateShown);
};

// The status column: glyphs, "+N", the placeholder and the update arrow on a
// rounded backing. Hover opens the agents list; a tap expands (or opens the
// Inbox); a drag of 4 points or more moves the bar.
class GlyphColumn : public QAbstractButton {
    Q_OBJECT
public:
    explicit GlyphColumn(BarController* ctl, QWidget* parent = nullptr);

    struct State {
        QList<Glyph> glyphs;
        QString placeholder; // status of the one glyph shown when there are none
        bool expanded = false;
        bool updateArrow = false;
        bool stale = false; // the link is down: the glyphs are the last snapshot's
        bar::Edge edge = bar::Edge::Right;
        bool operator==(const State&) const = default;
    };
    void setState(const State& state);
    const State& state() const { return m_state; }

    // What is shown: the visible glyphs, the "+N" text (empty when none).
    QList<StatusGlyph*> shownGlyphs() const { return m_glyphs; }
    QString overflowText() const;
    bool showsUpdateArrow() const;
    qreal naturalHeight() const;

    // Interpolates the backing between collapsed (0) and expanded (1).
    void setExpansion(qreal t);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void rebuild();
    void layoutContent();

    QPointer<BarController> m_ctl;
    State m_state;
    QList<StatusGlyph*> m_glyphs;
    QLabel* m_more;
    QWidget* m_arrow;
    qreal m_t = 0;
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressGlobal;
};

class BarView : public QWidget {
    Q_OBJECT
public:
    // `updater` null: the shared one.
    BarView(AppModel& model, BarController& ctl, Updater* updater = nullptr, QWidget* parent = nullptr);
    ~BarView() override;

    GlyphColumn* column() const { return m_column; }
    RingButton* inboxButton() const { return m_inbox; }
    UpdateButton* updateButton() const { return m_update; }
    PillGroup* talkGroup() const { return m_talk; }
    MoreButton* moreButton() const { return m_more; }
    PillGroup* moreGroup() const { return m_moreGroup; }
    BarLayout layoutNow() const { return m_layout; }

    // Applies the model now (benchmarks call it to measure one snapshot).
    void refresh();

    QSize sizeHint() const override { return {60, 520}; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void onExpanded();
    void onMoreOpen();
    void relayout();
    void registerControls();
    void registerOne(const QString& id, QWidget* w, const TipInputs& in, std::function<QRectF()> local);
    bool updateShown() const;

    AppModel& m_model;
    BarController& m_ctl;
    BarUI* m_ui;
    QPointer<Updater> m_updater;
    GlyphColumn* m_column;
    RingButton* m_inbox;
    UpdateButton* m_update;
    PillGroup* m_talk;
    MoreButton* m_more;
    PillGroup* m_moreGroup;
    BarLayout m_layout;
    qreal m_t = 0;       // expansion progress
    qreal m_moreT = 0;   // "more" group progress
    qreal m_updateT = 0; // update button progress
    Animation m_expandAnim, m_moreAnim, m_updateAnim;
};

} // namespace halyard
