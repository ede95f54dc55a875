#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

namespace halyard {

// The QR code of `text` (UTF-8, error correction M): one module is 8 × 8
// pixels, black on white, no quiet zone. None when the text doesn't fit a
// QR code.
std::optional<QImage> qrImage(const QString& text);

// The QR code on its white rounded card: `side` points of code inside
// `padding` of white. Drawn without smoothing, so modules keep hard edges at
// any scale factor.
class QrCard final : public QWidget {
public:
    QrCard(QImage code, int side, int padding, qreal radius, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QImage code() const { return m_code; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage m_code;
    int m_side;
    int m_padding;
    qreal m_radius;
};

} // namespace halyard
