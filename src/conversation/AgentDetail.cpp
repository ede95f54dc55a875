/*
 * Builds the page for one agent and keeps it in step with the agent's record and terminal. The
 * constructor lays out the header, the info labels, the terminal well and the message row, then
 * calls showAgent to fill them from m_agent; setAgent calls showAgent again only when the record
 * changed. While the page is shown, a shared clock timer calls read every kTerminalSeconds. read
 * asks the reader for the last lines and passes the trimmed text to setTranscript; hiding the page
 * cancels the timer. send hands the field's text to sendReply and clears the field.
 */
#include "conversation/AgentDetail.h"

#include "bar/AgentGroups.h"
#include "conversation/InboxControls.h"
#include "conversation/InboxLogic.h"
#include "conversation/MarkdownText.h"
#include "conversation/SendReply.h"
#include "model/AppModel.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/PillPushButton.h"
#include "style/ThemeStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

namespace halyard {

namespace {

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText); // before the text, which comes from outside
    l->setText(text);
    l->setFont(font);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

// Returns a function rather than a color, so the border picks the fill edge from whatever palette
// is current.
PaletteColor hairline()
{
    return [](const Palette& p) { return p.fillEdge(); };
}

} // namespace

TerminalReader clientReader(AppModel& model)
{
    // The QPointer makes a reader that outlives the model do nothing; in that case done is never
    // called.
    QPointer<AppModel> self(&model);
    return [self](const QString& agent, int lines, std::function<void(QString)> done) {
        if (self)
            self->client()->read(agent, lines, std::move(done));
    };
}

// The transcript starts as placeholder text until the first read comes back.
AgentDetail::AgentDetail(AppModel& model, const Agent& agent, TerminalReader reader, QWidget* parent)
    : QWidget(parent), m_model(model), m_agent(agent), m_reader(std::move(reader)),
      m_transcript(QStringLiteral("Reading terminal…"))
{
    const Palette& pal = currentPalette();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 0, 16, 70);
    col->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    // The button does nothing when onClose is unset.
    auto* back = new RoundButton(QStringLiteral("chevron.left"), 24, 12, {}, [](const Palette& p) { return p.text2; },
                                 QStringLiteral("Back"), this);
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (onClose)
            onClose();
    });
    header->addWidget(back);
    m_tile = new KindTile(agent.kind, 22, isTarn(agent), this);
    header->addWidget(m_tile);
    m_name = label(QString(), uiFont(16, QFont::DemiBold), pal.text, this);
    // The Ignored width lets a long name shrink with the header instead of widening it.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(m_name, 1);
    m_dot = new StatusDot(agent.status, 9, this);
    header->addWidget(m_dot);
    m_status = label(QString(), uiFont(12), pal.text3, this);
    header->addWidget(m_status);
    col->addLayout(header);

    auto* info = new QVBoxLayout;
    info->setSpacing(3);
    m_title = label(QString(), uiFont(13), pal.text, this);
    info->addWidget(m_title);
    m_where = label(QString(), monoFont(11.5), pal.text3, this);
    info->addWidget(m_where);
    col->addLayout(info);

    auto* well = new Surface(12, darkWell, hairline(), this);
    auto* wl = new QVBoxLayout(well);
    wl->setContentsMargins(1, 1, 1, 1);
    m_terminal = new QPlainTextEdit(well);
    m_terminal->setReadOnly(true);
    m_terminal->setFrameShape(QFrame::NoFrame);
    m_terminal->setFont(monoFont(11.5));
    m_terminal->setAccessibleName(QStringLiteral("Terminal"));
    m_terminal->document()->setDocumentMargin(12);
    // Text can be selected with the mouse but not edited or reached by keyboard focus.
    m_terminal->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_terminal->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QPalette tp = m_terminal->palette();
    tp.setColor(QPalette::Base, Qt::transparent);
    tp.setColor(QPalette::Text, pal.text2);
    m_terminal->setPalette(tp);
    // The transparent base and no autofill let the dark well behind show through.
    m_terminal->viewport()->setAutoFillBackground(false);
    m_terminal->setPlainText(m_transcript);
    wl->addWidget(m_terminal);
    col->addWidget(well, 1);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* box = new Surface(-1, darkWell, hairline(), this);
    box->setFixedHeight(34);
    auto* bl = new QHBoxLayout(box);
    bl->setContentsMargins(12, 0, 12, 0);
    m_message = wellField(pal, QStringLiteral("Message this agent…"), QStringLiteral("agent:") + agent.id, box);
    connect(m_message, &QLineEdit::returnPressed, this, &AgentDetail::send);
    bl->addWidget(m_message);
    row->addWidget(box, 1);
    auto* stop = new PillPushButton(QStringLiteral("Stop"), false, this);
    stop->setSymbolName(QStringLiteral("stop.fill"));
    connect(stop, &QAbstractButton::clicked, this, [this] { m_model.stopAgent(m_agent); });
    m_stop = stop;
    row->addWidget(stop);
    auto* focus = new PillPushButton(QStringLiteral("Focus"), false, this);
    focus->setSymbolName(QStringLiteral("terminal"));
    connect(focus, &QAbstractButton::clicked, this, [this] { m_model.focusAgent(m_agent); });
    row->addWidget(focus);
    col->addLayout(row);
    // Runs last because it writes into every widget created above.
    showAgent();
}

