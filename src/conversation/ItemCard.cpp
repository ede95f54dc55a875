/*
 * Builds the card for one inbox item as a vertical column: agent head, Markdown title, an optional
 * body, then option buttons or quick-reply buttons, and finally a reply box with a send button
 * beside a clear button. Which sections appear is decided once by inbox::cardParts, and the
 * constructor only follows its flags. Every action goes to the model: an option calls answer with
 * its number, quick replies and the reply box go through sendReply with this item's id, and clear
 * calls clearItem. The owner sets onSelect and onOpenAgent, and a press on the card or in its
 * reply field fires onSelect.
 */
#include "conversation/ItemCard.h"

#include "conversation/AgentHead.h"
#include "conversation/FlowRow.h"
#include "conversation/InboxLogic.h"
#include "conversation/MarkdownText.h"
#include "conversation/SendReply.h"
#include "model/AppModel.h"
#include "style/Fonts.h"
#include "style/ThemeStore.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace halyard {

namespace {

// Returned as a function of the palette rather than a fixed colour, so whoever applies it resolves
// it against the palette it is given.
PaletteColor edge()
{
    return [](const Palette& p) { return p.fillEdge(); };
}

// White on dark palettes and black on light ones, with alpha scaled to 0–255: 0.28 gives int(71.4)
// = 71, and 0.18 gives 45.
PaletteColor strong(qreal alpha)
{
    return [alpha](const Palette& p) { return p.isDark ? QColor(255, 255, 255, int(alpha * 255)) : QColor(0, 0, 0, int(alpha * 255)); };
}

// Plain text as it stands; Markdown through markdownHtml, never the label's
// own reading of it.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, Qt::TextFormat format, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(font);
    if (format == Qt::MarkdownText) {
        label->setTextFormat(Qt::RichText);
        label->setText(markdownHtml(text, font));
    } else {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
    label->setWordWrap(true);
    label->setOpenExternalLinks(false);
    // Sets the text colour through the WindowText role, which a QLabel paints its text with.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

} // namespace

ItemCard::ItemCard(AppModel& model, const Item& item, QWidget* parent)
    : Surface(18, [](const Palette& p) { return p.raised; }, edge(), parent), m_model(model),
      m_item(item)
{
    // Read once, so label text colours are fixed at construction, while borders and fills use
    // palette functions.
    const Palette& pal = currentPalette();
    const inbox::CardParts parts = inbox::cardParts(item);
    setAccessibleName(item.title);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 14, 16, 14);
    col->setSpacing(0);

    m_head = new AgentHead(model, item.agent, item, this);
    // Checks onOpenAgent when the head is clicked, not when the card is built, so the owner may
    // set it after construction.
    m_head->onOpen = [this] {
        if (onOpenAgent)
            onOpenAgent();
    };
    col->addWidget(m_head);

    col->addSpacing(10);
    QLabel* title = textLabel(item.title, uiFont(15.5, QFont::DemiBold), pal.text, Qt::MarkdownText, this);
    title->setObjectName(QStringLiteral("title"));
    col->addWidget(title);
    col->addSpacing(4);

    // A monospaced body stays plain text inside a well, so its spacing and symbols show as
    // written; any other body is read as Markdown.
    if (parts.hasBody) {
        if (parts.monospacedBody) {
            col->addSpacing(4);
            auto* well = new Surface(10, darkWell, edge(), this);
            auto* wl = new QVBoxLayout(well);
            wl->setContentsMargins(10, 10, 10, 10);
            QLabel* body = textLabel(*item.body, monoFont(12), pal.text2, Qt::PlainText, well);
            body->setTextInteractionFlags(Qt::TextSelectableByMouse);
            body->setObjectName(QStringLiteral("body"));
            wl->addWidget(body);
            col->addWidget(well);
        } else {
            QLabel* body = textLabel(*item.body, uiFont(13), pal.text2, Qt::MarkdownText, this);
            body->setTextInteractionFlags(Qt::TextSelectableByMouse);
            body->setObjectName(QStringLiteral("body"));
            col->addWidget(body);
        }
    }

    if (!parts.options.isEmpty()) {
        col->addSpacing(12);
        auto* options = new QVBoxLayout;
        options->setSpacing(6);
        for (const Option& o : parts.options) {
            auto* b = new OptionButton(o, this);
            // Captures the option's own number by value, so each button answers with its option
            // against this card's copy of the item.
            connect(b, &QAbstractButton::clicked, this, [this, n = o.n] { m_model.answer(m_item, n); });
            options->addWidget(b);
        }
        col->addLayout(options);
    }

