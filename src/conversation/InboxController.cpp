/*
 * Controls the Inbox panel. It builds the panel window around an InboxView that Themed rebuilds,
 * keeps InboxUI's selection on the model's inbox items, and sizes the window from the model and UI
 * state. While the window holds the keyboard, it turns key presses into actions through
 * inbox::keyOutcome. Resizes caused only by content changes are queued, and they are held while
 * the pointer is over the window; LeaveWatch releases the hold when the pointer leaves. open turns
 * key monitoring on, while close, the window's hidden signal and the destructor turn it off.
 */
#include "conversation/InboxController.h"

#include "app/FirstMouseHostingView.h"
#include "app/KeyPanel.h"
#include "bar/BarController.h"
#include "bar/Panels.h"
#include "conversation/InboxUI.h"
#include "conversation/InboxView.h"
#include "conversation/SendReply.h"
#include "model/AppModel.h"
#include "style/Themed.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <cstdio>

namespace halyard {

namespace {

// An event filter that calls its callback when the watched object is its own parent and that
// object gets a Leave event. Events always pass on to the base filter.
class LeaveWatch final : public QObject {
public:
    LeaveWatch(QObject* parent, std::function<void()> left) : QObject(parent), m_left(std::move(left)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Leave && watched == parent())
            m_left();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_left;
};

} // namespace

InboxController::InboxController(AppModel& model, TerminalReader reader, QObject* parent)
    : QObject(parent), m_model(model), m_ui(new InboxUI(this)), m_window(makePanel())
{
    // A null reader is replaced by the model's client reader before the factory captures it.
    if (!reader)
        reader = clientReader(model);
    m_window->setWindowTitle(QStringLiteral("Inbox"));
    // The factory captures the reader by value, so each view Themed builds gets the same reader
    // and a close callback.
    auto* themed = new Themed([this, reader] {
        return new InboxView(m_model, *m_ui, [this] { close(); }, reader);
    });
    themed->setObjectName(QStringLiteral("InboxHost"));
    m_window->setContent(new FirstMouseHostingView(themed));
    // Hiding the panel, by any route, stops key monitoring.
    connect(m_window.get(), &KeyPanel::hidden, this, [this] { setMonitoring(false); });

    // Traced, the moment a digit would answer the selected card is said
    // (end-to-end tests wait for it).
    if (qEnvironmentVariableIntValue("HALYARD_TRACE") > 0)
        connect(m_ui, &InboxUI::settleRestarted, this, [this] {
            // Each settle restart stores a new trace timer, and the line is printed only if the
            // inbox is still visible when the digit settle delay ends.
            m_settleTrace = Clock::shared().after(inbox::kDigitSettle, this, [this] {
                if (isVisible())
                    std::fprintf(stderr, "halyard: inbox ready %s\n", qPrintable(m_ui->selectedId()));
            });
        });
    // Changes to the view and to the pending list both re-sync the selection; the call below does
    // the first sync.
    connect(&m_model, &AppModel::viewChanged, this, &InboxController::followItems);
    connect(&m_model, &AppModel::pendingChanged, this, &InboxController::followItems);
    followItems();

    connect(m_ui, &InboxUI::detailChanged, this, [this] {
        if (isVisible())
            QMetaObject::invokeMethod(this, [this] { layout(); }, Qt::QueuedConnection);
    });
    connect(m_ui, &InboxUI::contentHeightChanged, this, [this] {
        if (isVisible())
            QMetaObject::invokeMethod(this, [this] { layout(true); }, Qt::QueuedConnection);
    });
    m_window->installEventFilter(new LeaveWatch(m_window.get(), [this] {
        // Exchanging the flag clears the hold. A relayout happens only if a size was actually held
        // and the window is still shown.
        if (std::exchange(m_heldSize, false) && isVisible())
            layout();
    }));
}

InboxController::~InboxController()
{
    setMonitoring(false);
}

InboxView* InboxController::view() const
{
    // Walks host, then Themed, then view; a missing link anywhere gives null.
    auto* host = qobject_cast<FirstMouseHostingView*>(m_window->content());
    auto* themed = host ? qobject_cast<Themed*>(host->rootView()) : nullptr;
    return themed ? qobject_cast<InboxView*>(themed->content()) : nullptr;
}

bool InboxController::isVisible() const
{
    return m_window->isVisible();
}

bool InboxController::isKey() const
{
    return m_window->isVisible() && m_window->isActiveWindow();
}

void InboxController::followItems()
{
    const QList<Item> items = m_model.inbox();
    QStringList ids;
    ids.reserve(items.size());
    for (const Item& item : items)
        ids << item.id;
    m_ui->follow(ids);
    // The same item with other content (new options) is a card read afresh.
    const int sel = m_ui->selected();
    // An out-of-range selection gives no current item.
    const std::optional<Item> now = sel >= 0 && sel < items.size() ? std::optional(items[sel]) : std::nullopt;
    // The settle restarts only when the selected id stays the same but the Item now compares
    // unequal; a new id or no selection just records the new item.
    if (now && m_shownItem && now->id == m_shownItem->id && !(*now == *m_shownItem))
        m_ui->restartSettle();
    m_shownItem = now;
}

void InboxController::open(const std::optional<QString>& itemId, const std::optional<QString>& agentId)
{
    followItems();
    // Opening from hidden restarts the settle, while opening an already shown window does not.
    if (!isVisible())
        m_ui->restartSettle();
    const QList<Item> items = m_model.inbox();
    // itemId selects first, and agentId may then override it. An agent with an inbox item gets
    // that item selected and the detail closed; an agent without one gets its detail shown.
    if (itemId)
        m_ui->selectItem(*itemId);
    if (agentId) {
        const auto found = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.agent == *agentId; });
        if (found != items.end()) {
            m_ui->selectItem(found->id);
            m_ui->setDetail(std::nullopt);
        } else {
            m_ui->setDetail(*agentId);
        }
    }
    // The frame is computed and set before the window is made key and monitoring begins.
    layout();
    m_window->makeKey();
    setMonitoring(true);
    // A field that took the focus on its own would swallow the plain keys.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Focus is cleared only from a text field in this window, then given to the window so
            // plain keys reach the filter.
            if (editing())
                QApplication::focusWidget()->clearFocus();
            m_window->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

