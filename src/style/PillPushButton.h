#pragma once

#include "style/Marks.h"

#include <QAbstractButton>

namespace halyard {

// A button drawn in the pill style: primary (filled with the text colour) or
// not, an optional leading symbol and trailing key cap. 80 % while pressed,
// 40 % while disabled; a disabled button takes no press at all.
class PillPushButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit PillPushButton(const QString& text = QString(), bool primary = false, QWidget* parent = nullptr);

    bool primary() const { return m_style.primary; }
    void setPrimary(bool primary);
    QString symbolName() const { return m_symbol; }
    void setSymbolName(const QString& name);
    QString keyCap() const { return m_keyCap; }
    void setKeyCap(const QString& key);

    // The opacity it is drawn at right now.
    qreal drawnOpacity() const { return PillButtonStyle::opacity(isDown(), isEnabled()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    PillButtonStyle m_style;
    QString m_symbol;
    QString m_keyCap;
};

} // namespace halyard
