/*
 * A frameless, always-on-top tool window that can show without taking focus, become key on
 * request, draw translucently when a compositor runs, cut its shape to its painted content, and
 * hold a fixed frame. Its flags decide what each show, hide and resize re-applies: showing puts
 * the window on all desktops, sets the frame now and once more on the next Clock tick, and
 * reshapes; hiding cancels that tick and, for non-activating panels, shuts focus again.
 */
#include "KeyPanel.h"

#include "platform/WindowSystem.h"

#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <QScopedValueRollback>
#include <QVBoxLayout>
#include <QWindow>

namespace halyard {

namespace {
// -1 follows the platform; 0 or 1 force compositing off or on for every panel, read whenever a
// panel applies its translucency.
int g_compositingOverride = -1;

bool compositing()
{
    if (g_compositingOverride >= 0)
        return g_compositingOverride == 1;
    return platform::compositingActive();
}
} // namespace

void KeyPanel::setCompositingOverride(int value)
{
    g_compositingOverride = value;
}

KeyPanel::KeyPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A tool window would otherwise close the application's last window.
    setAttribute(Qt::WA_QuitOnClose, false);
}

KeyPanel::~KeyPanel() = default;

void KeyPanel::setNonActivating(bool on)
{
    m_nonActivating = on;
    setAttribute(Qt::WA_ShowWithoutActivating, on);
    if (windowHandle())
        windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, on);
    else
        setWindowFlag(Qt::WindowDoesNotAcceptFocus, on);
}

void KeyPanel::setBypassWindowManager(bool on)
{
    const bool visible = isVisible();
    // Changing a window flag hides a visible widget, so one that was shown is shown again.
    setWindowFlag(Qt::X11BypassWindowManagerHint, on);
    if (visible)
        show();
}

void KeyPanel::setTranslucent(bool on)
{
    m_translucent = on;
    applyTranslucency();
}

void KeyPanel::applyTranslucency()
{
    m_composited = compositing();
    // Translucent only when asked for and a compositor is running; otherwise the panel stays
    // opaque.
    const bool alpha = m_translucent && m_composited;
    setAttribute(Qt::WA_TranslucentBackground, alpha);
    setAttribute(Qt::WA_NoSystemBackground, alpha);
    if (!isShapeMasked())
        clearMask();
    else
        updateShape();
}

void KeyPanel::updateShape()
{
    // Rendering sends the panel's pending resize, whose handler shapes again.
    if (!isShapeMasked() || size().isEmpty() || m_shaping)
        return;
    // Guards against re-entry while the content is rendered below.
    const QScopedValueRollback guard(m_shaping, true);
    // The content paints its own outline (rounded capsules and cards); what
    // it leaves transparent is cut away instead of showing black.
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Each pixel is either kept or cut; content that is wholly transparent clears the mask
    // instead.
    const QImage alpha = image.createAlphaMask(Qt::MonoOnly | Qt::ThresholdDither);
    if (alpha.isNull())
        return;
    const QBitmap bitmap = QBitmap::fromImage(alpha);
    const QRegion shape(bitmap);
    if (shape.isEmpty())
        clearMask();
    else
        setMask(shape);
}

void KeyPanel::setFrame(const QRect& frame)
{
    m_frame = frame;
    m_hasFrame = true;
    applyFrame();
}

void KeyPanel::applyFrame()
{
    if (!m_hasFrame)
        return;
    // A mapped window is also forced through the platform layer, since the window manager may have
    // placed it elsewhere.
    setGeometry(m_frame);
    if (isVisible() && windowHandle())
        platform::forceGeometry(windowHandle(), m_frame.x(), m_frame.y(), m_frame.width(), m_frame.height());
}

void KeyPanel::setContent(QWidget* content)
{
    if (m_content == content)
        return;
    if (m_content)
        delete m_content;
    m_content = content;
    if (content) {
        content->setParent(this);
        layout()->addWidget(content);
        content->show();
    }
    if (isShapeMasked())
        updateShape();
}

void KeyPanel::orderFrontWithoutActivating()
{
    // Non-activating only for this show; the earlier setting is restored so later shows behave as
    // configured.
    const bool before = testAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    show();
    raise();
    setAttribute(Qt::WA_ShowWithoutActivating, before);
}

void KeyPanel::orderOut()
{
    hide();
}

void KeyPanel::makeKey()
{
    if (!isVisible()) {
        // A hidden panel is shown with activation allowed, since it is about to become key.
        setAttribute(Qt::WA_ShowWithoutActivating, false);
        show();
    }
    // Focus is let in only while the panel is key; orderOut shuts it again.
    if (windowHandle())
        windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    raise();
    activateWindow();
    if (windowHandle())
        windowHandle()->requestActivate();
}

void KeyPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (windowHandle())
        platform::setOnAllDesktops(windowHandle());
    applyFrame();
    // Some window managers place the window at (0,0) once it maps.
    m_reapply = Clock::shared().after(0, this, [this] { applyFrame(); });
    if (isShapeMasked())
        updateShape();
    emit shown();
}

void KeyPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_reapply.cancel();
    // Undoes what makeKey opened, so the next show takes no focus.
    if (m_nonActivating && windowHandle())
        windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    emit hidden();
}

void KeyPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (isShapeMasked())
        updateShape();
}

} // namespace halyard
