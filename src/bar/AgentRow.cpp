/*
 * The rows of the bar's agents list. Each row shows an agent's status glyph, kind tile, elided
 * title, an optional subagent badge and name, and a status line, with trailing icon buttons chosen
 * by rowButtons. setAgent stores the agent, rebuilds buttons only when status, source or name
 * change or none exist yet, then refreshes texts and lays out through agentRowFrames. Hovering
 * toggles the name and buttons and tells the controller. setStale fades the row, freezes its ages
 * at the stale moment and disables the buttons, and each action except opening returns early while
 * stale.
 */
#include "bar/AgentRow.h"

#include "bar/BarController.h"
#include "bar/BarUI.h"
#include "bar/StatusGlyph.h"
#include "model/AppModel.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/Symbols.h"
#include "style/ThemeStore.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace halyard {

// Sets all three text roles on a copy of the palette and assigns it back; used both for the first
// colours and for the stale fade.
void setListTextColor(QLabel* l, const QColor& c)
{
    // Inside a button the labels draw with the button's text role.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    p.setColor(QPalette::Text, c);
    l->setPalette(p);
}

// The label ignores the mouse, so hover and presses reach the row beneath it, which handles taps
// itself.
QLabel* makeListLabel(QWidget* parent, const barstyle::Type& type, const QColor& color)
{
    auto* l = new QLabel(parent);
    l->setFont(uiFont(type.size, type.weight));
    // Plain text, so titles and names containing markup characters show literally.
    l->setTextFormat(Qt::PlainText);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    setListTextColor(l, color);
    return l;
}

// Read again on every call; an unset or non-numeric variable yields 0, so tracing stays off.
bool listTraceOn() { return qEnvironmentVariableIntValue("HALYARD_TRACE") > 0; }

// ---------------------------------------------------------------------------

ListDot::ListDot(qreal size, QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The dot is square, with its side truncated from size: for example, 7.6 gives 7 by 7.
    setFixedSize(int(size), int(size));
    setProperty(kBarTipProperty, true);
}

void ListDot::setColor(const QColor& c)
{
    // Repaints only on a real change, so setting the same colour on every redraw costs nothing.
    if (c != m_color) {
        m_color = c;
        update();
    }
}

void ListDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(QRectF(rect()));
}

PillTag::PillTag(const barstyle::PillTag& st, QWidget* parent) : QLabel(parent), m_st(st)
{
    setFont(uiFont(st.type.size, st.type.weight));
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PillTag::set(const QString& text, const QColor& color)
{
    // Returns early when both text and colour are unchanged, so repeated calls do not resize the
    // pill.
    if (text == this->text() && color == m_color)
        return;
    m_color = color;
    setText(text);
    setAccessibleName(text);
    setListTextColor(this, color);
    // Width is the rounded-up text advance plus the style's padding: an advance of 41.3 with
    // padding 12 gives 54. An empty text hides the pill, which is how a zero count removes it.
    setFixedSize(int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text) + m_st.padding)), int(m_st.height));
    setVisible(!text.isEmpty());
}

