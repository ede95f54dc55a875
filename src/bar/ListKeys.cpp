/*
 * Drives keyboard navigation over the agents list. An application-wide event filter catches key
 * presses in the list's window. Arrows, j/k, Home and End move over the visible headers and rows,
 * sorted by their place on screen. Other keys become named accessible actions run on the current
 * stop. Each move sets the widget focus, scrolls the nearest scroll area and lays a transparent
 * ring widget over the stop. Escape and the window losing activation call the leave callback from
 * a zero-delay timer rather than from inside the filter.
 */
#include "ListKeys.h"

#include "base/Clock.h"
#include "style/Palette.h"
#include "style/ThemeStore.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>

#include <algorithm>

namespace halyard {

QString listKeyAction(int key, Qt::KeyboardModifiers modifiers)
{
    // Ctrl, Alt or Meta make the key none of the list's, so such shortcuts pass through; Shift is
    // not in the mask, so Shift+S still maps to Stop.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return {};
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: return QAccessibleActionInterface::pressAction();
    case Qt::Key_T: return QStringLiteral("Talk to");
    case Qt::Key_O: return QStringLiteral("Open in");
    case Qt::Key_S: return QStringLiteral("Stop");
    case Qt::Key_X: return QStringLiteral("Close");
    default: return {};
    }
}

// Drawn over the list, above the stop under the keys; clicks go through.
class ListKeys::Ring final : public QWidget {
public:
    explicit Ring(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAccessibleName(QString()); // a picture of the focus, which assistive technology tracks itself
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const Palette& pal = currentPalette();
        // Inset on every side so the stroke stays inside the stop: a 300×40 stop gets its ring
        // drawn from 1.5 to 298.5 across and 1.5 to 38.5 down.
        const QRectF r = QRectF(rect()).adjusted(kFocusRing.inset, kFocusRing.inset, -kFocusRing.inset,
                                                 -kFocusRing.inset);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(pal.rowHover());
        p.setPen(QPen(pal.accentBrush(r), kFocusRing.width));
        p.drawRoundedRect(r, kFocusRing.radius, kFocusRing.radius);
    }
};

namespace {

bool isStop(const QWidget* w)
{
    // Hidden widgets are skipped, so rows inside a folded section are not stops; the class test
    // goes by the meta-object's class names.
    if (!w->isVisible())
        return false;
    return w->inherits("halyard::MachineHeader") || w->inherits("halyard::ProjectHeader")
           || w->inherits("halyard::AgentRow");
}

QAccessibleActionInterface* actionsOf(QWidget* w)
{
    // A null widget, a widget with no accessible interface, or an interface with no actions all
    // give null, which act reads as no action.
    QAccessibleInterface* iface = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    return iface ? iface->actionInterface() : nullptr;
}

} // namespace

ListKeys::ListKeys(QWidget* list, std::function<void(bool)> leave)
    : m_list(list), m_ring(new Ring(list)), m_leave(std::move(leave))
{
    m_ring->hide();
    qApp->installEventFilter(this);
}

ListKeys::~ListKeys()
{
    qApp->removeEventFilter(this);
    delete m_ring;
}