void InboxController::openItem(const QString& itemId)
{
    open(itemId);
    // The reply field is focused kFocusDelay (0.05 s) after open, not at once.
    m_focusTimer = Clock::shared().after(kFocusDelay, this, [this] { m_ui->requestReplyFocus(); });
}

void InboxController::close()
{
    m_window->orderOut();
    // Dropping the detail means the next open starts on the list.
    m_ui->setDetail(std::nullopt);
    setMonitoring(false);
}

void InboxController::toggle()
{
    if (isVisible())
        close();
    else
        open();
}

void InboxController::refresh()
{
    if (isVisible())
        layout();
}

void InboxController::setBar(BarController* bar)
{
    m_bar = bar;
    // A null bar is stored but registers nothing.
    if (bar)
        bar->addPanel(BarController::SidePanel::Inbox, m_window.get(), bar::Alignment::Top);
}

QRect InboxController::frame() const
{
    // The height depends on the pending list, on whether a detail is shown, on the items, on the
    // UI's content height and on whether a bar exists.
    inbox::HeightInput in;
    in.hasPending = !m_model.pending().isEmpty();
    in.detailShown = m_ui->detail().has_value();
    in.items = m_model.inbox();
    in.contentHeight = m_ui->contentHeight();
    in.barExists = bool(m_bar);
    const double height = inbox::windowHeight(in);
    if (m_bar)
        return m_bar->placePanel(BarController::SidePanel::Inbox, bar::Alignment::Top, inbox::kWidth, height).toRect();
    // Without a bar the frame sits at the origin with the height rounded up, e.g. 412.3 becomes
    // 413.
    return QRect(0, 0, int(inbox::kWidth), int(std::ceil(height)));
}

