/*
 * Builds the Inbox window's widgets and keeps them in step with the model: a header row, then
 * either a scrolling list of item cards or one agent detail in its place, with undo toasts laid
 * over the bottom. Model and InboxUI signals run sync at once while the view is visible; while it
 * is hidden they only set a dirty flag, and showEvent syncs later. syncList reconciles cards by
 * item id, reuses unchanged ones, and reports the list's height to InboxUI for sizing the window.
 * The card under the pointer is anchored, so the list scrolls to hold it still, and replaced
 * widgets are hidden and deleted later.
 */
#include "conversation/InboxView.h"

#include "base/Clock.h"
#include "conversation/InboxControls.h"
#include "conversation/InboxLogic.h"
#include "conversation/InboxUI.h"
#include "conversation/ItemCard.h"
#include "conversation/UndoToast.h"
#include "model/AppModel.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/ScrollBars.h"
#include "style/ThemeStore.h"

#include <QApplication>
#include <QCursor>
#include <QScopedValueRollback>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace halyard {

namespace {

// Shared by the painted outline and the scroll bar's style sheet, so both follow the same corners.
constexpr int kCornerRadius = 18;

// Views may go while one of their own signals is being delivered (a reply
// sent from a card hides that card), so they leave at the next turn.
void retire(QWidget* w)
{
    if (!w)
        return;
    w->hide();
    w->deleteLater();
}

// Plain text format shows item texts literally, even when they contain markup characters; the
// colour goes in through the palette's WindowText role.
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font);
    l->setWordWrap(true);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

} // namespace

InboxView::InboxView(AppModel& model, InboxUI& ui, std::function<void()> onClose, TerminalReader reader,
                     QWidget* parent)
    : QWidget(parent), m_model(model), m_ui(ui), m_onClose(std::move(onClose)), m_reader(std::move(reader))
{
    setObjectName(QStringLiteral("InboxView"));
    setAccessibleName(QStringLiteral("Inbox"));
    // The window's rounded shape is painted in paintEvent; the translucent background lets the
    // corners outside it show through.
    setAttribute(Qt::WA_TranslucentBackground);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    m_list = new QVBoxLayout(m_content);
    m_list->setSpacing(12);
    // The trailing stretch keeps the cards packed at the top, and the empty state and cards are
    // inserted by index ahead of it.
    m_list->addStretch(1);
    m_scroll->setWidget(m_content);
    // setWidget fills the content's background; the window's own shows through.
    m_content->setAutoFillBackground(false);
    QPalette clear = m_scroll->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    m_scroll->setPalette(clear);
    // Inside the window's rounded corners, in the theme's colours.
    m_scroll->verticalScrollBar()->setStyleSheet(scrollBarSheet(currentPalette(), kCornerRadius));
    m_column->addWidget(m_scroll, 1);

    // The toast holder is a child that is kept out of m_column; placeToasts sets its geometry so
    // it floats over the list's bottom.
    m_toasts = new QWidget(this);
    auto* tl = new QVBoxLayout(m_toasts);
    tl->setContentsMargins(16, 0, 16, 0);
    tl->setSpacing(8);

    auto later = [this] {
        if (isVisible())
            sync();
        else
            m_dirty = true;
    };
    connect(&model, &AppModel::viewChanged, this, later);
    connect(&model, &AppModel::linkStateChanged, this, later);
    // Only a pending change marks the toasts for rebuilding; the other signals leave them alone.
    connect(&model, &AppModel::pendingChanged, this, [this, later] {
        m_toastsDirty = true;
        later();
    });
    connect(&ui, &InboxUI::detailChanged, this, later);
    connect(&ui, &InboxUI::selectedChanged, this, [this] {
        if (m_syncingList)
            return; // the list shows it when its cards are in place
        // Cards are made for the selection and the one after it before the new choice is shown, so
        // keys can step past the loaded batch.
        growTo(m_ui.selected() + 2);
        syncSelection(newChoice());
    });
    // When the window takes the keyboard, the selected card takes the focus,
    // so a screen reader says which item the plain keys act on.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Focus landing on the top-level window itself, not on one of its children, hands it on to
        // the selected card.
        if (now && now == window() && now != this)
            focusSelectedCard();
    });
    connect(&ui, &InboxUI::focusReplyChanged, this, [this] {
        // A count of 0 means no request has been made yet, and requests are ignored while the
        // detail is shown.
        if (m_ui.focusReply() <= 0 || m_detail)
            return;
        const int i = inbox::clampSelection(m_ui.selected(), int(m_order.size()));
        if (i < m_order.size())
            m_order[i]->focusReply();
    });
    // The list settles after the cards changed (a scroll bar comes, lines
    // wrap anew): the card under the pointer is held where it was meanwhile.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (!m_anchor.id.isEmpty())
            keepAnchor(m_anchor);
    });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        // Within 400 pixels of the bottom, another batch of cards is made.
        if (v + 400 >= m_scroll->verticalScrollBar()->maximum())
            growTo(m_limit + kBatch);
    });
    sync();
}