QList<QWidget*> ListKeys::stops() const
{
    QList<QWidget*> out;
    if (!m_list)
        return out;
    for (QWidget* w : m_list->findChildren<QWidget*>())
        if (isStop(w))
            out << w;
    const QWidget* list = m_list;
    // Rebuilt on every call, so it reflects rows added or removed since. Ordered top to bottom by
    // top-left corner in list coordinates, then left to right; the stable sort keeps
    // findChildren's order for exact ties.
    std::stable_sort(out.begin(), out.end(), [list](QWidget* a, QWidget* b) {
        const QPoint pa = a->mapTo(list, QPoint()), pb = b->mapTo(list, QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return out;
}

int ListKeys::currentIndex() const
{
    // -1 when nothing is current, the current stop was deleted (the QPointer is null), or it is no
    // longer a visible stop.
    return m_current ? int(stops().indexOf(m_current.data())) : -1;
}

void ListKeys::focusFirst()
{
    if (!stops().isEmpty()) {
        moveTo(0);
        return;
    }
    // The rows are built once the list is shown and laid out: look again
    // for a while.
    int tries = 0;
    // Polls every 0.05 s, at most 60 times (about 3 s). The timer is cancelled once a stop is
    // current or the tries run out. `tries` is captured by value in a mutable lambda, so the count
    // carries from tick to tick.
    m_wait = Clock::shared().every(0.05, this, [this, tries]() mutable {
        if (!stops().isEmpty())
            moveTo(0);
        if (m_current || ++tries >= 60)
            m_wait.cancel();
    });
}

void ListKeys::move(int delta)
{
    const int at = currentIndex();
    // With no current stop, delta is ignored and the last index moved to is reused; if row 4
    // vanished, Down lands on whatever now sits at 4, clamped.
    moveTo(at < 0 ? m_lastIndex : at + delta);
}

void ListKeys::moveTo(int index)
{
    const QList<QWidget*> all = stops();
    if (all.isEmpty())
        return;
    // Clamped, so Up on the first stop and Down on the last stay put; -1 becomes 0.
    m_lastIndex = std::clamp(index, 0, int(all.size()) - 1);
    show(all[m_lastIndex]);
}

void ListKeys::show(QWidget* stop)
{
    m_current = stop;
    // Only the nearest enclosing scroll area scrolls, with no margin around the stop.
    for (QWidget* p = stop->parentWidget(); p; p = p->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(p)) {
            scroll->ensureWidgetVisible(stop, 0, 0);
            break;
        }
    // The widget focus is what screen readers follow and announce.
    stop->setFocus(Qt::OtherFocusReason);
    // Mapped after the scroll, so the ring lands where the stop now is; the ring is a child of the
    // list, hence list coordinates, and raise keeps it above the rows.
    m_ring->setGeometry(QRect(stop->mapTo(m_list.data(), QPoint()), stop->size()));
    m_ring->show();
    m_ring->raise();
    m_ring->update();
}

bool ListKeys::act(const QString& name)
{
    QAccessibleActionInterface* actions = actionsOf(m_current);
    if (!actions)
        return false;
    const QStringList names = actions->actionNames();
    // Exact name or prefix; the first match in the interface's own order wins, so a longer action
    // name beginning with "Talk to" is run for T.
    for (const QString& a : names)
        if (a == name || a.startsWith(name)) {
            actions->doAction(a);
            return true;
        }
    // A stop with one action of its own (a project's "Start a new agent in
    // …") does it on Enter.
    if (name == QAccessibleActionInterface::pressAction() && names.size() == 1) {
        actions->doAction(names.first());
        return true;
    }
    return false;
}

bool ListKeys::eventFilter(QObject* watched, QEvent* event)
{
    auto* w = qobject_cast<QWidget*>(watched);
    // Only events for widgets in the list's window are looked at; everything else passes on
    // untouched.
    if (!m_list || !w || w->window() != m_list->window())
        return false;
    if (event->type() == QEvent::WindowDeactivate && w == m_list->window()) {
        // The keyboard went elsewhere, by the user's choice: leave it there.
        // Left after this event, since leaving deletes this filter.
        if (m_leave)
            m_deferred = Clock::shared().after(0, this, [leave = m_leave] { leave(false); });
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Escape:
        // Leaving deletes this filter: after the event.
        if (m_leave)
            m_deferred = Clock::shared().after(0, this, [leave = m_leave] { leave(true); });
        // Consumed, so Escape never reaches the focused row.
        return true;
    case Qt::Key_Up:
    case Qt::Key_K: move(-1); return true;
    case Qt::Key_Down:
    case Qt::Key_J: move(1); return true;
    case Qt::Key_Home: moveTo(0); return true;
    // On an empty list this asks for -1, which moveTo ignores before clamping.
    case Qt::Key_End: moveTo(int(stops().size()) - 1); return true;
    default: break;
    }
    const QString action = listKeyAction(key->key(), key->modifiers());
    // Unmapped keys pass on. A mapped key is consumed even when the stop lacks that action, so it
    // never falls through to the focused widget.
    if (action.isEmpty())
        return false;
    act(action);
    return true;
}

} // namespace halyard
