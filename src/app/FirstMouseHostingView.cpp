#include "FirstMouseHostingView.h"

#include "KeyPanel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace halyard {

FirstMouseHostingView::FirstMouseHostingView(QWidget* root, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The host itself never takes focus away from the user's application.
    setFocusPolicy(Qt::NoFocus);
    qApp->installEventFilter(this);
    setRootView(root);
}

FirstMouseHostingView::~FirstMouseHostingView()
{
    qApp->removeEventFilter(this);
}

void FirstMouseHostingView::setRootView(QWidget* root)
{
    if (m_root == root)
        return;
    if (m_root)
        delete m_root;
    m_root = root;
    if (root) {
        root->setParent(this);
        layout()->addWidget(root);
        root->show();
    }
}

bool FirstMouseHostingView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType())
        return false;
    auto* target = static_cast<QWidget*>(watched);
    if (target != this && !isAncestorOf(target))
        return false;
    auto* panel = qobject_cast<KeyPanel*>(window());
    if (!panel || panel->isActiveWindow())
        return false;
    // X11 delivers the press to the widget anyway; only a field that wants
    // the keyboard (the press may land on its viewport) needs the panel to
    // become key first.
    for (QWidget* w = target; w && w != this; w = w->parentWidget()) {
        if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus)
            && w->testAttribute(Qt::WA_InputMethodEnabled)) {
            panel->makeKey();
            w->setFocus(Qt::MouseFocusReason);
            break;
        }
    }
    return false;
}

} // namespace halyard
