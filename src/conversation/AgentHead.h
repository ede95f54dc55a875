#pragma once

#include "connector/Records.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace halyard {

class AppModel;
class KindTile;
class StatusDot;
class TextButton;

// The agent line on top of a card: kind tile, name (opens the agent), meta
// line and status dot.
class AgentHead final : public QWidget {
    Q_OBJECT
public:
    AgentHead(AppModel& model, const QString& agentId, const std::optional<Item>& item, QWidget* parent = nullptr);

    // Re-reads the agent from the model (names, status, times).
    void refresh();
    std::function<void()> onOpen;

private:
    AppModel& m_model;
    QString m_agentId;
    std::optional<Item> m_item;
    std::optional<Agent> m_shown;
    QString m_metaText;
    KindTile* m_tile;
    TextButton* m_name;
    QLabel* m_meta;
    StatusDot* m_dot;
};

// A plain button that is only its text.
class TextButton final : public QWidget {
    Q_OBJECT
public:
    explicit TextButton(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    QString m_text;
};

} // namespace halyard