void PillTag::paintEvent(QPaintEvent* e)
{
    {
        // The painter is scoped so it ends before QLabel::paintEvent opens its own painter on the
        // same widget.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = m_color;
        // The fill is the text colour at the style's alpha, so the tint and the text share one
        // hue.
        c.setAlphaF(float(m_st.fillAlpha));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        const QRectF r(rect());
        // A radius of half the height gives fully round ends.
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    QLabel::paintEvent(e);
}

namespace {

// The subagent count beside a title: a branch symbol and the number.
class SubagentBadge : public QWidget {
public:
    SubagentBadge(const barstyle::SubagentBadge& st, QWidget* parent) : QWidget(parent), m_st(st)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setProperty(kBarTipProperty, true);
    }
    // The width is the symbol side plus the gap plus the advance of the number, rounded up; the
    // tooltip and accessible name come from subagentText(n).
    void setCount(qint64 n)
    {
        m_n = n;
        const QString tip = subagentText(n);
        setToolTip(tip);
        setAccessibleName(tip);
        const qreal w = textX() + QFontMetricsF(numberFont()).horizontalAdvance(QString::number(n));
        setFixedSize(int(std::ceil(w)), int(m_st.height));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor fg = m_st.fg(currentPalette());
        paintSymbol(p, QRectF(0, m_st.symbolTop, m_st.symbol, m_st.symbol), QStringLiteral("arrow.triangle.branch"), fg);
        p.setPen(fg);
        p.setFont(numberFont());
        // The number fills the remaining width to the right of the symbol and is vertically
        // centred.
        p.drawText(QRectF(textX(), 0, width() - textX(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::number(m_n));
    }

private:
    qreal textX() const { return m_st.symbol + m_st.gap; }
    QFont numberFont() const { return uiFont(m_st.type.size, m_st.type.weight); }

    // Held by reference, so the style object must outlive the badge.
    const barstyle::SubagentBadge& m_st;
    qint64 m_n = 0;
};

// Maps each button to the symbol name that paintSymbol draws. The trailing empty string is reached
// only for a value outside the enum.
QString buttonSymbol(RowButton b)
{
    switch (b) {
    case RowButton::TalkTo: return QStringLiteral("mic");
    case RowButton::OpenInApp: return QStringLiteral("arrow.up.right.square");
    case RowButton::Stop: return QStringLiteral("stop.fill");
    case RowButton::Close: return QStringLiteral("xmark");
    }
    return {};
}

} // namespace

// ---------------------------------------------------------------------------

RowIconButton::RowIconButton(const barstyle::RowIcon& st, const QString& symbol, const QString& tip, QWidget* parent)
    : QAbstractButton(parent), m_st(st), m_symbol(symbol)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(int(st.frame), int(st.frame));
    setToolTip(tip);
    setAccessibleName(tip);
    setProperty(kBarTipProperty, true);
}

// m_shown is an opacity: 0 skips painting while the widget keeps its place.
void RowIconButton::setShown(qreal opacity)
{
    if (opacity == m_shown)
        return;
    m_shown = opacity;
    update();
}

void RowIconButton::paintEvent(QPaintEvent*)
{
    if (m_shown <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Three factors multiply. Shown at 1, pressed with a pressed opacity of 0.6, and disabled at
    // 0.45 gives 0.27.
    p.setOpacity(m_shown * (isDown() ? m_st.pressedOpacity : 1.0) * (isEnabled() ? 1.0 : kStaleOpacity));
    const Palette& pal = currentPalette();
    const QPointF c = QRectF(rect()).center();
    // A disc is drawn behind the symbol only when the style gives it a positive diameter.
    if (m_st.disc > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_st.discFill(pal));
        p.drawEllipse(c, m_st.disc / 2, m_st.disc / 2);
    }
    const qreal s = m_st.symbol;
    paintSymbol(p, QRectF(c - QPointF(s / 2, s / 2), QSizeF(s, s)), m_symbol, m_st.fg(pal));
}

// ---------------------------------------------------------------------------

AgentRow::AgentRow(AppModel* model, BarController* ctl, QWidget* parent)
    : QWidget(parent), m_model(model), m_ctl(ctl)
{
    setAttribute(Qt::WA_TranslucentBackground);
    const Palette& pal = currentPalette();
    const auto& st = barstyle::kAgentRow;
    // Glyph and tile start empty and are filled by setAgent. The glyph ignores the mouse so the
    // row receives hover and taps.
    m_glyph = new StatusGlyph(QString(), st.glyph, this);
    m_glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_tile = new KindTile(QString(), st.tile, false, this);
    m_title = makeListLabel(this, st.title, st.titleColour(pal));
    m_subagents = new SubagentBadge(st.badge, this);
    m_subagents->hide();
    m_name = makeListLabel(this, st.small, st.smallColour(pal));
    m_status = makeListLabel(this, st.small, st.smallColour(pal));
}

void AgentRow::setAgent(const Agent& agent)
{
    // An empty title label means nothing has been laid out yet, so the first call always proceeds
    // even for an equal agent.
    if (agent == m_agent && !m_title->text().isEmpty())
        return;
    // Computed before m_agent is overwritten, comparing the new agent against the old one. It is
    // also true when no buttons exist yet.
    const bool buttonsChange = agent.status != m_agent.status || agent.source != m_agent.source
        || agent.name != m_agent.name || m_buttons.isEmpty();
    m_agent = agent;
    m_glyph->setStatus(agent.status);
    m_tile->setKind(agent.kind);
    m_tile->setTarn(isTarn(agent));
    // The tile is resized to its size hint after its kind and tarn flag change.
    m_tile->setFixedSize(m_tile->sizeHint());
    m_fullTitle = agent.title;
    m_name->setText(agent.name);
    const qint64 subs = agent.subagentCount();
    m_subagents->setVisible(subs >= 1);
    // m_subagents is created as a SubagentBadge in the constructor, so the cast holds.
    if (subs >= 1)
        static_cast<SubagentBadge*>(m_subagents)->setCount(subs);
    // Visibility is set before relayout, which reserves width only for parts that are not hidden.
    m_name->setVisible(rowShowsName(agent, m_hovered));
    if (buttonsChange)
        syncButtons();
    refreshTexts();
    relayout();
}

qint64 AgentRow::textTime() const
{
    // A stale row's ages stop when the connector went: they are not live.
    return m_stale ? m_staleSince : Clock::shared().wallMs();
}

void AgentRow::refreshTexts()
{
    // Both the status line and the tip are computed against the same instant, so they agree on
    // ages.
    const qint64 now = textTime();
    const QString line = statusLine(m_agent, now);
    // Setters run only on a real change, avoiding needless relayout and repaint.
    if (m_status->text() != line)
        m_status->setText(line);
    const QString tip = m_stale ? staleRowTip(rowTip(m_agent, now)) : rowTip(m_agent, now);
    if (toolTip() != tip) {
        setToolTip(tip);
        setAccessibleName(tip);
    }
}

void AgentRow::setStale(bool stale, qint64 sinceMs)
{
    // The glyph is told on every call; the row's own state changes only when the flag flips.
    m_glyph->setStale(stale);
    if (stale == m_stale)
        return;
    m_stale = stale;
    // A non-positive sinceMs falls back to now. For example, setStale(true, 0) freezes ages at the
    // current wall time, and clearing the flag resets the time to 0.
    m_staleSince = stale ? (sinceMs > 0 ? sinceMs : Clock::shared().wallMs()) : 0;
    syncLook();
    syncButtonTips();
    refreshTexts();
}

void AgentRow::syncLook()
{
    const Palette& pal = currentPalette();
    const auto& st = barstyle::kAgentRow;
    // Multiplies the colour's own alpha, so an opaque colour becomes 0.45 and one at 0.5 becomes
    // 0.225.
    const auto faded = [this](QColor c) {
        if (m_stale)
            c.setAlphaF(c.alphaF() * float(kStaleOpacity));
        return c;
    };
    setListTextColor(m_title, faded(st.titleColour(pal)));
    setListTextColor(m_name, faded(st.smallColour(pal)));
    setListTextColor(m_status, faded(st.smallColour(pal)));
    // The tile and badge paint themselves, so they fade through an opacity effect.
    // setGraphicsEffect deletes any previous effect, and nullptr removes it.
    for (QWidget* w : {static_cast<QWidget*>(m_tile), m_subagents}) {
        if (m_stale) {
            auto* effect = new QGraphicsOpacityEffect(w);
            effect->setOpacity(kStaleOpacity);
            w->setGraphicsEffect(effect);
        } else {
            w->setGraphicsEffect(nullptr);
        }
    }
}

void AgentRow::syncButtonTips()
{
    // Pairs each widget with the button kind at the same index; bounding by both sizes guards
    // against the lists differing.
    for (int i = 0; i < m_buttons.size() && i < m_shownButtons.size(); ++i) {
        const QString tip = rowButtonTip(m_shownButtons[i], m_agent);
        m_buttons[i]->setToolTip(m_stale ? staleActionTip(tip) : tip);
        m_buttons[i]->setAccessibleName(m_buttons[i]->toolTip());
        // Disabling blocks clicks and also makes RowIconButton paint at the stale opacity.
        m_buttons[i]->setEnabled(!m_stale);
    }
}

void AgentRow::setHovered(bool on)
{
    if (on == m_hovered)
        return;
    m_hovered = on;
    if (on && listTraceOn())
        std::fprintf(stderr, "halyard: hover agent %s\n", qPrintable(m_agent.id));
    // The name and buttons depend on hover, so both are recomputed before the relayout that places
    // them.
    m_name->setVisible(rowShowsName(m_agent, on));
    syncButtons();
    relayout();
    update();
    if (m_ctl)
        m_ctl->hoverRow(m_agent, on);
}

void AgentRow::syncButtons()
{
    const QList<RowButton> want = rowButtons(m_agent, m_hovered);
    // The existing widgets are kept when the wanted list equals the shown one and widgets exist
    // exactly when that list is non-empty. Only tips and enabled state are then refreshed.
    if (want == m_shownButtons && !m_buttons.isEmpty() == !want.isEmpty()) {
        syncButtonTips();
        return;
    }
    // The pointer may be entering one of them right now: drop them later.
    for (auto* b : std::as_const(m_buttons)) {
        b->hide();
        b->deleteLater();
    }
    m_buttons.clear();
    m_shownButtons = want;
    for (RowButton b : want) {
        auto* btn = new RowIconButton(barstyle::kAgentRow.button, buttonSymbol(b), rowButtonTip(b, m_agent), this);
        // The lambda captures the button kind, and the connection ends with the row that owns the
        // button.
        connect(btn, &QAbstractButton::clicked, this, [this, b] {
            switch (b) {
            case RowButton::TalkTo: talk(); break;
            case RowButton::OpenInApp: openInApp(); break;
            case RowButton::Stop: stop(); break;
            case RowButton::Close: closeAgent(); break;
            }
        });
        btn->show();
        m_buttons.append(btn);
    }
    // Runs after creation, so new buttons pick up the stale wording and disabled state too.
    syncButtonTips();
}

void AgentRow::resizeEvent(QResizeEvent*) { relayout(); }

// Glyph x centres the glyph in the status column, then the actual glyph within the style's size:
// leading 10, column 20, glyph 12, side 12 gives 14. With width 300, trailing 8, button 24 and gap
// 4, two buttons sit at 268 and 240.
AgentRowFrames agentRowFrames(QSize size, int buttons, int glyphSide, const barstyle::AgentRow& st)
{
    AgentRowFrames f;
    const int h = size.height();
    f.glyph = QPoint(int(st.leading + (st.statusColumn - st.glyph) / 2) + (int(st.glyph) - glyphSide) / 2,
                     (h - glyphSide) / 2);
    const int tileX = int(st.leading + st.statusColumn + st.spacing);
    f.tile = QPoint(tileX, int(std::lround((h - st.tile) / 2.0)));
    f.textX = int(tileX + st.tile + st.spacing);

    // Trailing buttons, right to left from the trailing padding.
    const int side = int(st.button.frame), gap = int(st.buttonSpacing);
    int right = size.width() - int(st.trailing);
    for (int i = 0; i < buttons; ++i) {
        right -= side;
        f.buttons.prepend(QRect(right, (h - side) / 2, side, side));
        right -= gap;
    }
    if (buttons > 0)
        right += gap;
    // Clamped at zero so a very narrow row gives no negative width.
    f.textWidth = std::max(0, right - int(st.textGap) - f.textX);
    return f;
}

void AgentRow::relayout()
{
    const auto& st = barstyle::kAgentRow;
    const int h = height();
    const AgentRowFrames f = agentRowFrames(size(), int(m_buttons.size()), m_glyph->height());
    m_glyph->move(f.glyph);
    m_tile->move(f.tile);
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->move(f.buttons[i].topLeft());
    const int textX = f.textX;
    const int textW = f.textWidth;

    const QFontMetrics titleFm(m_title->font());
    const QFontMetrics smallFm(m_status->font());
    const int titleH = titleFm.height();
    const int lineH = smallFm.height();
    const int top = int(std::lround((h - (titleH + st.lineSpacing + lineH)) / 2.0));
    const int spacing = int(st.titleSpacing);

    int reserved = 0;
    if (!m_subagents->isHidden())
        reserved += spacing + m_subagents->width();
    int nameW = 0;
    if (!m_name->isHidden()) {
        // The name gets its natural width, capped at half the text width so the title keeps room.
        nameW = std::min(int(std::ceil(QFontMetricsF(m_name->font()).horizontalAdvance(m_agent.name))) + 1, textW / 2);
        reserved += spacing + nameW;
    }
    const int titleNatural = int(std::ceil(QFontMetricsF(m_title->font()).horizontalAdvance(m_fullTitle))) + 1;
    // The title takes what remains after the badge and name, but never more than its natural
    // width, so they sit right after it rather than at the far edge.
    const int titleW = std::max(0, std::min(titleNatural, textW - reserved));
    m_title->setText(titleFm.elidedText(m_fullTitle, Qt::ElideRight, titleW));
    m_title->setGeometry(textX, top, titleW, titleH);
    int x = textX + titleW;
    if (!m_subagents->isHidden()) {
        m_subagents->move(x + spacing, top + (titleH - m_subagents->height()) / 2);
        x += spacing + m_subagents->width();
    }
    if (!m_name->isHidden()) {
        m_name->setText(smallFm.elidedText(m_agent.name, Qt::ElideRight, nameW));
        // Shifting by the ascent difference puts the smaller name on the title's baseline.
        m_name->setGeometry(x + spacing, top + titleFm.ascent() - smallFm.ascent(), nameW, lineH);
    }
    // The line spacing centres the block; whole points place the line.
    m_status->setGeometry(textX, top + titleH + int(st.lineSpacing), textW, lineH);
}

void AgentRow::paintEvent(QPaintEvent*)
{
    // Only a hovered row paints a background; otherwise it stays transparent.
    if (!m_hovered)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& st = barstyle::kAgentRow;
    p.fillPath(continuousRoundedRect(QRectF(rect()), st.hoverRadius), st.hover(currentPalette()));
}

void AgentRow::enterEvent(QEnterEvent*) { setHovered(true); }
void AgentRow::leaveEvent(QEvent*) { setHovered(false); }

void AgentRow::mousePressEvent(QMouseEvent* e)
{
    // Only a left press arms a tap; any other button clears it.
    m_pressed = e->button() == Qt::LeftButton;
    e->accept();
}

void AgentRow::mouseReleaseEvent(QMouseEvent* e)
{
    // A tap needs a left press and release both inside the row, so dragging out before releasing
    // cancels it.
    const bool tap = m_pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    m_pressed = false;
    e->accept();
    if (tap)
        open();
}

void AgentRow::open()
{
    if (listTraceOn())
        std::fprintf(stderr, "halyard: open agent %s\n", qPrintable(m_agent.id));
    // Unlike the other actions, opening is not blocked while the row is stale.
    if (m_ctl)
        m_ctl->tapAgent(m_agent);
}

void AgentRow::talk()
{
    if (m_stale)
        return; // nothing reaches an agent while the connector is down
    if (m_ctl)
        m_ctl->talkTo(m_agent);
}

void AgentRow::stop()
{
    if (m_stale)
        return; // nothing reaches an agent while the connector is down
    if (m_model)
        m_model->stopAgent(m_agent);
}

void AgentRow::openInApp()
{
    if (m_stale)
        return; // nothing reaches an agent while the connector is down
    if (m_model)
        m_model->focusAgent(m_agent);
}

void AgentRow::closeAgent()
{
    if (m_stale)
        return; // nothing reaches an agent while the connector is down
    if (m_model)
        m_model->closeAgent(m_agent);
}

} // namespace halyard
