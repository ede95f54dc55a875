#pragma once

// One agent's row in the agents list, and the small pieces the list's
// headers and footer share with it: a dot, a count capsule, a symbol button.

#include "bar/AgentGroups.h"
#include "bar/ListStyles.h"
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
QLabel* makeListLabel(QWidget* parent, const barstyle::Type& type, const QColor& color);
bool listTraceOn();

// A small dot with an optional tooltip.
class ListDot : public QWidget {
public:
    ListDot(qreal size, QWidget* parent);
    void setColor(const QColor& c);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_color;
};

// A count on a faint capsule of its own colour ("2 need you", "3 working").
class PillTag : public QLabel {
public:
    explicit PillTag(const barstyle::PillTag& st, QWidget* parent);
    void set(const QString& text, const QColor& color);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    const barstyle::PillTag& m_st;
    QColor m_color;
};

// Where a row's parts go: a row of `size` with `buttons` trailing buttons,
// whose status glyph widget is `glyphSide` square.
struct AgentRowFrames {
    QPoint glyph; // top left of the status glyph's widget
    QPoint tile;
    int textX = 0;
    int textWidth = 0;
    QList<QRect> buttons;

    bool operator==(const AgentRowFrames&) const = default;
};
AgentRowFrames agentRowFrames(QSize size, int buttons, int glyphSide,
                              const barstyle::AgentRow& st = barstyle::kAgentRow);

// A small symbol button of a row or header: a symbol in a square frame, with
// an optional round backing.
class RowIconButton : public QAbstractButton {
    Q_OBJECT
public:
    RowIconButton(const barstyle::RowIcon& st, const QString& symbol, const QString& tip, QWidget* parent = nullptr);
    QString symbolName() const { return m_symbol; }
    // 0: fully transparent but still present; 1: drawn.
    void setShown(qreal opacity);
    qreal shown() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const barstyle::RowIcon& m_st;
    QString m_symbol;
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
    // The connector is gone (since `sinceMs`, wall time): the row shows its
    // last state, faded, its ages stopped there and its actions unavailable.
    void setStale(bool stale, qint64 sinceMs = 0);
    bool stale() const { return m_stale; }
    // Status line and tooltip again (the ages move on).
    void refreshTexts();

    bool hovered() const { return m_hovered; }
    void setHovered(bool on);
    QList<RowIconButton*> buttons() const { return m_buttons; }
    bool showsName() const { return !m_name->isHidden(); }
    QString statusText() const { return m_status->text(); }

    // Named actions for assistive technology and the keyboard.
    void open();
    void talk();
    void stop();
    void openInApp();
    void closeAgent();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void syncButtons();
    void syncLook();
    void syncButtonTips();
    qint64 textTime() const;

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
    bool m_stale = false;
    qint64 m_staleSince = 0;
};

} // namespace halyard
