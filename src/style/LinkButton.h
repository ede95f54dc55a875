#pragma once

#include <QAbstractButton>

namespace halyard {

// A text button drawn as a link in the accent colour.
class LinkButton final : public QAbstractButton {
    Q_OBJECT
public:
    LinkButton(const QString& text, qreal size, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace halyard
