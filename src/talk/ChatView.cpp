/*
 * Assembles the Talk panel and keeps it current: a header, a scrolling list of conversation lines,
 * the screenshot row, a status line, the dictation error, the target chip and the input row,
 * stacked in that order. The constructor wires the model, the dictation and the ChatState to small
 * sync methods, each of which rewrites one part of the panel from those sources. It then runs them
 * all once. Text flows both ways between the field and the state, guarded by m_syncingText.
 * Sending, closing and capturing go out through the ChatActions callbacks, each checked before it
 * is called.
 */
#include "talk/ChatView.h"

#include "conversation/Dictation.h"
#include "conversation/InboxControls.h"
#include "model/AppModel.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/ThemeStore.h"
#include "talk/ChatLines.h"
#include "talk/ChatState.h"
#include "talk/TalkStyle.h"
#include "talk/TalkText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace halyard {

using talk::kTalk;

namespace {

QColor inkOf(const Palette& p, talk::Ink ink)
{
    return p.ink(ink.dark, ink.light);
}

// Wraps an ink pair as a PaletteColor, so widgets resolve it when they paint rather than when they
// are built.
PaletteColor ink(talk::Ink i)
{
    return [i](const Palette& p) { return inkOf(p, i); };
}

// Like the conversation labels, but without word wrap unless the caller turns it on.
QLabel* label(const QString& text, qreal size, const QColor& color, QFont::Weight weight = QFont::Normal)
{
    auto* l = new QLabel;
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(uiFont(size, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

// A horizontal layout installed on parent with the given padding and gap.
QHBoxLayout* row(QWidget* parent, const QMargins& pad, int gap)
{
    auto* r = new QHBoxLayout(parent);
    r->setContentsMargins(pad);
    r->setSpacing(gap);
    return r;
}

} // namespace

ChatView::ChatView(AppModel& model, Dictation& dictation, ChatState& state, ChatActions actions, QWidget* parent)
    : QWidget(parent), m_model(model), m_dictation(dictation), m_state(state), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("ChatView"));
    setAccessibleName(QStringLiteral("Talk"));
    // Translucent, so the corners outside the rounded shape drawn in paintEvent stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    const Palette& pal = currentPalette();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    // The list keeps a fixed order: index 0 is the empty state, then the conversation lines, then
    // a stretch and a 1 px end marker. syncLines depends on this order.
    m_list = new QVBoxLayout(content);
    m_list->setContentsMargins(kTalk.listPad);
    m_list->setSpacing(kTalk.lineGap);

    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("emptyState"));
    auto* empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(0, kTalk.emptyTop, 0, 0);
    empty->setSpacing(kTalk.emptyGap);
    empty->addWidget(label(QStringLiteral("Say what you need."), kTalk.emptyTitleFont, pal.text, QFont::DemiBold));
    m_emptyBody = label({}, kTalk.emptyBodyFont, pal.text2);
    m_emptyBody->setWordWrap(true);
    empty->addWidget(m_emptyBody);
    auto* hints = new QHBoxLayout;
    hints->setContentsMargins(0, kTalk.hintTop, 0, 0);
    hints->setSpacing(kTalk.hintGap);
    hints->addWidget(new Kbd(QStringLiteral("Alt")));
    hints->addWidget(new Kbd(QStringLiteral("Alt")));
    hints->addWidget(label(QStringLiteral("from anywhere ·"), kTalk.hintFont, pal.text3));
    hints->addWidget(new Kbd(QStringLiteral("esc")));
    hints->addWidget(label(QStringLiteral("takes it back"), kTalk.hintFont, pal.text3));
    hints->addStretch(1);
    empty->addLayout(hints);
    m_list->addWidget(m_empty);
    // The stretch keeps lines at the top when they do not fill the view.
    m_list->addStretch(1);
    auto* end = new QWidget;
    end->setObjectName(QStringLiteral("end"));
    end->setFixedHeight(1);
    m_list->addWidget(end);
    m_scroll->setWidget(content);
    // setWidget fills the content's background; the panel's own shows through.
    content->setAutoFillBackground(false);
    // Transparent Window and Base roles, plus no auto-fill on the viewport, let the panel
    // background from paintEvent show through the scroll area.
    QPalette clear = m_scroll->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    m_scroll->setPalette(clear);
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);

    column->addWidget(buildShotRow());

    m_status = label({}, kTalk.statusFont, pal.text3);
    m_status->setObjectName(QStringLiteral("whereItGoes"));
    m_status->setContentsMargins(kTalk.statusPad);
    column->addWidget(m_status);

    m_error = label({}, kTalk.errorFont, pal.danger);
    m_error->setObjectName(QStringLiteral("dictationError"));
    m_error->setWordWrap(true);
    m_error->setContentsMargins(kTalk.errorPad);
    column->addWidget(m_error);

    m_chipRow = new QWidget;
    m_chipRow->setObjectName(QStringLiteral("targetRow"));
    // The row's layout stays empty until syncTarget adds a chip to it.
    row(m_chipRow, kTalk.chipOuter, 0);
    column->addWidget(m_chipRow);

    column->addWidget(buildInputRow());

    // A changed conversation updates only the affected lines and then scrolls, animated, to the
    // newest one.
    connect(&m_model, &AppModel::chatChanged, this, [this] {
        syncLines();
        scrollToEnd(true);
    });
    connect(&m_model, &AppModel::viewChanged, this, [this] {
        syncStatus();
        syncLines(); // the brain's name under answers
    });
    // State-to-field direction. The field is rewritten only when the change did not come from the
    // field and the text really differs. The guard is set while writing, so the field's own
    // textChanged handler returns early instead of writing back. The cursor then moves to the end.
    connect(&m_state, &ChatState::textChanged, this, [this](const QString& text) {
        if (!m_syncingText && m_field->toPlainText() != text) {
            m_syncingText = true;
            m_field->setPlainText(text);
            m_field->moveCursor(QTextCursor::End);
            m_syncingText = false;
        }
        syncStatus();
        syncSend();
    });
    connect(&m_state, &ChatState::screenshotChanged, this, &ChatView::syncShot);
    connect(&m_state, &ChatState::targetChanged, this, [this] {
        syncTarget();
        syncEmpty();
    });
    // Each bump of the token pulls keyboard focus into the field.
    connect(&m_state, &ChatState::focusTokenChanged, this, [this] {
        m_field->setFocus(Qt::OtherFocusReason);
    });
    connect(&m_dictation, &Dictation::transcriptChanged, this, [this](const QString& words) {
        // Transcripts that arrive after listening has stopped leave the text untouched.
        if (m_dictation.listening())
            m_state.setText(words);
    });
    connect(&m_dictation, &Dictation::listeningChanged, this, [this] {
        syncMic();
        syncStatus();
    });
    connect(&m_dictation, &Dictation::errorChanged, this, &ChatView::syncError);

    // Seeds the field from the state. The field's textChanged then writes that text back, which
    // setText ignores when it is unchanged.
    m_field->setPlainText(m_state.text());
    // Every sync runs once, so the panel matches its sources before the first signal arrives.
    syncLines();
    syncEmpty();
    syncStatus();
    syncShot();
    syncTarget();
    syncError();
    syncSend();
    syncMic();
}