    if (!parts.quickReplies.isEmpty()) {
        col->addSpacing(12);
        auto* holder = new QWidget(this);
        auto* flow = new FlowRow(6, holder);
        for (int i = 0; i < parts.quickReplies.size(); ++i) {
            // Quick replies are numbered from 1, so the third reply gets 3.
            auto* b = new QuickReplyButton(i + 1, parts.quickReplies[i], holder);
            connect(b, &QAbstractButton::clicked, this,
                    [this, text = parts.quickReplies[i]] { sendReply(m_model, m_item.agent, text, m_item.id); });
            flow->addWidget(b);
        }
        col->addWidget(holder);
    }

    col->addSpacing(12);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    m_box = new Surface(-1, darkWell, edge(), this);
    m_box->setFixedHeight(34);
    auto* boxRow = new QHBoxLayout(m_box);
    boxRow->setContentsMargins(12, 0, 5, 0);
    boxRow->setSpacing(6);
    // The key matches the one sendReply builds for this item ("item:" plus its id).
    m_reply = wellField(pal, parts.placeholder, QStringLiteral("item:") + item.id, m_box);
    m_reply->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The filter changes the box border on focus changes and selects the card when the field is
    // pressed.
    m_reply->installEventFilter(this);
    m_send = new RoundButton(QStringLiteral("arrow.up"), 24, 11, {}, {}, QStringLiteral("Send"), m_box);
    boxRow->addWidget(m_reply, 1);
    boxRow->addWidget(m_send);
    connect(m_reply, &QLineEdit::returnPressed, this, &ItemCard::sendFromBox);
    connect(m_send, &QAbstractButton::clicked, this, &ItemCard::sendFromBox);
    connect(m_reply, &QLineEdit::textChanged, this, &ItemCard::syncSendButton);
    // Runs once so the button starts in its disabled colours for an empty field.
    syncSendButton();

    auto* clear = new RoundButton(QStringLiteral("xmark"), 30, 12, {}, [](const Palette& p) { return p.text2; },
                                  QStringLiteral("Clear (E)"), this);
    connect(clear, &QAbstractButton::clicked, this, [this] { m_model.clearItem(m_item); });
    bottom->addWidget(m_box, 1);
    bottom->addWidget(clear);
    col->addLayout(bottom);
}

void ItemCard::syncSendButton()
{
    // Any character, spaces included, enables the button, and sendReply itself drops blank text.
    const bool any = !m_reply->text().isEmpty();
    m_send->setEnabled(any);
    if (any)
        m_send->setColors([](const Palette& p) { return p.text; }, [](const Palette& p) { return p.bg; });
    else
        m_send->setColors([](const Palette& p) { return p.fill(); }, [](const Palette& p) { return p.text3; });
}

void ItemCard::sendFromBox()
{
    sendReply(m_model, m_item.agent, m_reply->text(), m_item.id);
    // The field is cleared whether or not sendReply scheduled anything; a send that never reaches
    // the connector is put back under the item's key.
    m_reply->clear();
}

void ItemCard::setSelected(bool selected)
{
    // Returns early so an unchanged selection does not reset the border.
    if (selected == m_selected)
        return;
    m_selected = selected;
    setBorder(selected ? strong(0.28) : edge());
}

void ItemCard::focusReply()
{
    // Activates the window first, so the field can take focus even when another window is active.
    if (QWidget* w = window())
        w->activateWindow();
    m_reply->setFocus(Qt::OtherFocusReason);
}

void ItemCard::refreshAgent()
{
    m_head->refresh();
}

void ItemCard::mousePressEvent(QMouseEvent* event)
{
    // onSelect runs before the base class sees the press.
    if (onSelect)
        onSelect();
    Surface::mousePressEvent(event);
}

bool ItemCard::eventFilter(QObject* watched, QEvent* event)
{
    // A QLineEdit accepts its own mouse presses, so they never reach this card's mousePressEvent;
    // watching the field here is how a press in it still selects the card.
    if (watched == m_reply) {
        if (event->type() == QEvent::FocusIn)
            m_box->setBorder(strong(0.18));
        else if (event->type() == QEvent::FocusOut)
            m_box->setBorder(edge());
        else if (event->type() == QEvent::MouseButtonPress && onSelect)
            onSelect();
    }
    // Always passes the event on, so the field still handles focus and clicks itself.
    return Surface::eventFilter(watched, event);
}

} // namespace halyard