void InboxController::layout(bool contentOnly)
{
    // The window keeps its size under the pointer, so the card there stays
    // put; it fits its content again once the pointer leaves.
    if (contentOnly && m_window->frame().contains(QCursor::pos())) {
        m_heldSize = true;
        return;
    }
    const QRect f = frame();
    // Setting the frame only when it differs avoids needless window moves.
    if (f != m_window->frame())
        m_window->setFrame(f);
}

void InboxController::setMonitoring(bool on)
{
    watchApplication(this, m_monitoring, on);
}

bool InboxController::editing() const
{
    QWidget* w = QApplication::focusWidget();
    if (!w || w->window() != m_window.get())
        return false;
    // Only line edits, text edits and plain text edits in this window count as editing.
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w);
}

bool InboxController::eventFilter(QObject* watched, QEvent* event)
{
    // Each key press reaches the filter once per widget on its way up; act
    // on the first (the focus widget or the window itself).
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && isKey()) {
        auto* w = static_cast<QWidget*>(watched);
        // A key is acted on when the watched widget is the focus widget, or there is no focus
        // widget, or the watched widget is the window itself. Returning handleKey's result stops
        // consumed keys from going further.
        if (w->window() == m_window.get() && (w == QApplication::focusWidget() || !QApplication::focusWidget()
                                              || w == m_window.get()))
            return handleKey(*static_cast<QKeyEvent*>(event));
    }
    return QObject::eventFilter(watched, event);
}

bool InboxController::handleKey(const QKeyEvent& event)
{
    const QList<Item> items = m_model.inbox();
    inbox::KeyPress key;
    key.text = event.text();
    key.escape = event.key() == Qt::Key_Escape;
    key.down = event.key() == Qt::Key_Down;
    key.up = event.key() == Qt::Key_Up;
    // Only Control, Alt and Meta count as modifiers here; Shift does not.
    key.modified = event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    inbox::KeyState state;
    state.hasPending = !m_model.pending().isEmpty();
    state.detailShown = m_ui->detail().has_value();
    state.editing = editing();
    state.count = int(items.size());
    state.selected = m_ui->selected();
    state.settled = m_ui->settled();
    // The selection is clamped to the count, and the current item is set only when the clamped
    // index is inside the list, so an empty list leaves it unset.
    const int sel = inbox::clampSelection(state.selected, state.count);
    if (sel < items.size())
        state.current = items[sel];

    const inbox::KeyOutcome out = inbox::keyOutcome(key, state);
    using A = inbox::KeyAction;
    switch (out.action) {
    case A::None:
    case A::Consume:
        break;
    case A::TakeBack:
        m_model.takeBack();
        break;
    case A::LeaveDetail:
        m_ui->setDetail(std::nullopt);
        break;
    case A::EndEditing:
        // Focus leaves the field and goes to the window, so the next plain keys drive the inbox
        // again.
        QApplication::focusWidget()->clearFocus();
        m_window->setFocus(Qt::OtherFocusReason);
        break;
    case A::Close:
        close();
        break;
    case A::Select:
        m_ui->setSelected(out.select);
        break;
    case A::Clear:
        // Clear, OpenAgent, Answer and Reply read state.current, which the clamp above sets
        // whenever the list is non-empty.
        m_model.clearItem(*state.current);
        break;
    case A::FocusReply:
        m_ui->requestReplyFocus();
        break;
    case A::OpenAgent:
        m_ui->setDetail(state.current->agent);
        break;
    case A::Answer:
        m_model.answer(*state.current, out.digit);
        break;
    case A::Reply:
        // A digit that matches no reply sends nothing.
        if (const auto text = inbox::replyByNumber(*state.current, out.digit))
            sendReply(m_model, state.current->agent, *text, state.current->id);
        break;
    }
    // The outcome alone decides whether the key goes further, whatever action ran.
    return out.consumed();
}

} // namespace halyard
