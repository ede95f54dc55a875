#pragma once

// The agents panel's content: machines, their projects and one row per
// agent, a footer with the connection, or a line saying there is nothing.
// Only the rows near the visible part of the list exist as widgets, and a
// new snapshot updates them in place, so a mesh of thousands of agents costs
// what the screen shows.

#include "bar/AgentGroups.h"
#include "bar/TooltipContent.h"
#include "base/Clock.h"
#include "style/Animation.h"

#include <QAbstractButton>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QScrollArea;

namespace halyard {

class AgentsDigest;
class AgentsListUI;
class AppModel;
class BarController;
class KindTile;
class MachineIcon;
class StatusGlyph;
struct Palette;

// One line of the flattened list (content coordinates, points).
struct ListEntry {
    enum Kind { Machine, Project, Row, Divider };
    Kind kind;
    qreal top;
    qreal height;
    int group;
    int project = -1;
    int agent = -1;
    QString key; // stable across snapshots: machine id, project id, agent id
    qreal clip = -1; // while its machine folds: content y where the entry is cut off

    bool operator==(const ListEntry&) const = default;
};

struct ListLayout {
    QList<ListEntry> entries;
    qreal height = 0;
    // `folding`: machines rolling up or down, with how much of their section
    // shows (0 folded, 1 open); what follows them moves with the fold.
    static ListLayout of(const QList<MachineGroup>& groups, const QSet<QString>& collapsed,
                         const QHash<QString, qreal>& folding = {});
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

// The header of one machine: a plain button that folds its section.
class MachineHeader : public QAbstractButton {
    Q_OBJECT
public:
    void relayout();
    MachineHeader(AgentsListUI* listUI, QWidget* parent = nullptr);
    void setGroup(const MachineGroup& group, const std::optional<MeshView>& view);
    QString machineId() const { return m_id; }
    QString title() const { return m_title->text(); }
    QString reachTip() const { return m_dot->toolTip(); }
    QStringList pillTexts() const;
    QString countText() const { return m_count->text(); }
    qreal chevronAngle() const { return m_angle; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void syncChevron(bool animated);

    QPointer<AgentsListUI> m_listUI;
    QString m_id;
    MachineIcon* m_icon;
    QLabel* m_title;
    QWidget* m_dot;
    QWidget* m_blocked;
    QWidget* m_working;
    QLabel* m_count;
    qreal m_angle = 90;
    Animation m_anim;
};

// A project's name and its "+", which starts a new agent there.
class ProjectHeader : public QWidget {
    Q_OBJECT
public:
    void relayout();
    explicit ProjectHeader(QWidget* parent = nullptr);
    void setProject(const Project& project);
    const Project& project() const { return m_project; }
    RowIconButton* newButton() const { return m_plus; }
    bool hovered() const { return m_hovered; }
    void setHovered(bool on);

    std::function<void()> onNew;

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    Project m_project;
    QLabel* m_name;
    RowIconButton* m_plus;
    bool m_hovered = false;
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

// The scrolled content: builds the widgets of the entries in view.
class AgentsContent : public QWidget {
    Q_OBJECT
public:
    AgentsContent(AppModel* model, BarController* ctl, AgentsListUI* listUI, QWidget* parent = nullptr);
    void setData(const QList<MachineGroup>& groups, const std::optional<MeshView>& view, const QSet<QString>& collapsed,
                 bool stale = false);
    void setVisibleRange(qreal top, qreal bottom);
    void refreshTexts();
    // Hover follows the row under `global` after rows moved beneath a still pointer.
    void syncHover(const QPoint& global);

    const ListLayout& layout() const { return m_layout; }
    QList<AgentRow*> rows() const;
    QList<MachineHeader*> machineHeaders() const;
    QList<ProjectHeader*> projectHeaders() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void materialize();
    void layOut();
    void fold(const QString& machineId, bool collapse);
    QWidget* make(const ListEntry& e);
    void fill(QWidget* w, const ListEntry& e);

    QPointer<AppModel> m_model;
    QPointer<BarController> m_ctl;
    QPointer<AgentsListUI> m_listUI;
    QList<MachineGroup> m_groups;
    std::optional<MeshView> m_view;
    bool m_stale = false;
    std::optional<QSet<QString>> m_collapsed; // none before the first data
    QHash<QString, qreal> m_folding;
    QHash<QString, std::shared_ptr<Animation>> m_folds;
    ListLayout m_layout;
    qreal m_top = 0, m_bottom = 600;
    QHash<QString, QWidget*> m_live; // entry key -> widget
};

class AgentsList : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kWidth = 380;
    static constexpr double kRefreshSeconds = 30;

    // `ctl` may be null (rendering); `listUI` null: the controller's.
    AgentsList(AppModel& model, BarController* ctl, AgentsListUI* listUI = nullptr, QWidget* parent = nullptr);
    ~AgentsList() override;

    // Applies the model now (benchmarks call it to measure one snapshot).
    void refresh();

    QString emptyText() const; // empty while agents are shown
    // While the pointer is inside, a new snapshot updates rows in place and
    // the new order waits until the pointer leaves.
    bool holdsOrder() const { return m_holding; }
    // The tip of the control under a screen point (a row's buttons, "+", a
    // machine's dot, the subagent count, the tarn badge), shown by the bar's
    // own tooltip card with its timing.
    std::optional<PointerTip> tipAt(const QPoint& global) const;
    QString footerText() const;
    AgentsContent* content() const { return m_content; }
    AgentsDigest* digest() const { return m_digest; }
    QScrollArea* scrollArea() const { return m_scroll; }
    bool refreshing() const { return bool(m_tick); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void relayout();
    QRectF card() const;

    AppModel& m_model;
    QPointer<BarController> m_ctl;
    QPointer<AgentsListUI> m_listUI;
    AgentsDigest* m_digest; // the controller's, or one of its own
    QLabel* m_empty;
    QScrollArea* m_scroll;
    AgentsContent* m_content;
    QWidget* m_footerDot;
    QLabel* m_footer;
    QColor m_dotColor;
    Timer m_tick;
    qreal m_contentHeight = 0;
    QString m_traced;
    bool m_holding = false;
    QList<MachineGroup> m_shown;
};

} // namespace halyard
