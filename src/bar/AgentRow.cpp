#include "bar/AgentRow.h"

#include "bar/BarController.h"
#include "bar/BarUI.h"
#include "bar/StatusGlyph.h"
#include "model/AppModel.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/Symbols.h"
#include "style/ThemeStore.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace halyard {

void setListTextColor(QLabel* l, const QColor& c)
{
    // Inside a button the labels draw with the button's text role.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    p.setColor(QPalette::Text, c);
    l->setPalette(p);
}

QLabel* makeListLabel(QWidget* parent, qreal size, QFont::Weight weight, const QColor& color)
{
    auto* l = new QLabel(parent);
    l->setFont(uiFont(size, weight));
    l->setTextFormat(Qt::PlainText);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    setListTextColor(l, color);
    return l;
}

bool listTraceOn() { return qEnvironmentVariableIntValue("HALYARD_TRACE") > 0; }

// ---------------------------------------------------------------------------

ListDot::ListDot(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(6, 6);
    setProperty(kBarTipProperty, true);
}

void ListDot::setColor(const QColor& c)
{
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

PillTag::PillTag(QWidget* parent) : QLabel(parent)
{
    setFont(uiFont(10.5, QFont::Medium));
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PillTag::set(const QString& text, const QColor& color)
{
    if (text == this->text() && color == m_color)
        return;
    m_color = color;
    setText(text);
    setAccessibleName(text);
    setListTextColor(this, color);
    setFixedSize(int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text) + 12)), 17);
    setVisible(!text.isEmpty());
}

void PillTag::paintEvent(QPaintEvent* e)
{
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = m_color;
        c.setAlphaF(0.14f);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        const QRectF r(rect());
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    QLabel::paintEvent(e);
}

namespace {

// The subagent count beside a title: a branch symbol and the number.
class SubagentBadge : public QWidget {
public:
    explicit SubagentBadge(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setProperty(kBarTipProperty, true);
    }
    void setCount(qint64 n)
    {
        m_n = n;
        const QString tip = subagentText(n);
        setToolTip(tip);
        setAccessibleName(tip);
        const qreal w = 11 + 2 + QFontMetricsF(uiFont(12, QFont::Medium)).horizontalAdvance(QString::number(n));
        setFixedSize(int(std::ceil(w)), 17);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Palette& pal = currentPalette();
        paintSymbol(p, QRectF(0, 3.5, 10, 10), QStringLiteral("arrow.triangle.branch"), pal.text2);
        p.setPen(pal.text2);
        p.setFont(uiFont(12, QFont::Medium));
        p.drawText(QRectF(13, 0, width() - 13, height()), Qt::AlignLeft | Qt::AlignVCenter, QString::number(m_n));
    }

private:
    qint64 m_n = 0;
};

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

// The row as one accessible button with two named actions.
class AgentRowAccessible : public QAccessibleWidget {
public:
    explicit AgentRowAccessible(AgentRow* row) : QAccessibleWidget(row, QAccessible::Button) {}
    AgentRow* row() const { return static_cast<AgentRow*>(widget()); }