ChatView::~ChatView() = default;

QWidget* ChatView::buildHeader()
{
    const Palette& pal = currentPalette();
    auto* header = new QWidget;
    auto* r = row(header, kTalk.headerPad, 0);
    r->addWidget(label(QStringLiteral("Halyard"), kTalk.titleFont, pal.text, QFont::DemiBold));
    r->addStretch(1);
    auto* close = new RoundButton(QStringLiteral("xmark"), kTalk.closeDiameter, kTalk.closeGlyph, ink(kTalk.buttonFill),
                                  [](const Palette& p) { return p.text2; }, QStringLiteral("Close"));
    connect(close, &QAbstractButton::clicked, this, [this] {
        // With no close callback the button does nothing.
        if (m_actions.close)
            m_actions.close();
    });
    r->addWidget(close);
    return header;
}

QWidget* ChatView::buildShotRow()
{
    const Palette& pal = currentPalette();
    m_shotRow = new QWidget;
    m_shotRow->setObjectName(QStringLiteral("screenshotRow"));
    auto* r = row(m_shotRow, kTalk.shotPad, kTalk.shotGap);
    m_thumb = new Thumbnail;
    r->addWidget(m_thumb);
    r->addWidget(label(QStringLiteral("Screenshot attached"), kTalk.shotFont, pal.text2));
    auto* remove = new RoundButton(QStringLiteral("xmark.circle.fill"), kTalk.shotRemove, kTalk.shotRemove, {},
                                   [](const Palette& p) { return p.text3; }, QStringLiteral("Remove screenshot"));
    // Clears the file in the state; screenshotChanged then hides this row through syncShot.
    connect(remove, &QAbstractButton::clicked, this, [this] { m_state.setScreenshot(std::nullopt); });
    r->addWidget(remove);
    r->addStretch(1);
    return m_shotRow;
}

