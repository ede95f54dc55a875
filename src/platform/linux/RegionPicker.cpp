/*
 * Lets the user pick part of the screen on X11. grabAllScreens makes one still of every screen.
 * RegionPicker shows it full-screen, grabs the keyboard and pointer, and tracks a left-button drag
 * as the selection. Releasing the button, pressing Escape or pressing another button calls finish,
 * which emits the cropped picture, or a null image, exactly once.
 */
#include "platform/linux/RegionPicker.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

namespace halyard::platform {

namespace {
constexpr double kGrabRetry = 0.05;
constexpr int kGrabTries = 40;
} // namespace

// For example, from (10,20) to (4,30) gives x 4, y 20, width 6 and height 10; a click without
// moving gives width and height 0.
QRect selectionRect(QPoint from, QPoint to)
{
    const int x = std::min(from.x(), to.x()), y = std::min(from.y(), to.y());
    return QRect(x, y, std::abs(to.x() - from.x()), std::abs(to.y() - from.y()));
}

bool isDrag(const QRect& selection, const RegionPickerStyle& style)
{
    // Both sides must reach minDrag; with the default 4, a 10 by 3 selection counts as a click.
    return selection.width() >= style.minDrag && selection.height() >= style.minDrag;
}

QImage grabAllScreens(QRect* area)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    QRect all;
    qreal ratio = 1;
    // The still covers the union of all screen geometries at the highest device pixel ratio among
    // them.
    for (QScreen* s : screens) {
        all = all.united(s->geometry());
        ratio = std::max(ratio, s->devicePixelRatio());
    }
    if (all.isEmpty())
        return {};
    // For example, two 1920x1080 screens side by side at ratio 2 give 3840x1080 points and
    // 7680x2160 pixels. Gaps between screens stay black.
    QImage still(all.size() * ratio, QImage::Format_RGB32);
    still.setDevicePixelRatio(ratio);
    still.fill(Qt::black);
    bool any = false;
    QPainter p(&still);
    for (QScreen* s : screens) {
        const QPixmap shot = s->grabWindow(0);
        if (shot.isNull())
            continue;
        any = true;
        p.drawPixmap(QRect(s->geometry().topLeft() - all.topLeft(), s->geometry().size()), shot);
    }
    p.end();
    // When no screen yields a picture, area is left untouched and a null image is returned.
    if (!any)
        return {};
    if (area)
        *area = all;
    return still;
}

RegionPicker::RegionPicker(QImage still, QRect area, QWidget* parent)
    : QWidget(parent), m_still(std::move(still)), m_area(area)
{
    // Closing does not delete the widget; whoever receives finished owns it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QStringLiteral("Point at it"));
    resize(area.size());
}

void RegionPicker::start()
{
    // Above everything, the panels and the desktop's own bars included.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint);
    setGeometry(m_area);
    show();
    raise();
    activateWindow();
    m_grabTries = 0;
    grabInput();
}

void RegionPicker::grabInput()
{
    // A window becomes grabbable only once the server has mapped it.
    QWindow* w = windowHandle();
    const bool keys = w && w->setKeyboardGrabEnabled(true);
    const bool mouse = w && w->setMouseGrabEnabled(true);
    // Stops once both grabs hold, after kGrabTries attempts, or when the picker has already
    // finished.
    if ((keys && mouse) || ++m_grabTries >= kGrabTries || m_done)
        return;
    m_grab = Clock::shared().after(kGrabRetry, this, [this] { grabInput(); });
}

QImage RegionPicker::picked() const
{
    if (m_selection.isEmpty())
        return {};
    const qreal r = m_still.devicePixelRatio();
    // The overlay covers the whole still, whatever size the window got.
    const qreal sx = width() > 0 ? qreal(m_area.width()) / width() : 1;
    const qreal sy = height() > 0 ? qreal(m_area.height()) / height() : 1;
    const QRect px = QRectF(m_selection.x() * sx * r, m_selection.y() * sy * r, m_selection.width() * sx * r,
                            m_selection.height() * sy * r)
                         .toAlignedRect()
                         .intersected(m_still.rect());
    QImage out = m_still.copy(px);
    out.setDevicePixelRatio(1);
    return out;
}

void RegionPicker::paintEvent(QPaintEvent*)
{
    const RegionPickerStyle& st = kRegionPicker;
    QPainter p(this);
    p.drawImage(rect(), m_still);
    // The shade is painted everywhere except the selection, which shows the still undimmed.
    QRegion outside(rect());
    if (!m_selection.isEmpty())
        outside -= QRegion(m_selection);
    p.setClipRegion(outside);
    p.fillRect(rect(), st.shade);
    p.setClipping(false);
    if (!m_selection.isEmpty()) {
        p.setPen(QPen(st.edge, 1));
        p.setBrush(Qt::NoBrush);
        // Inset by one so the right and bottom edges fall inside the selection.
        p.drawRect(m_selection.adjusted(0, 0, -1, -1));
    }
}

void RegionPicker::mousePressEvent(QMouseEvent* e)
{
    // Any button other than the left one cancels.
    if (e->button() != Qt::LeftButton) {
        finish(false);
        return;
    }
    m_from = e->position().toPoint();
    m_selection = QRect();
    update();
}

void RegionPicker::mouseMoveEvent(QMouseEvent* e)
{
    // Mouse tracking delivers moves even with no button down; only moves after a left press change
    // the selection.
    if (!m_from)
        return;
    m_selection = selectionRect(*m_from, e->position().toPoint());
    update();
}

void RegionPicker::mouseReleaseEvent(QMouseEvent* e)
{
    if (!m_from || e->button() != Qt::LeftButton)
        return;
    m_selection = selectionRect(*m_from, e->position().toPoint());
    m_from.reset();
    finish(isDrag(m_selection));
}

void RegionPicker::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape)
        finish(false);
}

void RegionPicker::finish(bool keep)
{
    if (m_done)
        return;
    // The guard makes finished fire only once, even if Escape and a release both arrive.
    m_done = true;
    m_grab.cancel();
    // Cropped before hiding, while the widget still has its size.
    const QImage picture = keep ? picked() : QImage();
    if (QWindow* w = windowHandle()) {
        w->setKeyboardGrabEnabled(false);
        w->setMouseGrabEnabled(false);
    }
    hide();
    emit finished(picture);
}

} // namespace halyard::platform