    QStringList actionNames() const override
    {
        return {pressAction(), QStringLiteral("Talk to ") + row()->agent().name, QStringLiteral("Stop")};
    }
    QString localizedActionDescription(const QString& name) const override { return name; }
    void doAction(const QString& name) override
    {
        if (name == pressAction())
            row()->open();
        else if (name == QLatin1String("Stop"))
            row()->stop();
        else if (name.startsWith(QLatin1String("Talk to ")))
            row()->talk();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* rowAccessibleFactory(const QString&, QObject* object)
{
    if (auto* row = qobject_cast<AgentRow*>(object))
        return new AgentRowAccessible(row);
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------

RowIconButton::RowIconButton(const QString& symbol, const QString& tip, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(22, 22);
    setToolTip(tip);
    setAccessibleName(tip);
    setProperty(kBarTipProperty, true);
}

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
    p.setOpacity(m_shown * (isDown() ? 0.6 : 1.0));
    const Palette& pal = currentPalette();
    const QPointF c = QRectF(rect()).center();
    if (m_disc > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(pal.fill());
        p.drawEllipse(c, m_disc / 2, m_disc / 2);
    }
    const qreal s = m_symbolSize;
    paintSymbol(p, QRectF(c - QPointF(s / 2, s / 2), QSizeF(s, s)), m_symbol, pal.text2);
}

// ---------------------------------------------------------------------------

AgentRow::AgentRow(AppModel* model, BarController* ctl, QWidget* parent)
    : QWidget(parent), m_model(model), m_ctl(ctl)
{
    static const bool installed = [] {
        QAccessible::installFactory(rowAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setAttribute(Qt::WA_TranslucentBackground);
    const Palette& pal = currentPalette();
    m_glyph = new StatusGlyph(QString(), 9, this);
    m_glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_tile = new KindTile(QString(), 19, false, this);
    m_title = makeListLabel(this, 14, QFont::Normal, pal.text);
    m_subagents = new SubagentBadge(this);
    m_subagents->hide();
    m_name = makeListLabel(this, 12, QFont::Normal, pal.text3);
    m_status = makeListLabel(this, 12, QFont::Normal, pal.text3);
}

void AgentRow::setAgent(const Agent& agent)
{
    if (agent == m_agent && !m_title->text().isEmpty())
        return;
    const bool buttonsChange = agent.status != m_agent.status || agent.source != m_agent.source
        || agent.name != m_agent.name || m_buttons.isEmpty();
    m_agent = agent;
    m_glyph->setStatus(agent.status);
    m_tile->setKind(agent.kind);
    m_tile->setTarn(isTarn(agent));
    m_tile->setFixedSize(m_tile->sizeHint());
    m_fullTitle = agent.title;
    m_name->setText(agent.name);
    const qint64 subs = agent.subagentCount();
    m_subagents->setVisible(subs >= 1);
    if (subs >= 1)
        static_cast<SubagentBadge*>(m_subagents)->setCount(subs);
    m_name->setVisible(rowShowsName(agent, m_hovered));
    if (buttonsChange)
        syncButtons();
    refreshTexts();
    relayout();
}

void AgentRow::refreshTexts()
{
    const qint64 now = Clock::shared().wallMs();
    const QString line = statusLine(m_agent, now);
    if (m_status->text() != line)
        m_status->setText(line);
    const QString tip = rowTip(m_agent, now);
    if (toolTip() != tip) {
        setToolTip(tip);
        setAccessibleName(tip);
    }
}

void AgentRow::setStale(bool stale) { m_glyph->setStale(stale); }

bool AgentRow::stale() const { return m_glyph->stale(); }

void AgentRow::setHovered(bool on)
{
    if (on == m_hovered)
        return;
    m_hovered = on;
    if (on && listTraceOn())
        std::fprintf(stderr, "halyard: hover agent %s\n", qPrintable(m_agent.id));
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
    if (want == m_shownButtons && !m_buttons.isEmpty() == !want.isEmpty()) {
        for (int i = 0; i < want.size(); ++i) {
            const QString tip = rowButtonTip(want[i], m_agent);
            m_buttons[i]->setToolTip(tip);
            m_buttons[i]->setAccessibleName(tip);
        }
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
        auto* btn = new RowIconButton(buttonSymbol(b), rowButtonTip(b, m_agent), this);
        connect(btn, &QAbstractButton::clicked, this, [this, b] {
            switch (b) {
            case RowButton::TalkTo: talk(); break;
            case RowButton::OpenInApp:
                if (m_model)
                    m_model->focusAgent(m_agent);
                break;
            case RowButton::Stop: stop(); break;
            case RowButton::Close:
                if (m_model)
                    m_model->closeAgent(m_agent);
                break;
            }
        });
        btn->show();
        m_buttons.append(btn);
    }
}

void AgentRow::resizeEvent(QResizeEvent*) { relayout(); }

void AgentRow::relayout()
{
    const int h = height();
    m_glyph->move(32 + 1 - StatusGlyph::kMargin, (h - m_glyph->height()) / 2);
    const int tileX = 32 + 11 + 8;
    m_tile->move(tileX, int(std::lround((h - 19) / 2.0)));
    const int textX = tileX + 19 + 8;

    // Trailing buttons, right to left from the trailing padding.
    int right = width() - 12;
    for (int i = int(m_buttons.size()) - 1; i >= 0; --i) {
        right -= 22;
        m_buttons[i]->move(right, (h - 22) / 2);
        right -= 10;
    }
    if (!m_buttons.isEmpty())
        right += 10;
    const int textW = std::max(0, right - 4 - textX);

    const QFontMetrics titleFm(m_title->font());
    const QFontMetrics smallFm(m_status->font());
    const int titleH = titleFm.height();
    const int lineH = smallFm.height();
    const int top = int(std::lround((h - (titleH + 1.5 + lineH)) / 2.0));

    int reserved = 0;
    if (!m_subagents->isHidden())
        reserved += 3 + m_subagents->width();
    int nameW = 0;
    if (!m_name->isHidden()) {
        nameW = std::min(int(std::ceil(QFontMetricsF(m_name->font()).horizontalAdvance(m_agent.name))) + 1, textW / 2);
        reserved += 3 + nameW;
    }
    const int titleNatural = int(std::ceil(QFontMetricsF(m_title->font()).horizontalAdvance(m_fullTitle))) + 1;
    const int titleW = std::max(0, std::min(titleNatural, textW - reserved));
    m_title->setText(titleFm.elidedText(m_fullTitle, Qt::ElideRight, titleW));
    m_title->setGeometry(textX, top, titleW, titleH);
    int x = textX + titleW;
    if (!m_subagents->isHidden()) {
        m_subagents->move(x + 3, top + (titleH - m_subagents->height()) / 2);
        x += 3 + m_subagents->width();
    }
    if (!m_name->isHidden()) {
        m_name->setText(smallFm.elidedText(m_agent.name, Qt::ElideRight, nameW));
        m_name->setGeometry(x + 3, top + titleFm.ascent() - smallFm.ascent(), nameW, lineH);
    }
    m_status->setGeometry(textX, top + titleH + 1, textW, lineH);
}

void AgentRow::paintEvent(QPaintEvent*)
{
    if (!m_hovered)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(continuousRoundedRect(QRectF(rect()), 7), currentPalette().rowHover());
}

void AgentRow::enterEvent(QEnterEvent*) { setHovered(true); }
void AgentRow::leaveEvent(QEvent*) { setHovered(false); }

void AgentRow::mousePressEvent(QMouseEvent* e)
{
    m_pressed = e->button() == Qt::LeftButton;
    e->accept();
}

void AgentRow::mouseReleaseEvent(QMouseEvent* e)
{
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
    if (m_ctl)
        m_ctl->tapAgent(m_agent);
}

void AgentRow::talk()
{
    if (m_ctl)
        m_ctl->talkTo(m_agent);
}

void AgentRow::stop()
{
    if (m_model)
        m_model->stopAgent(m_agent);
}

} // namespace halyard