QWidget* ChatView::buildInputRow()
{
    const Palette& pal = currentPalette();
    auto* input = new QWidget;
    auto* r = row(input, kTalk.inputPad, kTalk.inputGap);

    auto* camera = new RoundButton(QStringLiteral("camera"), kTalk.cameraDiameter, kTalk.cameraGlyph,
                                   ink(kTalk.buttonFill), [](const Palette& p) { return p.text; },
                                   QStringLiteral("Point at it: drag over part of your screen"));
    connect(camera, &QAbstractButton::clicked, this, [this] {
        // The camera hands off to the capture callback, if one is set.
        if (m_actions.capture)
            m_actions.capture();
    });
    r->addWidget(camera, 0, Qt::AlignBottom);

    auto* box = new Surface(kTalk.fieldCorner, ink(kTalk.fieldFill), {});
    box->setObjectName(QStringLiteral("fieldBox"));
    auto* b = row(box, kTalk.fieldPad, kTalk.fieldGap);
    m_field = new ChatField;
    m_field->setAccessibleName(QStringLiteral("Talk text"));
    QPalette fp = m_field->palette();
    fp.setColor(QPalette::Base, Qt::transparent);
    fp.setColor(QPalette::Text, pal.text);
    fp.setColor(QPalette::PlaceholderText, pal.text3);
    m_field->setPalette(fp);
    m_field->viewport()->setAutoFillBackground(false);
    // Field-to-state direction. The guard makes this handler skip writes made by the state
    // handler, and it marks this write so that handler does not copy the text back into the field.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        if (m_syncingText)
            return;
        m_syncingText = true;
        m_state.setText(m_field->toPlainText());
        m_syncingText = false;
    });
    // Enter in the field and the send button both pass the state's text, not the field's, to the
    // send callback.
    connect(m_field, &ChatField::submitted, this, [this] {
        if (m_actions.send)
            m_actions.send(m_state.text());
    });
    b->addWidget(m_field, 1, Qt::AlignVCenter);

    const QString speak = QStringLiteral("Speak");
    // Two buttons share one slot; syncMic shows exactly one of them, depending on whether
    // dictation is listening.
    m_mic = new RoundButton(QStringLiteral("mic"), kTalk.micSize, kTalk.micGlyph, {},
                            [](const Palette& p) { return p.text2; }, speak);
    m_micListening = new RoundButton(QStringLiteral("waveform"), kTalk.micSize, kTalk.micGlyph, {},
                                     [](const Palette& p) { return p.danger; }, speak);
    connect(m_mic, &QAbstractButton::clicked, this, [this] { m_dictation.start(); });
    // What was heard so far is sent.
    connect(m_micListening, &QAbstractButton::clicked, this, [this] { m_dictation.stop(true); });
    b->addWidget(m_mic, 0, Qt::AlignBottom);
    b->addWidget(m_micListening, 0, Qt::AlignBottom);
    r->addWidget(box, 1);

    m_sendButton = new RoundButton(QStringLiteral("arrow.up"), kTalk.sendDiameter, kTalk.sendGlyph, {}, {},
                                   QStringLiteral("Send"));
    connect(m_sendButton, &QAbstractButton::clicked, this, [this] {
        if (m_actions.send)
            m_actions.send(m_state.text());
    });
    r->addWidget(m_sendButton, 0, Qt::AlignBottom);
    return input;
}

