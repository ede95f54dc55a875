#include "pop/PopPanel.h"

#include "app/FirstMouseHostingView.h"
#include "app/KeyPanel.h"
#include "bar/Panels.h"
#include "conversation/InboxControls.h"
#include "style/Palette.h"
#include "style/Themed.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>

namespace halyard {

namespace {
constexpr qreal kPopRadius = 18;
}

QWidget* popChrome(QWidget* view)
{
    auto* chrome = new Surface(kPopRadius, [](const Palette& p) { return p.bg; },
                               [](const Palette& p) { return p.hairline(); });
    auto* layout = new QVBoxLayout(chrome);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    return chrome;
}

PopPanel::PopPanel(QObject* parent) : QObject(parent), m_panel(makePanel())
{
    m_panel->setWindowTitle(QStringLiteral("Halyard pop-up"));
}

PopPanel::~PopPanel()
{
    monitor(false);
}

void PopPanel::show(Factory factory, bool activate, const QRect& frame)
{
    m_panel->setContent(new FirstMouseHostingView(new Themed([factory] { return popChrome(factory()); })));
    m_panel->setNonActivating(!activate);
    m_panel->setFrame(frame);
    m_panel->orderFrontWithoutActivating();
    if (activate)
        m_panel->makeKey();
    monitor(true);
}

void PopPanel::close()
{
    const bool wasOpen = isOpen();
    m_panel->orderOut();
    m_panel->setContent(nullptr);
    monitor(false);
    if (wasOpen)
        emit closed();
}

bool PopPanel::isOpen() const
{
    return m_panel->content() != nullptr;
}

int PopPanel::fittingHeight(int width) const
{
    QWidget* content = m_panel->content();
    if (!content)
        return 0;
    return content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
}

void PopPanel::clickedAt(const QPoint& globalPos)
{
    if (isOpen() && !m_panel->frameGeometry().contains(globalPos))
        close();
}

void PopPanel::monitor(bool on)
{
    if (!watchApplication(this, m_monitoring, on))
        return;
    emit openChanged(on);
}

bool PopPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == m_panel.get()) {
            close();
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto* w = qobject_cast<QWidget*>(watched);
        // Another window of ours (the bar, say): close, and let the click through.
        if (w && w->window() != m_panel.get())
            close();
    }
    return false;
}

} // namespace halyard
