#pragma once

#include <QLayout>
#include <QList>

namespace halyard {

// Lays children out left to right at their ideal size, starting a new line
// when the next one would pass the width (a line always takes one child).
class FlowRow final : public QLayout {
public:
    explicit FlowRow(qreal spacing, QWidget* parent = nullptr);
    ~FlowRow() override;

    // Width available when none is given.
    static constexpr int kDefaultWidth = 440;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

    // The frames of children of these sizes in width `width`, and the size
    // the row reports.
    static QList<QRect> place(const QList<QSize>& sizes, int width, int spacing, QSize* total = nullptr);

private:
    QList<QSize> sizes() const;
    QList<QLayoutItem*> m_items;
    int m_gap;
};

} // namespace halyard
