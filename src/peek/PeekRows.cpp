/*
 * Builds the widgets of the peek transcript and composer: plain and rich labels, a row per message
 * by role, one-line symbol rows, a screen view and the message field. Message text always passes
 * clipText, breakLongRuns and inlineMarkdownHtml, in that order, before it reaches a rich label
 * whose heights are cached. One's own messages are bubbles placed by hand against the right edge.
 * MessageField grows with its lines up to a cap, saves its draft under a key and turns a plain
 * Return into submitted.
 */
#include "peek/PeekRows.h"

#include "conversation/MarkdownText.h"
#include "conversation/UnsentText.h"
#include "peek/PeekLogic.h"
#include "style/Fonts.h"
#include "style/Palette.h"
#include "style/Symbols.h"
#include "style/ThemeStore.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

namespace halyard {

namespace {

// A wrapping label that remembers its height for the last widths asked:
// nested layouts ask the same question many times, and each answer would
// otherwise lay the whole text out again.
class MessageLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // The real height comes from heightForWidth; laying a long text out at
    // the narrowest width only to learn a minimum is the dearest pass of all.
    QSize minimumSizeHint() const override { return QSize(40, fontMetrics().lineSpacing()); }
    // Three recent widths are kept in rotation; a miss computes the height and overwrites the
    // oldest slot, chosen by m_next.
    int heightForWidth(int width) const override
    {
        for (const auto& [w, h] : m_heights)
            if (w == width)
                return h;
        const int h = QLabel::heightForWidth(width);
        m_heights[m_next] = {width, h};
        m_next = (m_next + 1) % int(std::size(m_heights));
        return h;
    }

private:
    // A width of -1 marks a slot not yet used.
    mutable std::pair<int, int> m_heights[3] = {{-1, 0}, {-1, 0}, {-1, 0}};
    mutable int m_next = 0;
};

QLabel* richLabel(const QString& text, qreal size, const QColor& color, QWidget* parent)
{
    auto* l = new MessageLabel(parent);
    l->setTextFormat(Qt::RichText);
    // Clipping comes first, so breaking and Markdown work on at most kMaxShownChars characters.
    l->setText(peek::inlineMarkdownHtml(peek::breakLongRuns(peek::clipText(text))));
    l->setFont(uiFont(size));
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Links are rendered as their label only, and nothing opens a browser from here.
    l->setOpenExternalLinks(false);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    l->setPalette(pal);
    return l;
}

// One's own words on a faint bubble, pushed to the right: as wide as the
// text wants, but leaving at least `meLead` points beside it.
class MeRow final : public QWidget {
public:
    // The ideal width is measured once, from the same HTML and font as the label; 2 extra points
    // cover rounding.
    MeRow(const QString& text, bool sending, QWidget* parent) : QWidget(parent)
    {
        const PeekStyle& st = kPeekStyle;
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        m_bubble = new Surface(st.bubbleRadius, [](const Palette& p) { return p.fill(); }, {}, this);
        m_label = richLabel(text, st.meFont, currentPalette().text, m_bubble);
        m_label->setAccessibleName(text.left(200));
        if (sending)
            m_note = peekLabel(QStringLiteral("Sending…"), st.timeFont, currentPalette().text3, this);
        QTextDocument doc;
        doc.setDefaultFont(m_label->font());
        doc.setDocumentMargin(0);
        doc.setHtml(m_label->text());
        m_ideal = qCeil(doc.idealWidth()) + 2;
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const PeekStyle& st = kPeekStyle;
        // The height is that of the label at the width left for it, plus the bubble padding and,
        // if present, the note with a 4-point gap.
        int h = labelHeight(labelWidth(width)) + st.mePad.top() + st.mePad.bottom();
        if (m_note)
            h += 4 + m_note->sizeHint().height();
        return h;
    }
    // The height hint is computed at a width of 400.
    QSize sizeHint() const override { return QSize(m_ideal + kPeekStyle.meLead, heightForWidth(400)); }
    QSize minimumSizeHint() const override { return QSize(kPeekStyle.meLead + 40, 20); }

protected:
    // Placed by hand: a layout inside each row would re-run every row's
    // text layout whenever one of them changed width.
    void resizeEvent(QResizeEvent* event) override
    {
        const PeekStyle& st = kPeekStyle;
        const int lw = labelWidth(width());
        const int lh = labelHeight(lw);
        const int bw = lw + st.mePad.left() + st.mePad.right();
        // The bubble is right-aligned: it starts at the row width less its own width.
        m_bubble->setGeometry(width() - bw, 0, bw, lh + st.mePad.top() + st.mePad.bottom());
        m_label->setGeometry(st.mePad.left(), st.mePad.top(), lw, lh);
        if (m_note) {
            const QSize ns = m_note->sizeHint();
            m_note->setGeometry(width() - ns.width() - 4, m_bubble->height() + 4, ns.width(), ns.height());
        }
        QWidget::resizeEvent(event);
    }

private:
    // The label takes its ideal width when there is room, else what remains after the lead and
    // padding, but never under 40. Example: with a 300-wide row, 100 of lead and padding and an
    // ideal of 500, the label gets 200.
    int labelWidth(int width) const
    {
        const PeekStyle& st = kPeekStyle;
        return std::min(m_ideal, std::max(40, width - st.meLead - st.mePad.left() - st.mePad.right()));
    }
    // A one-entry cache, since heightForWidth and resizeEvent ask for the same width in turn.
    int labelHeight(int width) const
    {
        if (width != m_cachedWidth) {
            m_cachedWidth = width;
            m_cachedHeight = m_label->heightForWidth(width);
        }
        return m_cachedHeight;
    }

