#pragma once

// The headers of the agents list: a machine's, which folds its section, and
// a project's, with the "+" that starts an agent there.

#include "bar/AgentRow.h"
#include "style/Animation.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace halyard {

class AgentsListUI;
class MachineIcon;

// How long a machine's section takes to fold or unfold.
inline constexpr double kListFoldSeconds = 0.15;

// The header of one machine: a plain button that folds its section.
class MachineHeader : public QAbstractButton {
    Q_OBJECT
public:
    void relayout();
    MachineHeader(AgentsListUI* listUI, QWidget* parent = nullptr);
    void setGroup(const MachineGroup& group, const std::optional<MeshView>& view);
    // The connector is gone: reach unknown, counts faded (applied by setGroup).
    void setStale(bool stale) { m_stale = stale; }
    QString machineId() const { return m_id; }
    QString title() const { return m_title->text(); }
    QString reachTip() const { return m_dot->toolTip(); }
    QStringList pillTexts() const;
    QString countText() const { return m_count->text(); }
    qreal chevronAngle() const { return m_angle; }
    bool folded() const;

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
    bool m_stale = false;
};

// A project's name and its "+", which starts a new agent there.
class ProjectHeader : public QWidget {
    Q_OBJECT
public:
    void relayout();
    explicit ProjectHeader(QWidget* parent = nullptr);
    void setProject(const Project& project);
    // The connector is gone: no agent can be started.
    void setStale(bool stale);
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
    bool m_stale = false;
};

} // namespace halyard
