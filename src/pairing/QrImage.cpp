#include "QrImage.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace halyard {

namespace {

constexpr int kModulePixels = 8;

} // namespace

std::optional<QImage> qrImage(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        return std::nullopt;
    // Version 0: the smallest that fits; 8-bit mode keeps the bytes as given.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code || code->width <= 0)
        return std::nullopt;
    const int width = code->width;
    QImage image(width * kModulePixels, width * kModulePixels, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x)
            if (code->data[y * width + x] & 1) // the low bit marks a dark module
                painter.fillRect(x * kModulePixels, y * kModulePixels, kModulePixels, kModulePixels, Qt::black);
    painter.end();
    return image;
}

QrCard::QrCard(QImage code, int side, int padding, qreal radius, QWidget* parent)
    : QWidget(parent), m_code(std::move(code)), m_side(side), m_padding(padding), m_radius(radius)
{
    setFixedSize(sizeHint());
}

QSize QrCard::sizeHint() const { return {m_side + 2 * m_padding, m_side + 2 * m_padding}; }

void QrCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    // Nearest-neighbour scaling: a module is a crisp square at any scale factor.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(m_padding, m_padding, m_side, m_side), m_code);
}

} // namespace halyard
