#pragma once

// The Inbox window's observable state, shared by its controller and views.

#include "base/Clock.h"
#include "conversation/InboxLogic.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace halyard {

class InboxUI final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(int focusReply READ focusReply NOTIFY focusReplyChanged)
    Q_PROPERTY(double contentHeight READ contentHeight WRITE setContentHeight NOTIFY contentHeightChanged)
public:
    explicit InboxUI(QObject* parent = nullptr) : QObject(parent) {}

    // Index into the model's inbox; may point past the end, readers clamp it.
    // It follows the item chosen (`selectedId`) as other items come and go.
    int selected() const { return m_selected; }
    // The item the user chose, empty before any choice.
    QString selectedId() const { return m_selectedId; }
    // When the item now selected became so, on the shared clock.
    double selectedSince() const { return m_since; }
    // Whether the selected card has been in sight long enough for a digit.
    bool settled() const { return Clock::shared().now() - m_since >= inbox::kDigitSettle - 1e-6; }
    // The agent whose detail replaces the list.
    const std::optional<QString>& detail() const { return m_detail; }
    // Bumped to ask the selected card's reply box to take the keyboard.
    int focusReply() const { return m_focusReply; }
    // The list's measured content height in points.
    double contentHeight() const { return m_contentHeight; }

    // Selects by position in the list last followed (keys, tests).
    void setSelected(int v)
    {
        m_returnTo.clear();
        choose(v, m_ids.value(v));
    }
    // Selects an item by id; unknown ids leave the selection alone.
    void selectItem(const QString& id)
    {
        if (const qsizetype at = m_ids.indexOf(id); at >= 0) {
            m_returnTo.clear();
            choose(int(at), id);
        }
    }
    // The list changed: the selection stays with its item. When that item
    // goes (answered, cleared) a neighbour stands in until it comes back
    // (the action taken back) or the user chooses another.
    void follow(const QStringList& ids)
    {
        if (!m_returnTo.isEmpty() && ids.contains(m_returnTo)) {
            const QString back = std::exchange(m_returnTo, QString());
            m_ids = ids;
            choose(int(ids.indexOf(back)), back);
            return;
        }
        if (m_returnTo.isEmpty() && !m_selectedId.isEmpty() && m_ids.contains(m_selectedId)
            && !ids.contains(m_selectedId))
            m_returnTo = m_selectedId;
        const int at = inbox::followSelection(m_ids, m_selectedId, m_selected, ids);
        const QString id = ids.value(at);
        m_ids = ids;
        choose(id.isEmpty() && m_selectedId.isEmpty() ? m_selected : at, id.isEmpty() ? m_selectedId : id);
    }
    // The selected card came into sight afresh (the window opened, its
    // content changed): a digit waits again.
    void restartSettle()
    {
        m_since = Clock::shared().now();
        emit settleRestarted();
    }
    void setDetail(const std::optional<QString>& v)
    {
        if (v == m_detail)
            return;
        m_detail = v;
        emit detailChanged();
    }
    void requestReplyFocus()
    {
        ++m_focusReply;
        emit focusReplyChanged();
    }
    void setContentHeight(double v)
    {
        if (v == m_contentHeight)
            return;
        m_contentHeight = v;
        emit contentHeightChanged();
    }

signals:
    void selectedChanged();
    void detailChanged();
    void focusReplyChanged();
    void contentHeightChanged();
    void settleRestarted();

private:
    void choose(int index, const QString& id)
    {
        if (id != m_selectedId)
            restartSettle();
        if (index == m_selected && id == m_selectedId)
            return;
        m_selected = index;
        m_selectedId = id;
        emit selectedChanged();
    }

    int m_selected = 0;
    QString m_selectedId;
    QString m_returnTo;
    QStringList m_ids;
    double m_since = -1e9;
    std::optional<QString> m_detail;
    int m_focusReply = 0;
    double m_contentHeight = 0;
};

} // namespace halyard
