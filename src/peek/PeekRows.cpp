#include "peek/PeekRows.h"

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
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

namespace halyard {

namespace {

QLabel* richLabel(const QString& text, qreal size, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::RichText);
    l->setText(peek::inlineMarkdownHtml(peek::clipText(text)));
    l->setFont(uiFont(size));
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setOpenExternalLinks(false);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    l->setPalette(pal);
    return l;
}

QLabel* plainLabel(const QString& text, qreal size, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(uiFont(size));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

// One's own words on a faint bubble, pushed to the right: as wide as the
// text wants, but leaving at least `meLead` points beside it.
class MeRow final : public QWidget {
public:
    MeRow(const QString& text, bool sending, QWidget* parent) : QWidget(parent)
    {
        const PeekStyle& st = kPeekStyle;
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(4);
        m_bubble = new Surface(st.bubbleRadius, [](const Palette& p) { return p.fill(); }, {}, this);
        auto* bl = new QVBoxLayout(m_bubble);
        bl->setContentsMargins(st.mePad);
        m_label = richLabel(text, st.meFont, currentPalette().text, m_bubble);
        m_label->setAccessibleName(text.left(200));
        bl->addWidget(m_label);
        col->addWidget(m_bubble, 0, Qt::AlignRight);
        if (sending) {
            auto* note = plainLabel(QStringLiteral("Sending…"), st.timeFont, currentPalette().text3, this);
            note->setContentsMargins(0, 0, 4, 0);
            col->addWidget(note, 0, Qt::AlignRight);
        }
        QTextDocument doc;
        doc.setDefaultFont(m_label->font());
        doc.setHtml(m_label->text());
        doc.setDocumentMargin(0);
        m_ideal = qCeil(doc.idealWidth()) + 2;
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        const PeekStyle& st = kPeekStyle;
        const int room = std::max(40, width() - st.meLead - st.mePad.left() - st.mePad.right());
        m_label->setFixedWidth(std::min(m_ideal, room));
        QWidget::resizeEvent(event);
    }

private:
    Surface* m_bubble;
    QLabel* m_label;
    int m_ideal = 0;
};

QWidget* meRow(const QString& text, QWidget* parent, bool sending)
{
    return new MeRow(text, sending, parent);
}

} // namespace

// --- SymbolLine ---

SymbolLine::SymbolLine(const QString& symbol, const QString& text, const QFont& font, PaletteColor color,
                       QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_text(text), m_font(font), m_color(std::move(color))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void SymbolLine::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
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
    return QSize(qCeil(symbolSide()) + 16, sizeHint().height());
}

void SymbolLine::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Palette& pal = currentPalette();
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
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(line, Qt::ElideRight, width() - x));
}

// --- Rows ---

QWidget* makeMessageRow(const PeekMsg& msg, QWidget* parent)
{
    const PeekStyle& st = kPeekStyle;
    const Palette& pal = currentPalette();
    if (msg.role == QLatin1String("tool")) {
        auto* line = new SymbolLine(QStringLiteral("gearshape"), msg.text, uiFont(st.toolFont),
                                    [](const Palette& p) { return p.text3; }, parent);
        line->setToolTip(peek::clipText(msg.text, 2000));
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
    if (msg.ts) {
        auto* time = plainLabel(peek::timeOfDay(*msg.ts), st.timeFont, pal.text3, row);
        time->setContentsMargins(4, 0, 0, 0);
        col->addWidget(time);
    }
    return row;
}

QWidget* makeOutgoingRow(const QString& text, QWidget* parent)
{
    return meRow(text, parent, true);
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
    if (!m_key.isEmpty())
        setPlainText(unsent::text(m_key));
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
    moveCursor(QTextCursor::End);
}

QSize MessageField::sizeHint() const
{
    return QSize(200, height());
}

void MessageField::fit()
{
    const QFontMetricsF fm(font());
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, kPeekStyle.fieldMaxLines);
    const int h = qCeil(lines * fm.lineSpacing() + 2 * document()->documentMargin()) + 2;
    setVerticalScrollBarPolicy(lines >= kPeekStyle.fieldMaxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (h != height())
        setFixedHeight(h);
}

void MessageField::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && !(event->modifiers() & Qt::ShiftModifier)) {
        emit submitted();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace halyard
