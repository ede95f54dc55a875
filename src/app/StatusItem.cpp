#include "StatusItem.h"

#include "StatusMenu.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/Palette.h"
#include "style/ThemeStore.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace halyard {

QRectF statusBadgeRect(int count)
{
    return count > 9 ? QRectF(8, 0, 10, 8) : QRectF(9, 0, 9, 9);
}

PanelInk panelInk(bool desktopPrefersDark)
{
    const QColor light(242, 242, 244);
    const QColor dark(28, 28, 32);
    QColor halo = desktopPrefersDark ? dark : light;
    halo.setAlphaF(0.8f);
    return {desktopPrefersDark ? light : dark, halo};
}

QImage statusItemImage(const QString& status, int count, const Palette& palette, qreal dpr, const PanelInk& ink)
{
    QImage image = statusPicture(status, palette, dpr, ink.body, ink.halo);
    if (count < 1 || status == QLatin1String("offline"))
        return image;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF badge = statusBadgeRect(count);
    // A thin cut in the tray's place of the picture keeps the badge apart from the ring.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(badge.adjusted(-0.75, -0.75, 0.75, 0.75), badge.height() / 2 + 0.75, badge.height() / 2 + 0.75);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setBrush(palette.blocked);
    p.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
    p.setFont(uiFont(count > 9 ? 6.5 : 8, QFont::Bold));
    p.setPen(Qt::black);
    p.drawText(badge, Qt::AlignCenter, count > 9 ? QStringLiteral("9+") : QString::number(count));
    return image;
}

StatusItem::StatusItem(QObject* parent) : QObject(parent)
{
    m_menu = new QMenu;
    // A platform theme chosen for this desktop draws tray menus its own way.
    followDesktopLook(m_menu, !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORMTHEME"));
    m_tray = new QSystemTrayIcon(this);
    m_tray->setContextMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, [this] { emit menuAboutToShow(m_menu); });
    connect(&ThemeStore::shared(), &ThemeStore::changed, this, &StatusItem::apply);
    connect(&ThemeStore::shared(), &ThemeStore::desktopChanged, this, &StatusItem::apply);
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

void StatusItem::update(const QString& overallStatus, int waiting)
{
    if (m_status == overallStatus && m_count == waiting)
        return;
    m_status = overallStatus;
    m_count = waiting;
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

void StatusItem::setAnnouncement(const QString& sentence)
{
    if (m_announcement == sentence)
        return;
    m_announcement = sentence;
    m_tray->setToolTip(toolTip());
}

QString StatusItem::toolTip() const
{
    const QString tip = statusTooltip(m_status, m_count);
    if (m_announcement.isEmpty() || m_count == 0 || m_status == QLatin1String("offline"))
        return tip;
    return tip + QLatin1Char('\n') + m_announcement;
}

QImage StatusItem::image() const
{
    return statusItemImage(m_status, m_count, currentPalette(), 2, ink());
}

bool StatusItem::isTrayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

PanelInk StatusItem::ink()
{
    // Without a preference the usual dark panel is assumed; the halo keeps
    // the picture legible on a light one.
    const ThemeStore& store = ThemeStore::shared();
    return panelInk(!store.desktopKnown() || store.desktopPrefersDark());
}

void StatusItem::apply()
{
    const Palette& palette = currentPalette();
    QIcon icon;
    // Drawn at the sizes trays ask for, so a 22 or 24 pixel tray gets crisp
    // strokes instead of a resampled 36 pixel picture.
    for (qreal dpr : {1.0, 22.0 / 18, 24.0 / 18, 2.0}) {
        QPixmap pm = QPixmap::fromImage(statusItemImage(m_status, m_count, palette, dpr, ink()));
        pm.setDevicePixelRatio(1); // trays scale the largest fitting size themselves
        icon.addPixmap(pm);
    }
    m_tray->setIcon(icon);
    m_tray->setToolTip(toolTip());
}

} // namespace halyard