InboxView::~InboxView() = default;

QList<ItemCard*> InboxView::cards() const
{
    return m_order;
}

void InboxView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_dirty)
        sync();
}

void InboxView::sync()
{
    m_dirty = false;
    syncHeader();
    syncBody();
    // Toasts are rebuilt only after the pending list changed, so the other syncs do not recreate
    // them.
    if (m_toastsDirty)
        syncToasts();
}

void InboxView::syncHeader()
{
    const int count = int(m_model.inbox().size());
    const inbox::LinkDot dot = inbox::linkDot(m_model.linkState(), m_model.view());
    const bool online = m_model.linkState() == LinkState::Online;
    const auto key = std::make_tuple(count, dot.good, dot.text, online);
    // The header is rebuilt only when the count, the dot or the online state changes; the tuple
    // compares all four of them.
    if (m_header && key == m_headerKey)
        return;
    m_headerKey = key;
    const Palette& pal = currentPalette();
    auto* header = new QWidget(this);
    header->setFixedHeight(int(inbox::kHeaderHeight));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(10);
    row->addWidget(label(QStringLiteral("Inbox"), uiFont(14, QFont::DemiBold), pal.text, header));
    if (count > 0) {
        auto* badge = new CountBadge(count, header);
        badge->setFixedSize(badge->sizeHint());
        row->addWidget(badge);
    }
    row->addStretch(1);
    if (!online) {
        // Said in words too: the cards may be from before the connector went away.
        auto* down = label(dot.text, uiFont(12), pal.text2, header);
        down->setObjectName(QStringLiteral("linkLine"));
        down->setWordWrap(false);
        row->addWidget(down);
    }
    row->addWidget(new LinkDotView(dot.good, dot.text, header));
    auto* close = new RoundButton(QStringLiteral("xmark"), 24, 10, [](const Palette& p) { return p.fill(); },
                                  [](const Palette& p) { return p.text2; }, QStringLiteral("Close"), header);
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    row->addWidget(close);
    // A new header takes the old one's slot in the column, and the old one is retired.
    if (m_header) {
        m_column->replaceWidget(m_header, header);
        retire(m_header);
    } else {
        m_column->insertWidget(0, header);
    }
    m_header = header;
}

void InboxView::syncBody()
{
    // A detail id whose agent the model no longer has falls back to the list, and the detail
    // widget is retired.
    const std::optional<Agent> agent = m_ui.detail() ? m_model.agent(*m_ui.detail()) : std::nullopt;
    if (agent) {
        // The same agent is updated in place, so its widget keeps its state; a different agent
        // gets a new widget.
        if (m_detail && m_detail->agent().id == agent->id) {
            m_detail->setAgent(*agent);
        } else {
            retire(m_detail);
            m_detail = new AgentDetail(m_model, *agent, m_reader, this);
            // Clearing the detail emits detailChanged, which syncs the view back to the list.
            m_detail->onClose = [this] { m_ui.setDetail(std::nullopt); };
            m_column->addWidget(m_detail, 1);
        }
        m_scroll->hide();
        m_detail->show();
        return;
    }
    retire(m_detail);
    m_detail = nullptr;
    m_scroll->show();
    syncList();
}

void InboxView::growTo(int count)
{
    if (count <= m_limit)
        return;
    // The limit is rounded up to a whole multiple of kBatch, and it only ever grows.
    m_limit = ((count + kBatch - 1) / kBatch) * kBatch;
    if (!m_detail)
        syncList();
}