QAbstractButton* ChatView::micButton() const
{
    // Matches syncMic's choice, so it returns the button that is visible now.
    return m_dictation.listening() ? m_micListening : m_mic;
}

bool ChatView::focused() const
{
    return m_field->hasFocus();
}

void ChatView::syncLines()
{
    const QList<ChatEntry>& chat = m_model.chat();
    std::optional<QString> brain;
    if (const auto& v = m_model.view())
        brain = v->brain;

    // Lines are kept by id: a receipt rebuilds only the line it changed.
    QHash<QUuid, ChatLineView*> byId;
    for (ChatLineView* l : std::as_const(m_lines))
        byId.insert(l->entry().id, l);
    QList<ChatLineView*> next;
    next.reserve(chat.size());
    for (const ChatEntry& e : chat) {
        // take removes the match, so after the loop byId holds only lines whose entries left the
        // chat. A second entry with an id already taken gets a new view.
        ChatLineView* l = byId.take(e.id);
        if (l)
            l->setEntry(e, brain);
        else
            l = new ChatLineView(e, brain);
        next << l;
    }
    // Deleting a widget also takes it out of m_list.
    for (ChatLineView* gone : std::as_const(byId))
        delete gone;
    // Lines sit after the empty state and before the stretch and the end marker.
    for (int i = 0; i < next.size(); ++i) {
        // Offset by one for the empty state at index 0. Example: three entries sit at indices 1, 2
        // and 3, with the stretch and the end marker after them.
        const int at = 1 + i;
        // Only misplaced lines move. A new line has no index yet (-1), so it is inserted, which
        // also reparents it into the list content.
        if (m_list->indexOf(next[i]) != at) {
            m_list->removeWidget(next[i]);
            m_list->insertWidget(at, next[i]);
        }
    }
    m_lines = next;
    // The line count may have crossed zero in either direction.
    syncEmpty();
}

void ChatView::syncEmpty()
{
    // The empty state shows only when there is no conversation. Its body text and the field's
    // placeholder depend on the target.
    m_empty->setVisible(m_model.chat().isEmpty());
    m_emptyBody->setText(talk::emptyStateBody(m_state.target()));
    m_field->setPlaceholderText(talk::placeholder(m_state.target()));
}

void ChatView::syncStatus()
{
    const Palette& pal = currentPalette();
    const bool listening = m_dictation.listening();
    // While listening, the line says so in the danger color. Otherwise whereItGoes describes where
    // the current text will go among the known agents.
    m_status->setText(listening ? QStringLiteral("Listening…") : talk::whereItGoes(m_state.text(), m_model.agents()));
    QPalette p = m_status->palette();
    p.setColor(QPalette::WindowText, listening ? pal.danger : pal.text3);
    m_status->setPalette(p);
}

void ChatView::syncShot()
{
    const auto& shot = m_state.screenshot();
    m_shotRow->setVisible(shot.has_value());
    // The image shows only while a file is set, so a stale image never appears once the file is
    // cleared.
    m_thumb->setImage(shot ? m_state.screenshotImage() : QImage());
}