    Surface* m_bubble;
    QLabel* m_label;
    QLabel* m_note = nullptr;
    int m_ideal = 0;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
};

QWidget* meRow(const QString& text, QWidget* parent, bool sending)
{
    return new MeRow(text, sending, parent);
}

} // namespace

QLabel* peekLabel(const QString& text, qreal size, const QColor& color, QWidget* parent, bool wrap)
{
    auto* l = new QLabel(text, parent);
    // Plain text, so markup in the text is shown as typed.
    l->setTextFormat(Qt::PlainText);
    l->setFont(uiFont(size));
    l->setWordWrap(wrap);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

// --- SymbolLine ---

SymbolLine::SymbolLine(const QString& symbol, const QString& text, const QFont& font, PaletteColor color,
                       QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_text(text), m_font(font), m_color(std::move(color))
{
    // Fixed vertical policy: the row is always one line high.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void SymbolLine::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    // The size hint depends on the text, so layouts are told it changed.
    updateGeometry();
    update();
}

void SymbolLine::setSteadyWidth(const QString& widest)
{
    // Ticking digits must not push their neighbours about.
    setMinimumWidth(qCeil(QFontMetricsF(m_font).horizontalAdvance(widest)) + 1);
}

qreal SymbolLine::symbolSide() const
{
    // The symbol is a square 0.8 of the font height; without a symbol no room is kept.
    return m_symbol.isEmpty() ? 0 : QFontMetricsF(m_font).height() * 0.8;
}

QSize SymbolLine::sizeHint() const
{
    const QFontMetricsF fm(m_font);
    const qreal lead = m_symbol.isEmpty() ? 0 : symbolSide() + kPeekStyle.symbolGap;
    // The first line of a long text is all one line shows.
    const QString first = m_text.left(400).section(QLatin1Char('\n'), 0, 0);
    return QSize(qCeil(lead + fm.horizontalAdvance(first)) + 1, qCeil(fm.height()));
}

QSize SymbolLine::minimumSizeHint() const
{
    // The minimum leaves the symbol and 16 points, so the text can shrink and elide.
    return QSize(qCeil(symbolSide()) + 16, sizeHint().height());
}

void SymbolLine::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Palette& pal = currentPalette();
    // An empty colour function falls back to the palette's text colour, and the symbol falls back
    // to the text's colour.
    const QColor color = m_color ? m_color(pal) : pal.text;
    qreal x = 0;
    if (!m_symbol.isEmpty()) {
        const qreal side = symbolSide();
        paintSymbol(p, QRectF(0, (height() - side) / 2, side, side), m_symbol,
                    m_symbolColor ? m_symbolColor(pal) : color);
        x = side + kPeekStyle.symbolGap;
    }
    p.setFont(m_font);
    p.setPen(color);
    const QFontMetricsF fm(m_font);
    QString line = m_text.left(2000);
    // Line breaks become spaces and the text is elided at the right, so several lines draw as one.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(line, Qt::ElideRight, width() - x));
}

// --- Rows ---

QWidget* makeMessageRow(const PeekMsg& msg, QWidget* parent)
{
    const PeekStyle& st = kPeekStyle;
    const Palette& pal = currentPalette();
    // Tool messages become grey gear lines with a tooltip of up to 2000 characters, "me" messages
    // become right-hand bubbles, and every other role gets a raised bubble.
    if (msg.role == QLatin1String("tool")) {
        auto* line = new SymbolLine(QStringLiteral("gearshape"), msg.text, uiFont(st.toolFont),
                                    [](const Palette& p) { return p.text3; }, parent);
        line->setToolTip(plainToolTip(peek::clipText(msg.text, 2000)));
        return line;
    }
    if (msg.role == QLatin1String("me"))
        return meRow(msg.text, parent, false);

    auto* row = new QWidget(parent);
    auto* col = new QVBoxLayout(row);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    auto* bubble = new Surface(st.bubbleRadius, [](const Palette& p) { return p.raised; }, {}, row);
    auto* bl = new QVBoxLayout(bubble);
    bl->setContentsMargins(st.agentPad);
    auto* label = richLabel(msg.text, st.agentFont, pal.text, bubble);
    label->setAccessibleName(msg.text.left(200));
    bl->addWidget(label);
    col->addWidget(bubble);
    // The time of day is shown only for messages that carry one.
    if (msg.ts) {
        auto* time = peekLabel(peek::timeOfDay(*msg.ts), st.timeFont, pal.text3, row);
        time->setContentsMargins(4, 0, 0, 0);
        col->addWidget(time);
    }
    return row;
}

QWidget* makeOutgoingRow(const QString& text, QWidget* parent)
{
    // Outgoing rows are own-message bubbles with the "Sending…" note.
    return meRow(text, parent, true);
}

QWidget* makeScreenView(const QString& screen, QWidget* parent)
{
    auto* view = new QPlainTextEdit(parent);
    view->setReadOnly(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setFont(monoFont(kPeekStyle.screenFont));
    // Lines do not wrap; anything wider than the panel scrolls sideways.
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setAccessibleName(QStringLiteral("Screen"));
    view->document()->setDocumentMargin(0);
    QPalette sp = view->palette();
    sp.setColor(QPalette::Base, Qt::transparent);
    sp.setColor(QPalette::Text, currentPalette().text2);
    view->setPalette(sp);
    view->viewport()->setAutoFillBackground(false);
    view->setPlainText(screen);
    // The view is as tall as all its lines plus the horizontal scroll bar, so it never scrolls
    // vertically. The Ignored width policy keeps wide lines from widening the panel.
    const int lines = int(screen.count(QLatin1Char('\n'))) + 1;
    const QFontMetrics fm(view->font());
    view->setFixedHeight(lines * fm.lineSpacing() + 4 + view->horizontalScrollBar()->sizeHint().height());
    view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return view;
}

// --- MessageField ---

MessageField::MessageField(const QString& placeholder, const QString& unsentKey, QWidget* parent)
    : QPlainTextEdit(parent), m_key(unsentKey)
{
    const Palette& pal = currentPalette();
    setFrameShape(QFrame::NoFrame);
    setFont(uiFont(kPeekStyle.fieldFont));
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    document()->setDocumentMargin(2);
    QPalette fp = palette();
    fp.setColor(QPalette::Base, Qt::transparent);
    fp.setColor(QPalette::Text, pal.text);
    fp.setColor(QPalette::PlaceholderText, pal.text3);
    setPalette(fp);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A non-empty key restores the draft saved under it; an empty key keeps nothing.
    if (!m_key.isEmpty())
        setPlainText(unsent::text(m_key));
    // Every edit saves the draft and resizes the field.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_key.isEmpty())
            unsent::store(m_key, toPlainText());
        fit();
    });
    fit();
}

