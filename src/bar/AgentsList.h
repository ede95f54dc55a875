#pragma once

// The agents panel's content: machines, their projects and one row per
// agent, a footer with the connection, or a line saying there is nothing.
// Only the rows near the visible part of the list exist as widgets, and a
// new snapshot updates them in place, so a mesh of thousands of agents costs
// what the screen shows.

#include "bar/AgentGroups.h"
#include "bar/AgentRow.h"
#include "bar/ListHeaders.h"
#include "bar/TooltipContent.h"
#include "base/Clock.h"
#include "style/Animation.h"

#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>

class QScrollArea;

namespace halyard {

class AgentsDigest;
class AgentsListUI;
class AppModel;
class BarController;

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
    qint64 m_staleSince = 0;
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
    static constexpr qreal kWidth = barstyle::kListCard.width;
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
    void traceRows() const;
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