void ChatView::syncTarget()
{
    const Palette& pal = currentPalette();
    // The chip is rebuilt from scratch on every target change. The old one is deleted first and
    // m_chip nulled, so targetChip() returns null when there is no target.
    delete m_chip;
    m_chip = nullptr;
    const auto& target = m_state.target();
    m_chipRow->setVisible(target.has_value());
    if (!target)
        return;
    const Agent& a = *target;
    m_chip = new Surface(-1, ink(kTalk.chipFill), ink(kTalk.chipBorder));
    m_chip->setObjectName(QStringLiteral("targetChip"));
    auto* r = row(m_chip, kTalk.chipPad, kTalk.chipGap);
    r->addWidget(label(QStringLiteral("To"), kTalk.chipTo, pal.text3));
    // An agent with no source counts the same as one whose source is "tarn"; KindTile receives
    // this flag.
    const bool tarn = !a.source || *a.source == QLatin1String("tarn");
    auto* tile = new KindTile(a.kind, kTalk.chipTile, tarn);
    r->addWidget(tile);
    auto* title = label(talk::targetTitle(a), kTalk.chipTitle, pal.text, QFont::Medium);
    // The title is cut with an ellipsis at chipTitleMax pixels, so a long title cannot widen the
    // panel.
    title->setText(title->fontMetrics().elidedText(talk::targetTitle(a), Qt::ElideRight, kTalk.chipTitleMax));
    r->addWidget(title);
    r->addWidget(label(a.name, kTalk.chipName, pal.text3));
    auto* drop = new RoundButton(QStringLiteral("xmark"), kTalk.chipClose, kTalk.chipCloseGlyph, ink(kTalk.buttonFill),
                                 [](const Palette& p) { return p.text2; }, QStringLiteral("Talk to Halyard instead"));
    // Dropping the target goes through the state, whose targetChanged calls back here and removes
    // this chip.
    connect(drop, &QAbstractButton::clicked, this, [this] { m_state.setTarget(std::nullopt); });
    r->addWidget(drop);
    // The cast holds because the constructor gave m_chipRow a QHBoxLayout through row().
    static_cast<QHBoxLayout*>(m_chipRow->layout())->addWidget(m_chip, 0, Qt::AlignLeft);
    m_chip->show(); // a layout would show it only at the next turn
}

void ChatView::syncError()
{
    const QString error = m_dictation.error();
    m_error->setText(error);
    // Hidden when there is no error, so it takes no room.
    m_error->setVisible(!error.isEmpty());
}

void ChatView::syncSend()
{
    // Send is enabled as soon as the text has any character, even whitespace alone.
    const bool any = !m_state.text().isEmpty();
    m_sendButton->setEnabled(any);
    auto* send = static_cast<RoundButton*>(m_sendButton);
    // Enabled: a text-colored fill with a background-colored glyph. Disabled: the button fill ink
    // with a faint glyph.
    if (any)
        send->setColors([](const Palette& p) { return p.text; }, [](const Palette& p) { return p.bg; });
    else
        send->setColors(ink(kTalk.buttonFill), [](const Palette& p) { return p.text3; });
}

void ChatView::syncMic()
{
    const bool listening = m_dictation.listening();
    m_mic->setVisible(!listening);
    m_micListening->setVisible(listening);
}

void ChatView::scrollToEnd(bool animated)
{
    // After the layout has taken the new lines in.
    QMetaObject::invokeMethod(
        this,
        [this, animated] {
            // This runs on a later turn of the event loop, after the scroll bar's maximum has been
            // updated.
            QScrollBar* bar = m_scroll->verticalScrollBar();
            const int to = bar->maximum();
            // A hidden panel or a non-animated request jumps straight to the end. Any running
            // animation is stopped first, so it cannot pull the bar back afterwards.
            if (!animated || !isVisible()) {
                m_scrollAnim.stop();
                bar->setValue(to);
                return;
            }
            // Animates from the current value to the maximum read here, over 0.25 with in-out quad
            // easing, rounding each step to whole scroll-bar units.
            m_scrollAnim.start(bar->value(), to, 0.25, Ease::inOutQuad(), [bar](qreal v) { bar->setValue(qRound(v)); });
        },
        Qt::QueuedConnection);
}

void ChatView::showEnd()
{
    // Activating both layouts at once makes the bar's maximum correct now, where scrollToEnd would
    // wait for the event loop.
    layout()->activate();
    m_scroll->widget()->layout()->activate();
    m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
    // Marks the first scroll as done, so the next showEvent does not schedule another.
    m_scrolledOnce = true;
}

void ChatView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Only the first showing jumps to the end, without animation; later showings keep the scroll
    // position.
    if (!m_scrolledOnce) {
        m_scrolledOnce = true;
        scrollToEnd(false);
    }
}

void ChatView::paintEvent(QPaintEvent*)
{
    const Palette& pal = currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel, so the 1 px border stroke falls on whole pixels inside the widget's
    // rect instead of half outside it.
    const QPainterPath shape = continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kTalk.corner);
    p.fillPath(shape, pal.bg);
    p.setPen(QPen(inkOf(pal, kTalk.border), 1));
    p.drawPath(shape);
}

} // namespace halyard
