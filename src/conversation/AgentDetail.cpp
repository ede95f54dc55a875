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

PaletteColor hairline()
{
    return [](const Palette& p) { return faint(p, 0.08, 0.10); };
}

} // namespace

TerminalReader clientReader(AppModel& model)
{
    QPointer<AppModel> self(&model);
    return [self](const QString& agent, int lines, std::function<void(QString)> done) {
        if (self)
            self->client()->read(agent, lines, std::move(done));
    };
}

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
    auto* back = new RoundButton(QStringLiteral("chevron.left"), 24, 12, {}, [](const Palette& p) { return p.text2; },
                                 QStringLiteral("Back"), this);
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (onClose)
            onClose();
    });
    header->addWidget(back);
    header->addWidget(new KindTile(agent.kind, 22, !agent.source || *agent.source == QLatin1String("tarn"), this));
    auto* name = label(agent.title.isEmpty() ? agent.name : agent.title, uiFont(16, QFont::DemiBold), pal.text, this);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(name, 1);
    header->addWidget(new StatusDot(agent.status, 9, this));
    header->addWidget(label(statusLabel(agent.status), uiFont(12), pal.text3, this));
    col->addLayout(header);

    auto* info = new QVBoxLayout;
    info->setSpacing(3);
    info->addWidget(label(agent.title, uiFont(13), pal.text, this));
    const QString where = inbox::detailInfo(agent, model.view());
    auto* whereLabel = label(QFontMetricsF(monoFont(11.5)).elidedText(where, Qt::ElideMiddle, inbox::kWidth - 32),
                             monoFont(11.5), pal.text3, this);
    whereLabel->setToolTip(plainToolTip(where));
    info->addWidget(whereLabel);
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
    m_terminal->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_terminal->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QPalette tp = m_terminal->palette();
    tp.setColor(QPalette::Base, Qt::transparent);
    tp.setColor(QPalette::Text, pal.text2);
    m_terminal->setPalette(tp);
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
    if (agent.status == QLatin1String("working")) {
        auto* stop = new PillPushButton(QStringLiteral("Stop"), false, this);
        stop->setSymbolName(QStringLiteral("stop.fill"));
        const QString tip = QStringLiteral("Interrupt ") + agent.name + QStringLiteral("'s current turn");
        stop->setToolTip(plainToolTip(tip));
        stop->setAccessibleName(tip);
        connect(stop, &QAbstractButton::clicked, this, [this] { m_model.stopAgent(m_agent); });
        row->addWidget(stop);
    }
    auto* focus = new PillPushButton(QStringLiteral("Focus"), false, this);
    focus->setSymbolName(QStringLiteral("terminal"));
    connect(focus, &QAbstractButton::clicked, this, [this] { m_model.focusAgent(m_agent); });
    row->addWidget(focus);
    col->addLayout(row);
}

AgentDetail::~AgentDetail() = default;

void AgentDetail::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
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
    m_reader(m_agent.id, inbox::kTerminalLines, [self](QString text) {
        if (self)
            self->setTranscript(text.trimmed());
    });
}

void AgentDetail::setTranscript(const QString& text)
{
    if (text == m_transcript)
        return;
    m_transcript = text;
    m_terminal->setPlainText(text);
    m_terminal->verticalScrollBar()->setValue(m_terminal->verticalScrollBar()->maximum());
}

void AgentDetail::send()
{
    sendReply(m_model, m_agent.id, m_message->text());
    m_message->clear();
}

} // namespace halyard
