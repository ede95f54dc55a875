#include "StatusItem.h"

#include "StatusMenu.h"
#include "style/Marks.h"
#include "style/Palette.h"
#include "style/ThemeStore.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace halyard {

QImage statusItemImage(const QString& status, int count, const Palette& palette, qreal dpr)
{
    QImage image = statusPicture(status, palette, dpr);
    if (count < 1)
        return image;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QString text = count > 9 ? QStringLiteral("9+") : QString::number(count);
    const QRectF badge = count > 9 ? QRectF(7, 0, 11, 9) : QRectF(9, 0, 9, 9);
    p.setPen(Qt::NoPen);
    p.setBrush(palette.blocked);
    p.drawRoundedRect(badge, 4.5, 4.5);
    QFont f;
    f.setPixelSize(8);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, text);
    return image;
}

StatusItem::StatusItem(QObject* parent) : QObject(parent)
{
    m_menu = new QMenu;
    m_tray = new QSystemTrayIcon(this);
    m_tray->setContextMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, [this] { emit menuAboutToShow(m_menu); });
    // A left click opens the menu too, as a status item does.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            emit activated();
            if (!m_menu->isVisible())
                m_menu->popup(QCursor::pos());
        }
    });
    apply();
}

StatusItem::~StatusItem()
{
    m_tray->hide();
    delete m_menu;
}

void StatusItem::update(const QString& overallStatus, int questionCount)
{
    if (m_status == overallStatus && m_count == questionCount)
        return;
    m_status = overallStatus;
    m_count = questionCount;
    apply();
}

void StatusItem::show()
{
    m_tray->show();
}

void StatusItem::hide()
{
    m_tray->hide();
}

QString StatusItem::title() const
{
    return statusTitle(m_count);
}

QString StatusItem::toolTip() const
{
    return statusTooltip(m_status, m_count);
}

QImage StatusItem::image() const
{
    return statusItemImage(m_status, m_count, currentPalette(), 2);
}

bool StatusItem::isTrayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::apply()
{
    const Palette& palette = currentPalette();
    QIcon icon;
    for (qreal dpr : {1.0, 2.0}) {
        QPixmap pm = QPixmap::fromImage(statusItemImage(m_status, m_count, palette, dpr));
        pm.setDevicePixelRatio(1); // trays scale the largest fitting size themselves
        icon.addPixmap(pm);
    }
    m_tray->setIcon(icon);
    m_tray->setToolTip(toolTip());
}

} // namespace halyard