void InboxView::syncList()
{
    const QList<Item> items = m_model.inbox();
    QStringList ids;
    for (const Item& item : items)
        ids << item.id;
    // follow may emit selectedChanged; the flag keeps that handler from acting on the old cards,
    // and syncSelection below shows the selection instead.
    m_syncingList = true;
    m_ui.follow(ids);
    m_syncingList = false;
    // The anchor is taken before any card moves, so keepAnchor can measure what moved.
    const Anchor anchor = anchorUnderPointer();
    m_anchor = anchor;
    const int bottom = items.isEmpty() ? 8 : 70;
    m_list->setContentsMargins(12, 0, 12, bottom);

    // Empty state.
    retire(m_empty);
    m_empty = nullptr;
    if (items.isEmpty()) {
        const Palette& pal = currentPalette();
        const inbox::EmptyState text = inbox::emptyState(m_model.linkState(), m_model.agents());
        m_empty = new QWidget(m_content);
        auto* col = new QVBoxLayout(m_empty);
        col->setContentsMargins(4, 6, 4, 0);
        col->setSpacing(4);
        col->addWidget(label(text.title, uiFont(14, QFont::DemiBold), pal.text, m_empty));
        col->addWidget(label(text.line, uiFont(12.5), pal.text2, m_empty));
        m_list->insertWidget(0, m_empty);
    }

    const int shown = std::min<int>(int(items.size()), m_limit);
    // A change in the number of cards, or an empty list, already counts as changed, so the height
    // is measured again.
    bool changed = m_order.size() != shown || items.isEmpty();
    QHash<QString, ItemCard*> keep;
    QList<ItemCard*> order;
    order.reserve(shown);
    for (int i = 0; i < shown; ++i) {
        const Item& item = items[i];
        // take removes each card as it is claimed, so whatever is left in m_cards after the loop
        // belongs to items that are gone or past the limit.
        ItemCard* card = m_cards.take(item.id);
        // A card whose item differs is replaced rather than updated.
        if (card && !(card->item() == item)) {
            m_list->removeWidget(card);
            retire(card);
            card = nullptr;
        }
        if (!card) {
            changed = true;
            card = new ItemCard(m_model, item, m_content);
            const QString id = item.id;
            const QString agentId = item.agent;
            // Id and agent are captured by value, so the callbacks still work after the item list
            // is replaced.
            card->onSelect = [this, id] { selectItem(id); };
            card->onOpenAgent = [this, agentId] { openAgent(agentId); };
        } else {
            card->refreshAgent();
        }
        keep.insert(item.id, card);
        order << card;
    }
    for (ItemCard* gone : std::as_const(m_cards)) {
        m_list->removeWidget(gone);
        retire(gone);
    }
    m_cards = keep;
    const int offset = m_empty && items.isEmpty() ? 1 : 0;
    for (int i = 0; i < order.size(); ++i) {
        // Only cards out of place are moved, and any move marks the list changed.
        if (m_list->indexOf(order[i]) != i + offset) {
            changed = true;
            m_list->removeWidget(order[i]);
            m_list->insertWidget(i + offset, order[i]);
        }
        order[i]->show();
    }
    m_order = order;
    // The card under the pointer holds still, even for a new choice.
    syncSelection(newChoice() && anchor.id.isEmpty());
    keepAnchor(anchor);
    if (changed)
        measure();
}

bool InboxView::newChoice()
{
    // Only another item selected scrolls; the chosen card moving in the
    // list (items came above it) does not.
    const bool chosen = m_ui.selectedId() != m_scrolledTo;
    // Reading records the id, so a second call returns false until another item is selected; the
    // order of callers matters.
    m_scrolledTo = m_ui.selectedId();
    return chosen;
}

InboxView::Anchor InboxView::anchorUnderPointer() const
{
    // An empty anchor comes back when the list is hidden or the pointer is outside the viewport.
    // The y is the card's top in viewport coordinates.
    if (!m_scroll->isVisible())
        return {};
    const QPoint at = m_content->mapFromGlobal(QCursor::pos());
    if (!m_scroll->viewport()->rect().contains(m_scroll->viewport()->mapFromGlobal(QCursor::pos())))
        return {};
    for (ItemCard* card : m_order)
        if (card->geometry().contains(at))
            return {card->item().id, card->mapTo(m_scroll->viewport(), QPoint(0, 0)).y()};
    return {};
}

