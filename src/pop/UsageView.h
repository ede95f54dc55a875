#pragma once

// The usage view: per tool its plan, its error, and a bar per limit window
// with what is left and when it resets. Reads `api/usage` when first shown.

#include "base/Clock.h"
#include "pop/Usage.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace halyard {

class ConnectorClient;

struct UsageStyle {
    int width = 330;
    int pad = 16;
    int groupSpacing = 14;
    int rowSpacing = 5;
    qreal message = 12.5;
    qreal name = 13.5;
    qreal plan = 12;
    qreal label = 12.5;
    qreal detail = 12;
    qreal bar = 3;
};
inline constexpr UsageStyle kUsageStyle;

// A 3-point capsule: the track, and the fill `left`% of it.
class UsageBar final : public QWidget {
    Q_OBJECT
public:
    UsageBar(int left, QColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    int left() const { return m_left; }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_left;
    QColor m_color;
};

class UsageView final : public QWidget {
    Q_OBJECT
public:
    // With `data` already known (rendering) nothing is read.
    explicit UsageView(ConnectorClient* client, std::optional<UsageData> data = std::nullopt,
                       Clock& clock = Clock::shared(), QWidget* parent = nullptr);

    const std::optional<UsageData>& data() const { return m_data; }
    bool failed() const { return m_failed; }

signals:
    void contentChanged();

private:
    void rebuild();

    QPointer<ConnectorClient> m_client;
    Clock& m_clock;
    std::optional<UsageData> m_data;
    bool m_failed = false;
    QVBoxLayout* m_column;
};

} // namespace halyard
