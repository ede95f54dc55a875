#pragma once

// One agent's row in the agents list, and the small pieces the list's
// headers and footer share with it: a dot, a count capsule, a symbol button.

#include "bar/AgentGroups.h"
#include "connector/Records.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace halyard {

class AppModel;
class BarController;
class KindTile;
class StatusGlyph;

// Widgets whose tooltip the bar's card shows carry this property.
inline constexpr char kBarTipProperty[] = "halyardBarTip";

// Colours a label's text, also where it sits inside a button.
void setListTextColor(QLabel* l, const QColor& c);
// A plain-text label that lets the pointer through to its row.
QLabel* makeListLabel(QWidget* parent, qreal size, QFont::Weight weight, const QColor& color);
bool listTraceOn();

// A 6-point dot with an optional tooltip.
class ListDot : public QWidget {
public:
    explicit ListDot(QWidget* parent);
    void setColor(const QColor& c);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_color;
};

// A count on a faint capsule of its own colour ("2 need you", "3 working").
class PillTag : public QLabel {
public:
    explicit PillTag(QWidget* parent);
    void set(const QString& text, const QColor& color);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor m_color;
};

// A small symbol button of a row or header: symbol in a 22 × 22 frame, with
// an optional round backing.
class RowIconButton : public QAbstractButton {
    Q_OBJECT
public:
    RowIconButton(const QString& symbol, const QString& tip, QWidget* parent = nullptr);
    QString symbolName() const { return m_symbol; }
    void setDisc(qreal diameter, qreal symbolSize) { m_disc = diameter; m_symbolSize = symbolSize; update(); }
    void setSymbolSize(qreal s) { m_symbolSize = s; update(); }
    // 0: fully transparent but still present; 1: drawn.
    void setShown(qreal opacity);
    qreal shown() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
    qreal m_disc = 0;
    qreal m_symbolSize = 12;
    qreal m_shown = 1;
};

// One agent: status, program, title and status line; on hover the buttons
// to talk to it, open, stop or close it. A tap opens the agent.
class AgentRow : public QWidget {
    Q_OBJECT
public:
    void relayout();
    AgentRow(AppModel* model, BarController* ctl, QWidget* parent = nullptr);
    void setAgent(const Agent& agent);
    const Agent& agent() const { return m_agent; }
    // The connector is gone: the row shows its last state, faded and still.
    void setStale(bool stale);
    bool stale() const;
    // Status line and tooltip again (the ages move on).
    void refreshTexts();

    bool hovered() const { return m_hovered; }
    void setHovered(bool on);
    QList<RowIconButton*> buttons() const { return m_buttons; }
    bool showsName() const { return !m_name->isHidden(); }
    QString statusText() const { return m_status->text(); }

    // Named actions for assistive technology.
    void open();
    void talk();
    void stop();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void syncButtons();

    QPointer<AppModel> m_model;
    QPointer<BarController> m_ctl;
    Agent m_agent;
    bool m_hovered = false;
    bool m_pressed = false;
    StatusGlyph* m_glyph;
    KindTile* m_tile;
    QLabel* m_title;
    QWidget* m_subagents;
    QLabel* m_name;
    QLabel* m_status;
    QList<RowIconButton*> m_buttons;
    QList<RowButton> m_shownButtons;
    QString m_fullTitle;
};

} // namespace halyard
