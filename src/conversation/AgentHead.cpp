/*
 * Builds a one-row agent header from the model's record for one agent id: a kind tile, a clickable
 * name, a meta line and a status dot. The constructor lays the row out and calls refresh once;
 * later refresh calls read the agent and meta line again and touch the child widgets only when
 * something changed. TextButton is a self-painted text widget that emits clicked when a press is
 * released inside it, and AgentHead forwards that to onOpen.
 */
#include "conversation/AgentHead.h"

#include "base/Clock.h"
#include "conversation/InboxLogic.h"
#include "conversation/MarkdownText.h"
#include "model/AppModel.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/ThemeStore.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace halyard {

AgentHead::AgentHead(AppModel& model, const QString& agentId, const std::optional<Item>& item, QWidget* parent)
    : QWidget(parent), m_model(model), m_agentId(agentId), m_item(item)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_tile = new KindTile(QString(), 17, false, this);
    m_name = new TextButton(this);
    m_meta = new QLabel(this);
    m_meta->setTextFormat(Qt::PlainText); // folder and machine names come from outside
    m_meta->setFont(uiFont(12));
    QPalette pal = m_meta->palette();
    pal.setColor(QPalette::WindowText, currentPalette().text3);
    m_meta->setPalette(pal);
    // A zero minimum width and an Ignored horizontal policy let a long meta line shrink instead of
    // widening the row; the stretch of 1 below gives it whatever width the tile, name and dot
    // leave.
    m_meta->setMinimumWidth(0);
    m_meta->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_dot = new StatusDot(QStringLiteral("idle"), 9, this);
    row->addWidget(m_tile);
    row->addWidget(m_name);
    row->addWidget(m_meta, 1);
    row->addSpacing(4);
    row->addWidget(m_dot);
    // With onOpen unset, a click on the name is dropped.
    connect(m_name, &TextButton::clicked, this, [this] {
        if (onOpen)
            onOpen();
    });
    refresh();
}

void AgentHead::refresh()
{
    const std::optional<Agent> agent = m_model.agent(m_agentId);
    const QString meta = inbox::metaLine(m_item, agent, m_model.view(), Clock::shared().wallMs());
    // Skips the update when both the meta text and the agent equal what is shown. An empty meta
    // line never counts as unchanged, so the first call, with m_metaText still empty, always
    // applies.
    if (m_metaText == meta && m_shown == agent && !m_metaText.isEmpty())
        return;
    m_shown = agent;
    m_metaText = meta;
    // A missing agent shows the "?" kind and the idle status.
    m_tile->setKind(agent ? agent->kind : QStringLiteral("?"));
    // The tarn flag is set for an existing agent whose source is absent or equals "tarn".
    m_tile->setTarn(agent && (!agent->source || *agent->source == QLatin1String("tarn")));
    m_name->setText(inbox::headTitle(agent));
    // The tooltip goes through plainToolTip, while the accessible name takes headTip as it is.
    m_name->setToolTip(plainToolTip(inbox::headTip(agent)));
    m_name->setAccessibleName(inbox::headTip(agent));
    m_meta->setText(meta);
    m_dot->setStatus(agent ? agent->status : QStringLiteral("idle"));
}

// --- TextButton ---

TextButton::TextButton(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFont(uiFont(12.5, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TextButton::setText(const QString& text)
{
    // Equal text returns early, sparing a relayout and a repaint.
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    // sizeHint depends on the text width, so the layout must ask for it again.
    updateGeometry();
    update();
}

QSize TextButton::sizeHint() const
{
    const QFontMetricsF fm(font());
    // Width is the text advance rounded up plus one, capped at 260; e.g. an advance of 123.2 gives
    // 124 + 1 = 125.
    return {qMin(260, int(std::ceil(fm.horizontalAdvance(m_text))) + 1), int(std::ceil(fm.height())) + 1};
}

QSize TextButton::minimumSizeHint() const
{
    // A 40 px minimum lets the layout squeeze the name; paintEvent then elides it to fit.
    return {40, sizeHint().height()};
}

void TextButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(currentPalette().text);
    p.setFont(font());
    // Elided to the current width, so a narrowed button shows an ellipsis instead of clipped
    // letters.
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(font()).elidedText(m_text, Qt::ElideRight, width()));
}

void TextButton::mousePressEvent(QMouseEvent* e)
{
    // Accepting the press makes this widget the one that receives the matching release.
    e->accept();
}

void TextButton::mouseReleaseEvent(QMouseEvent* e)
{
    // Releasing outside the bounds, after dragging away, gives no click.
    if (rect().contains(e->position().toPoint()))
        emit clicked();
}

} // namespace halyard
