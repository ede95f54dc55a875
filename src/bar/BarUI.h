#pragma once

// The bar's observable view state, shared by its controller and its views.

#include "base/Prefs.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace halyard {

class BarUI : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
    Q_PROPERTY(bool moreOpen READ moreOpen WRITE setMoreOpen NOTIFY moreOpenChanged)
public:
    explicit BarUI(QObject* parent = nullptr) : QObject(parent) {}

    bool expanded() const { return m_expanded; }
    // Id of the bar control under the pointer, as decided by the controller's poll.
    const std::optional<QString>& hovered() const { return m_hovered; }
    bool moreOpen() const { return m_moreOpen; }

    void setExpanded(bool v)
    {
        if (v == m_expanded)
            return;
        m_expanded = v;
        emit expandedChanged();
    }
    void setHovered(const std::optional<QString>& v)
    {
        if (v == m_hovered)
            return;
        m_hovered = v;
        emit hoveredChanged();
    }
    void setMoreOpen(bool v)
    {
        if (v == m_moreOpen)
            return;
        m_moreOpen = v;
        emit moreOpenChanged();
    }

    bool isHovered(const QString& id) const { return m_hovered && *m_hovered == id; }

signals:
    void expandedChanged();
    void hoveredChanged();
    void moreOpenChanged();

private:
    bool m_expanded = false;
    std::optional<QString> m_hovered;
    bool m_moreOpen = false;
};

// Which machine sections of the agents list are folded. Survives restarts;
// ids of machines that are gone stay in the set.
class AgentsListUI : public QObject {
    Q_OBJECT
public:
    // Reads the stored set now; `prefs` must outlive this object.
    explicit AgentsListUI(Prefs* prefs, QObject* parent = nullptr) : QObject(parent), m_prefs(prefs)
    {
        if (m_prefs) {
            const QStringList ids = m_prefs->collapsedMachines();
            m_collapsed = QSet<QString>(ids.begin(), ids.end());
        }
    }

    const QSet<QString>& collapsed() const { return m_collapsed; }
    bool isCollapsed(const QString& machineId) const { return m_collapsed.contains(machineId); }

    void toggle(const QString& machineId)
    {
        if (!m_collapsed.remove(machineId))
            m_collapsed.insert(machineId);
        if (m_prefs)
            m_prefs->setCollapsedMachines(QStringList(m_collapsed.begin(), m_collapsed.end()));
        emit collapsedChanged();
    }

signals:
    void collapsedChanged();

private:
    QPointer<Prefs> m_prefs;
    QSet<QString> m_collapsed;
};

} // namespace halyard