void InboxView::keepAnchor(const Anchor& anchor)
{
    // The card under the pointer stays where it is when items come or go
    // above it: the list scrolls by what moved.
    ItemCard* card = anchor.id.isEmpty() ? nullptr : m_cards.value(anchor.id);
    // The guard stops the nested call: setRange and setValue below can emit rangeChanged, which
    // calls keepAnchor again.
    if (!card || m_anchoring)
        return;
    const QScopedValueRollback<bool> once(m_anchoring, true);
    // Laying out now, and flushing posted layout requests, puts the cards where they will be
    // before the move is measured.
    m_content->layout()->activate();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Example: a card that was at 100 and now sits at 160 after an item came above it moves the
    // bar by 60. The range is widened first, so setValue is not clamped.
    const int moved = card->mapTo(m_scroll->viewport(), QPoint(0, 0)).y() - anchor.y;
    if (moved != 0) {
        QScrollBar* bar = m_scroll->verticalScrollBar();
        bar->setRange(0, std::max(bar->maximum(), bar->value() + moved));
        bar->setValue(bar->value() + moved);
    }
}

void InboxView::focusSelectedCard()
{
    const int sel = m_ui.selected();
    if (sel < 0 || sel >= m_order.size() || !isActiveWindow())
        return;
    // A reply being typed keeps the keyboard.
    QWidget* focus = QApplication::focusWidget();
    // A reply field or another widget keeps the keyboard; only the window, this view or a card
    // hands it to the selected card.
    if (focus && focus != window() && focus != this && !qobject_cast<ItemCard*>(focus))
        return;
    m_order[sel]->setFocus(Qt::OtherFocusReason);
}

void InboxView::syncSelection(bool scroll)
{
    const int sel = m_ui.selected();
    for (int i = 0; i < m_order.size(); ++i)
        m_order[i]->setSelected(i == sel);
    focusSelectedCard();
    if (scroll && sel >= 0 && sel < m_order.size()) {
        ItemCard* card = m_order[sel];
        m_content->layout()->activate();
        // The margin centres the card: a viewport of 500 and a card of 200 give 150 above and
        // below.
        const int margin = std::max(0, (m_scroll->viewport()->height() - card->height()) / 2);
        m_scroll->ensureWidgetVisible(card, 0, margin);
    }
}

double InboxView::measuredHeight() const
{
    // Before the first resize the width may be 0, so the window's width of 460 is used.
    const int w = std::max(1, width() > 0 ? width() : int(inbox::kWidth));
    return m_list->totalHeightForWidth(w);
}

void InboxView::measure()
{
    const double h = measuredHeight();
    // Differences of a point or less are not passed on, so small changes in measurement do not
    // emit contentHeightChanged.
    if (std::abs(h - m_ui.contentHeight()) > 1)
        m_ui.setContentHeight(h);
}

void InboxView::syncToasts()
{
    m_toastsDirty = false;
    auto* layout = static_cast<QVBoxLayout*>(m_toasts->layout());
    // Every toast widget is removed, and then only the newest two pending entries get one: with 5
    // pending, entries 3 and 4 are shown.
    while (QLayoutItem* item = layout->takeAt(0)) {
        retire(item->widget());
        delete item;
    }
    const QList<Pending>& pending = m_model.pending();
    for (qsizetype i = std::max<qsizetype>(0, pending.size() - 2); i < pending.size(); ++i)
        layout->addWidget(new UndoToast(pending[i].label, [this] { m_model.takeBack(); }, m_toasts));
    m_toasts->setVisible(!pending.isEmpty());
    placeToasts();
}

void InboxView::placeToasts()
{
    const int h = m_toasts->layout()->sizeHint().height();
    // The toasts sit 16 points above the bottom edge at full width, and raise keeps them above the
    // list or the detail.
    m_toasts->setGeometry(0, height() - 16 - h, width(), h);
    m_toasts->raise();
}

void InboxView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeToasts();
    // While the detail is shown the list is hidden, so it is not measured.
    if (!m_detail)
        measure();
}

void InboxView::paintEvent(QPaintEvent*)
{
    const Palette& pal = currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel border on whole pixels. The border is faint white on
    // dark themes and faint black on light ones.
    const QPainterPath shape = continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius);
    p.fillPath(shape, pal.bg);
    p.setPen(QPen(pal.isDark ? QColor(255, 255, 255, 23) : QColor(0, 0, 0, 26), 1));
    p.drawPath(shape);
}

void InboxView::selectItem(const QString& id)
{
    m_ui.selectItem(id);
}

void InboxView::openAgent(const QString& agentId)
{
    m_ui.setDetail(agentId);
}

} // namespace halyard
