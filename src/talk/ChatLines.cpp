/*
 * Builds the Talk panel's small widgets: a conversation line made from a ChatEntry, the
 * self-sizing input field, the screenshot thumbnail and a palette-tinted symbol. ChatLineView owns
 * one body widget. build() throws it away and recreates it whenever setEntry sees a relevant
 * change, picking one of three layouts by role and state. ChatField recomputes its fixed height
 * from its document's line count whenever the text or the layout size changes, and turns plain
 * Enter into a submitted signal. SymbolMark and Thumbnail paint themselves, reading their tint and
 * image at paint time.
 */
#include "talk/ChatLines.h"

#include "bar/CleatSpinner.h"
#include "conversation/MarkdownText.h"
#include "style/Fonts.h"
#include "style/Palette.h"
#include "style/Symbols.h"
#include "style/ThemeStore.h"
#include "talk/TalkStyle.h"
#include "talk/TalkText.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFragment>
#include <QVBoxLayout>

namespace halyard {

using talk::kTalk;

namespace {

// Resolves a dark/light ink pair against the palette in use.
QColor inkOf(const Palette& p, talk::Ink ink)
{
    return p.ink(ink.dark, ink.light);
}

// Shared label factory. Plain text format makes markup characters in chat text show literally
// instead of as HTML, and the color goes through the palette's WindowText role. Selectable labels
// let the mouse pick text without making it editable.
QLabel* textLabel(const QString& text, qreal size, const QColor& color, QFont::Weight weight = QFont::Normal,
                  bool selectable = false)
{
    auto* l = new QLabel;
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(uiFont(size, weight));
    l->setWordWrap(true);
    if (selectable)
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

} // namespace

// Forwards to markdownHtml; build() renders every Halyard answer through it.
QString answerHtml(const QString& markdown) { return markdownHtml(markdown); }

// --- SymbolMark ---

SymbolMark::SymbolMark(const QString& symbol, qreal size, PaletteColor tint, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_size(size), m_tint(std::move(tint))
{
    // A fixed policy pins the widget to sizeHint, which is a square of m_size rounded up.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Mouse events pass through to whatever lies beneath, so a mark inside a bubble or row never
    // swallows clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize SymbolMark::sizeHint() const
{
    // Rounded up so a fractional size such as 13.5 still gets a 14 px square and the glyph is not
    // clipped.
    return {qCeil(m_size), qCeil(m_size)};
}

void SymbolMark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The tint is a function of the palette evaluated on every paint, so a theme switch recolors
    // the mark at its next repaint without a rebuild.
    paintSymbol(p, QRectF(0, 0, m_size, m_size), m_symbol, m_tint(currentPalette()));
}

// --- ChatLineView ---

ChatLineView::ChatLineView(const ChatEntry& entry, const std::optional<QString>& brain, QWidget* parent)
    : QWidget(parent), m_entry(entry), m_brain(brain)
{
    // Zero-margin column that holds only the m_body widget that build() replaces.
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    build();
}

void ChatLineView::setEntry(const ChatEntry& entry, const std::optional<QString>& brain)
{
    // The brain name appears only under Halyard's answers, so for any other line a changed brain
    // alone is no reason to rebuild.
    const bool brainShown = entry.role == ChatEntry::Role::Cleat && entry.state == ChatEntry::State::Answer;
    // With an equal entry and an irrelevant or unchanged brain, the current widgets are kept,
    // which spares a full rebuild on each model signal.
    if (entry == m_entry && (!brainShown || brain == m_brain))
        return;
    m_entry = entry;
    m_brain = brain;
    build();
}

void ChatLineView::build()
{
    // Drops the previous body together with its labels and layouts; on the first call m_body is
    // null and delete does nothing.
    delete m_body;
    m_body = new QWidget(this);
    layout()->addWidget(m_body);
    const Palette& pal = currentPalette();
    const ChatEntry& e = m_entry;
    // Object names let style rules or tests tell the user's lines from Halyard's.
    setObjectName(e.role == ChatEntry::Role::Me ? QStringLiteral("meLine") : QStringLiteral("cleatLine"));

    // Halyard's answer: a selectable rich-text label made from Markdown, then the brain's name in
    // the faint color when one is known.
    if (e.role == ChatEntry::Role::Cleat && e.state == ChatEntry::State::Answer) {
        auto* col = new QVBoxLayout(m_body);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(kTalk.answerGap);
        auto* text = textLabel({}, kTalk.answerFont, pal.text, QFont::Normal, true);
        text->setTextFormat(Qt::RichText);
        text->setText(answerHtml(talk::shownText(e.text)));
        // The label itself does not hand clicked links to the desktop.
        text->setOpenExternalLinks(false);
        col->addWidget(text);
        if (m_brain)
            col->addWidget(textLabel(*m_brain, kTalk.brainFont, pal.text3));
        return;
    }
    // Any other Halyard state: a status mark beside medium-weight text.
    if (e.role == ChatEntry::Role::Cleat) {
        auto* row = new QHBoxLayout(m_body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(kTalk.cleatGap);
        // Only the Cross result of cleatMark gets the xmark in the danger color; every other
        // result gets a checkmark in the done color.
        const bool failed = talk::cleatMark(e.state) == talk::LineMark::Cross;
        auto* markBox = new QVBoxLayout;
        markBox->setContentsMargins(0, kTalk.markTop, 0, 0);
        markBox->addWidget(new SymbolMark(failed ? QStringLiteral("xmark") : QStringLiteral("checkmark"),
                                          kTalk.markGlyph,
                                          failed ? PaletteColor([](const Palette& p) { return p.danger; })
                                                 : PaletteColor([](const Palette& p) { return p.done; })));
        // The stretch under the mark keeps it at the top beside multi-line text instead of
        // centering it.
        markBox->addStretch(1);
        row->addLayout(markBox);
        row->addWidget(textLabel(talk::shownText(e.text), kTalk.cleatFont, pal.text, QFont::Medium, true), 1);
        return;
    }

    // The user's own line: a right-aligned column with an optional "To" label, the bubble and a
    // caption. meFreeLeft keeps a left margin, so the bubble never spans the full width.
    auto* row = new QHBoxLayout(m_body);
    row->setContentsMargins(kTalk.meFreeLeft, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    auto* col = new QVBoxLayout;
    col->setSpacing(kTalk.meGap);
    row->addLayout(col);
    if (e.to)
        col->addWidget(textLabel(QStringLiteral("To ") + *e.to, kTalk.toFont, pal.text3), 0, Qt::AlignRight);

    auto* bubble = new Surface(kTalk.bubbleCorner, [](const Palette& p) { return inkOf(p, kTalk.bubbleFill); }, {});
    bubble->setObjectName(QStringLiteral("bubble"));
    auto* in = new QHBoxLayout(bubble);
    in->setContentsMargins(kTalk.bubblePad);
    in->setSpacing(kTalk.bubbleGap);
    // A photo glyph, pinned to the bubble's top, marks lines sent with a screenshot.
    if (e.hasScreenshot)
        in->addWidget(new SymbolMark(QStringLiteral("photo"), kTalk.photoGlyph,
                                     [](const Palette& p) { return p.text3; }),
                      0, Qt::AlignTop);
    auto* text = textLabel(talk::shownText(e.text), kTalk.lineFont, pal.text, QFont::Normal, true);
    // A short line stays on one line; a longer one wraps at the bubble's widest.
    qreal natural = 0;
    // Only the first bubbleMeasureChars characters are measured, so long messages cost a bounded
    // amount. Each newline-separated part is measured and the widest one wins.
    for (const QString& part : text->text().left(kTalk.bubbleMeasureChars).split(QLatin1Char('\n')))
        natural = std::max(natural, QFontMetricsF(text->font()).horizontalAdvance(part));
    // Example: a widest part of 120.3 px gives a minimum of 122 px, and the extra pixel absorbs
    // rounding so the line does not wrap. Anything wider than bubbleTextMax is capped and wraps
    // inside the bubble.
    text->setMinimumWidth(qMin(qCeil(natural) + 1, kTalk.bubbleTextMax));
    in->addWidget(text, 1);
    col->addWidget(bubble, 0, Qt::AlignRight);

    // An empty caption means no caption row at all.
    const QString caption = talk::meCaption(e.state);
    if (!caption.isEmpty()) {
        auto* cap = new QHBoxLayout;
        cap->setSpacing(kTalk.captionGap);
        cap->addStretch(1);
        // Only a waiting line gets the small spinner before its caption words.
        if (e.state == ChatEntry::State::Waiting) {
            auto* spin = new CleatSpinner(pal.text3, 1.2);
            spin->setInset(1);
            spin->setFixedSize(12, 12);
            cap->addWidget(spin);
        }
        auto* words = textLabel(caption, kTalk.captionFont, pal.text3);
        // The caption stays on one line even though textLabel turned wrapping on.
        words->setWordWrap(false);
        cap->addWidget(words);
        col->addLayout(cap);
    }
}

// Collects every label under the current body in findChildren order. Rich-text answers are turned
// back into plain text, so callers compare words rather than HTML.
QStringList ChatLineView::texts() const
{
    QStringList out;
    for (QLabel* l : m_body->findChildren<QLabel*>())
        out << (l->textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(l->text()).toPlainText() : l->text());
    return out;
}

QString ChatLineView::mark() const
{
    // The photo glyph decorates the bubble rather than giving a status, so it is skipped. The
    // user's lines carry no other mark and yield an empty string.
    for (SymbolMark* m : m_body->findChildren<SymbolMark*>())
        if (m->symbol() != QLatin1String("photo"))
            return m->symbol();
    return {};
}

// --- ChatField ---

ChatField::ChatField(QWidget* parent) : QPlainTextEdit(parent)
{
    // Frameless and without scroll bars by default; fit() brings the vertical bar back only past
    // the line cap.
    setFrameShape(QFrame::NoFrame);
    setFont(uiFont(kTalk.fieldFont));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves focus instead of inserting a tab character.
    setTabChangesFocus(true);
    // With a zero document margin, the height is exactly the line count times the line spacing
    // plus the 2 px added in sizeHint.
    document()->setDocumentMargin(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Both signals are needed: textChanged covers edits, and documentSizeChanged covers rewrapping
    // when the width changes without an edit.
    connect(this, &QPlainTextEdit::textChanged, this, &ChatField::fit);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, &ChatField::fit);
    fit();
}

int ChatField::visibleLines() const
{
    // The document's height in lines: wrapped lines count.
    const int lines = qMax(1, qCeil(document()->documentLayout()->documentSize().height()));
    // Example: if fieldMaxLines is 4, a document laid out to 6.2 lines rounds up to 7 and is
    // capped at 4. An empty document still counts as 1.
    return qBound(1, lines, kTalk.fieldMaxLines);
}

QSize ChatField::sizeHint() const
{
    const int line = QFontMetrics(font()).lineSpacing();
    // The width follows the base class. The height is lineSpacing per visible line plus 2, so 3
    // lines at 17 px give 53 px.
    return {QPlainTextEdit::sizeHint().width(), line * visibleLines() + 2};
}

void ChatField::fit()
{
    const int h = sizeHint().height();
    // Returns early when already at that height, so repeated signals do not churn the layout.
    if (h == height() && minimumHeight() == h)
        return;
    // A fixed height makes the surrounding layout grow and shrink the field one line at a time.
    setFixedHeight(h);
    // Compares the raw layout height, not the capped count, so the bar appears only once the text
    // needs more lines than the field may show.
    setVerticalScrollBarPolicy(document()->documentLayout()->documentSize().height() > kTalk.fieldMaxLines
                                   ? Qt::ScrollBarAsNeeded
                                   : Qt::ScrollBarAlwaysOff);
}

void ChatField::keyPressEvent(QKeyEvent* event)
{
    // Return and keypad Enter are treated alike.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Plain Enter never reaches the editor: the text stays as it is, and the owner decides what
    // sending means.
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        event->accept();
        emit submitted();
        return;
    }
    if (enter) {
        // Shift+Enter inserts the newline explicitly instead of passing the key to the base class.
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// --- Thumbnail ---

Thumbnail::Thumbnail(QWidget* parent) : QWidget(parent)
{
    // The size is fixed at the thumbW by thumbH hint, whatever the image's own size.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Thumbnail::setImage(const QImage& image)
{
    m_image = image;
    // A null image hides the widget, so the thumbnail takes no room in its row when nothing is
    // attached.
    setVisible(!image.isNull());
    update();
}

QSize Thumbnail::sizeHint() const
{
    return {kTalk.thumbW, kTalk.thumbH};
}

void Thumbnail::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    // The rounded clip gives the stretched image the thumbCorner radius.
    clip.addRoundedRect(QRectF(rect()), kTalk.thumbCorner, kTalk.thumbCorner);
    p.setClipPath(clip);
    p.drawImage(QRectF(rect()), m_image); // stretched to fill, as asked
}

} // namespace halyard