void AgentDetail::setAgent(const Agent& agent)
{
    // An equal record skips the relabeling.
    if (agent == m_agent)
        return;
    m_agent = agent;
    showAgent();
}

void AgentDetail::showAgent()
{
    const Agent& agent = m_agent;
    m_tile->setKind(agent.kind);
    m_tile->setTarn(isTarn(agent));
    // Falls back to the agent's name when it has no title.
    m_name->setText(agent.title.isEmpty() ? agent.name : agent.title);
    m_dot->setStatus(agent.status);
    m_status->setText(statusLabel(agent.status));
    m_title->setText(agent.title);
    const QString where = inbox::detailInfo(agent, m_model.view());
    // The location is elided in the middle to fit kWidth less 32 pixels; the tooltip keeps the
    // full text.
    m_where->setText(QFontMetricsF(m_where->font()).elidedText(where, Qt::ElideMiddle, inbox::kWidth - 32));
    m_where->setToolTip(plainToolTip(where));
    const QString tip = QStringLiteral("Interrupt ") + agent.name + QStringLiteral("'s current turn");
    m_stop->setToolTip(plainToolTip(tip));
    m_stop->setAccessibleName(tip);
    // Stop is shown only while the status is "working".
    m_stop->setVisible(agent.status == QLatin1String("working"));
}

AgentDetail::~AgentDetail() = default;

void AgentDetail::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Reads at once so a newly shown page does not wait a full interval. Each show starts a new
    // timer, and hideEvent cancels it.
    read();
    m_timer = Clock::shared().every(inbox::kTerminalSeconds, this, [this] { read(); });
}

void AgentDetail::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.cancel();
}

void AgentDetail::read()
{
    if (!m_reader)
        return;
    QPointer<AgentDetail> self(this);
    // The QPointer drops a reply that arrives after the page was deleted.
    m_reader(m_agent.id, inbox::kTerminalLines, [self](QString text) {
        if (self)
            self->setTranscript(text.trimmed());
    });
}

void AgentDetail::setTranscript(const QString& text)
{
    // Skipping identical text means a poll that brings nothing new leaves the scroll position and
    // any selection alone.
    if (text == m_transcript)
        return;
    m_transcript = text;
    m_terminal->setPlainText(text);
    // Scrolls to the bottom, where the newest terminal lines are.
    m_terminal->verticalScrollBar()->setValue(m_terminal->verticalScrollBar()->maximum());
}

void AgentDetail::send()
{
    // The text goes out as typed, and the field is cleared straight after.
    sendReply(m_model, m_agent.id, m_message->text());
    m_message->clear();
}

} // namespace halyard
