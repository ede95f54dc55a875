#pragma once

// The Inbox window's observable state, shared by its controller and views.

#include <QObject>
#include <QString>

#include <optional>

namespace halyard {

class InboxUI final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(int focusReply READ focusReply NOTIFY focusReplyChanged)
    Q_PROPERTY(double contentHeight READ contentHeight WRITE setContentHeight NOTIFY contentHeightChanged)
public:
    explicit InboxUI(QObject* parent = nullptr) : QObject(parent) {}

    // Index into the model's inbox; may point past the end, readers clamp it.
    int selected() const { return m_selected; }
    // The agent whose detail replaces the list.
    const std::optional<QString>& detail() const { return m_detail; }
    // Bumped to ask the selected card's reply box to take the keyboard.
    int focusReply() const { return m_focusReply; }
    // The list's measured content height in points.
    double contentHeight() const { return m_contentHeight; }

    void setSelected(int v)
    {
        if (v == m_selected)
            return;
        m_selected = v;
        emit selectedChanged();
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

private:
    int m_selected = 0;
    std::optional<QString> m_detail;
    int m_focusReply = 0;
    double m_contentHeight = 0;
};

} // namespace halyard