void MessageField::setText(const QString& text)
{
    setPlainText(text);
    // The cursor is put at the end of the new text; setPlainText has already saved and refitted
    // through textChanged.
    moveCursor(QTextCursor::End);
}

QSize MessageField::sizeHint() const
{
    // The height hint is the current height that fit last set.
    return QSize(200, height());
}

void MessageField::fit()
{
    const QFontMetricsF fm(font());
    int lines = 0;
    // Wrapped lines count through each block's layout; a block with no layout yet counts as one
    // line.
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, kPeekStyle.fieldMaxLines);
    // Example: three blocks, one wrapped in two, give 4 lines and a height of 4 line spacings plus
    // 4 of margin plus 2.
    const int h = qCeil(lines * fm.lineSpacing() + 2 * document()->documentMargin()) + 2;
    // The scroll bar appears only once the line cap is reached, because the field stops growing
    // there.
    setVerticalScrollBarPolicy(lines >= kPeekStyle.fieldMaxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (h != height())
        setFixedHeight(h);
}

void MessageField::keyPressEvent(QKeyEvent* event)
{
    // Return or Enter without Shift sends instead of breaking the line; with Shift the base class
    // inserts the break.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && !(event->modifiers() & Qt::ShiftModifier)) {
        emit submitted();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace halyard
