/*
 * Shows one agent as a header, a transcript and a composer, kept in step with the agent snapshot
 * in AppModel and the peek data held by PeekLoader. The constructor builds the fixed frame, and
 * each part is then rebuilt on its own when its inputs change: syncAgent rebuilds the header,
 * composer and transcript as needed, and the loader's signals rebuild the transcript and info
 * line. Transcript rows are keyed by message identity and reused across rebuilds, while the rest
 * of the list (the tail) is made fresh each time. Scrolling is driven by m_scrollWanted,
 * m_atBottom and m_settingScroll, which are shared between the scroll bar's handlers, scrollLater
 * and applyScroll. Sent text shows as an outgoing row until the data confirms it, the send is
 * refused or dropped, or its lifetime timer fires.
 */
#include "peek/PeekView.h"

#include "bar/AgentGroups.h"
#include "bar/StatusGlyph.h"
#include "conversation/InboxControls.h"
#include "conversation/InboxLogic.h"
#include "conversation/UnsentText.h"
#include "model/AppModel.h"
#include "peek/PeekLoader.h"
#include "peek/PeekRows.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/Palette.h"
#include "style/PillPushButton.h"
#include "style/ThemeStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace halyard {

namespace {

// Returned as a function of a Palette, so the colour follows whichever palette it is given. It is
// shared by the composer's surfaces and the info line's separators.
PaletteColor hairline()
{
    return [](const Palette& p) { return p.fillEdge(); };
}

// A 1-point line in the divider colour.
class Divider final : public QWidget {
public:
    // Only one pixel high; the column layout stretches it across the width.
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The palette is read at each paint, so a theme change shows on the next repaint.
        QPainter(this).fillRect(rect(), currentPalette().fillEdge());
    }
};

// One part of the composer's info line (folder, branch or model), in the info size and the third
// text colour.
SymbolLine* infoPart(const QString& symbol, const QString& text, QWidget* parent)
{
    return new SymbolLine(symbol, text, uiFont(kPeekStyle.infoFont), [](const Palette& p) { return p.text3; },
                          parent);
}

} // namespace

// m_agent starts as the model's snapshot; syncAgent later compares against it to decide what to
// rebuild.
PeekView::PeekView(AppModel& model, PeekLoader& loader, const QString& agentID, bool popped,
                   std::function<void()> onPop, std::function<void(const QString&)> onTalk, QWidget* parent)
    : QWidget(parent), m_model(model), m_loader(loader), m_agentID(agentID), m_popped(popped),
      m_onPop(std::move(onPop)), m_onTalk(std::move(onTalk)), m_agent(model.agent(agentID))
{
    setObjectName(QStringLiteral("PeekView"));
    setAccessibleName(QStringLiteral("Peek"));
    // The window background is filled with the palette's bg, because the scroll viewport and the
    // list both leave theirs unfilled.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, currentPalette().bg);
    setPalette(pal);
    // This must run before the connections below: rebuildTranscript and rebuildInfo need m_list,
    // m_rowsLayout and m_column to exist.
    buildChrome();

    connect(&m_loader, &PeekLoader::dataChanged, this, &PeekView::dataChanged);
    // A failure only changes the transcript's placeholder ("Couldn't read…" instead of
    // "Reading…"), which is shown only when there is no data, so data already on screen is left
    // alone.
    connect(&m_loader, &PeekLoader::failedChanged, this, [this] {
        if (!m_loader.data())
            rebuildTranscript();
    });
    connect(&m_loader, &PeekLoader::limitChanged, this, &PeekView::rebuildTranscript);
    connect(&m_model, &AppModel::viewChanged, this, &PeekView::syncAgent);
}

PeekView::~PeekView() = default;

void PeekView::buildChrome()
{
    // Column order is divider, scroll area (which takes the spare height), then composer;
    // rebuildHeader inserts the header at index 0, above the divider.
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    m_divider = new Divider(this);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The list follows the viewport's width, so rows wrap instead of scrolling sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAccessibleName(QStringLiteral("Transcript"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_list = new QWidget(m_scroll);
    m_list->setAutoFillBackground(false);
    m_rowsLayout = new QVBoxLayout(m_list);
    m_rowsLayout->setContentsMargins(16, 12, 16, 12);
    m_rowsLayout->setSpacing(10);
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_list);

    QScrollBar* bar = m_scroll->verticalScrollBar();
    // m_settingScroll is raised around programmatic setValue calls, so only the user's own
    // scrolling reaches the logic below.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (m_settingScroll)
            return;
        // The user's own scrolling: it decides from here on.
        m_scrollWanted = Scroll::None;
        // Anything within 2 pixels of the end counts as the bottom. For example, with a maximum of
        // 800, a value of 798 is at the bottom and 797 is not.
        m_atBottom = value >= bar->maximum() - 2;
        // Once the user is within one viewport height of the top and older rows remain unbuilt
        // (m_firstBuilt > 0), the next batch is built.
        if (value < m_scroll->viewport()->height() && m_firstBuilt > 0)
            revealEarlier();
    });
    // The range changes as content grows. A user resting at the bottom is kept there, and a
    // pending KeepTop or Bottom is re-applied after each pass.
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        // Rows settle their heights over a few layout passes: the wanted
        // position is kept through all of them.
        if (m_scrollWanted == Scroll::None && m_atBottom)
            m_scrollWanted = Scroll::Bottom;
        applyScroll();
    });

    m_column->addWidget(m_divider);
    m_column->addWidget(m_scroll, 1);
    rebuildHeader();
    rebuildComposer();
    rebuildTranscript();
}

// --- The agent ---

void PeekView::syncAgent()
{
    // An unchanged snapshot returns early, so view changes that do not touch this agent cost
    // nothing.
    const std::optional<Agent> now = m_model.agent(m_agentID);
    if (now == m_agent)
        return;
    const std::optional<Agent> before = std::exchange(m_agent, now);
    rebuildHeader();
    // The composer shows the title in its placeholder, the cwd in its info line and readOnly as a
    // notice, so only changes to these, or the agent appearing or vanishing, rebuild it.
    const bool composerChanged = before.has_value() != now.has_value()
        || (now && (before->readOnly != now->readOnly || before->title != now->title || before->cwd != now->cwd));
    if (composerChanged)
        rebuildComposer();
    // The transcript depends on status only through the "working" line.
    if (!before || !now || before->status != now->status)
        rebuildTranscript();
}

void PeekView::rebuildHeader()
{
    // Deleting the old header also takes it out of the layout. Without an agent no header is made,
    // but the divider stays.
    delete m_header;
    m_divider->setVisible(true);
    if (!m_agent)
        return;
    const Agent& a = *m_agent;
    const PeekStyle& st = kPeekStyle;
    auto* header = new QWidget(this);
    header->setAccessibleName(QStringLiteral("Peek header"));
    auto* row = new QHBoxLayout(header);
    // The top margin is smaller when the view is popped out into its own window.
    row->setContentsMargins(16, m_popped ? 10 : 14, 16, 12);
    row->setSpacing(10);
    row->addWidget(new KindTile(a.kind, 24, !a.source || *a.source == QLatin1String("tarn"), header));
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    // The title falls back to the name when empty, the same rule the composer's placeholder uses.
    auto* title = new SymbolLine(QString(), a.title.isEmpty() ? a.name : a.title,
                                 uiFont(st.titleFont, QFont::DemiBold), [](const Palette& p) { return p.text; }, header);
    title->setObjectName(QStringLiteral("PeekTitle"));
    names->addWidget(title);
    auto* sub = new SymbolLine(QString(), peek::subtitle(a, m_model.view()), uiFont(st.smallFont),
                               [](const Palette& p) { return p.text2; }, header);
    sub->setObjectName(QStringLiteral("PeekSubtitle"));
    names->addWidget(sub);
    row->addLayout(names, 1);
    row->addSpacing(8);
    auto* glyph = new StatusGlyph(a.status, 11, header);
    glyph->setTip(statusLabel(a.status));
    row->addWidget(glyph);
    // The pop-out button appears only when the view is not already popped and a handler was given.
    if (!m_popped && m_onPop) {
        const QString tip = QStringLiteral("Pop out into its own window");
        auto* pop = new RoundButton(QStringLiteral("arrow.up.forward.app"), 24, 13, {},
                                    [](const Palette& p) { return p.text2; }, tip, header);
        connect(pop, &QAbstractButton::clicked, this, [this] {
            if (m_onPop)
                m_onPop();
        });
        row->addWidget(pop);
    }
    m_header = header;
    // Index 0 puts the new header back above the divider.
    m_column->insertWidget(0, header);
}

void PeekView::rebuildComposer()
{
    // The typed text is saved before the field is deleted. It is put back below only if the new
    // field comes up empty, since MessageField may already restore text kept under its unsent key.
    if (m_field)
        m_message = m_field->text();
    delete m_composer;
    m_field = nullptr;
    m_sendButton = nullptr;
    m_infoLine = nullptr;
    if (!m_agent)
        return;
    const Agent a = *m_agent;
    const PeekStyle& st = kPeekStyle;
    auto* composer = new QWidget(this);
    composer->setAccessibleName(QStringLiteral("Composer"));
    auto* col = new QVBoxLayout(composer);
    col->setContentsMargins(14, 10, 14, 10);
    col->setSpacing(8);

    // readOnly carries the reason text. In place of a field, a locked notice shows that reason
    // and, when openInLabel gives a label, a button that focuses the agent.
    if (a.readOnly) {
        auto* notice = new Surface(st.bubbleRadius, darkWell, hairline(), composer);
        auto* nl = new QHBoxLayout(notice);
        nl->setContentsMargins(12, 8, 12, 8);
        nl->setSpacing(10);
        auto* lock = new SymbolLine(QStringLiteral("lock"), QString(), uiFont(12, QFont::Medium),
                                    [](const Palette& p) { return p.text3; }, notice);
        lock->setFixedWidth(14);
        nl->addWidget(lock);
        auto* why = peekLabel(*a.readOnly, st.noteFont, currentPalette().text2, notice, true);
        why->setObjectName(QStringLiteral("ReadOnlyReason"));
        nl->addWidget(why, 1);
        if (const QString label = peek::openInLabel(a.source); !label.isEmpty()) {
            auto* open = new PillPushButton(label, false, notice);
            open->setAccessibleName(label);
            connect(open, &QAbstractButton::clicked, this, [this] {
                // The agent is looked up again at click time rather than using the snapshot, which
                // may be stale or gone.
                if (const auto agent = m_model.agent(m_agentID))
                    m_model.focusAgent(*agent);
            });
            nl->addWidget(open);
        }
        col->addWidget(notice);
    } else {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* box = new Surface(-1, darkWell, hairline(), composer);
        box->setMinimumHeight(st.fieldMinHeight);
        auto* bl = new QHBoxLayout(box);
        bl->setContentsMargins(12, 0, 12, 0);
        bl->setSpacing(6);
        const QString title = a.title.isEmpty() ? a.name : a.title;
        // The key "peek:" + id matches the one send() passes to unsent::restore, so text from a
        // failed send comes back in the next field for this agent.
        m_field = new MessageField(QStringLiteral("Message ") + title + QStringLiteral("…"),
                                   QStringLiteral("peek:") + a.id, box);
        if (m_field->text().isEmpty() && !m_message.isEmpty())
            m_field->setText(m_message);
        connect(m_field, &MessageField::submitted, this, &PeekView::send);
        connect(m_field, &QPlainTextEdit::textChanged, this, &PeekView::updateSendButton);
        bl->addWidget(m_field, 1, Qt::AlignVCenter);
        if (m_onTalk) {
            auto* mic = new RoundButton(QStringLiteral("mic"), 22, 13, {}, [](const Palette& p) { return p.text2; },
                                        QStringLiteral("Say it instead"), box);
            connect(mic, &QAbstractButton::clicked, this, [this] {
                if (m_onTalk)
                    m_onTalk(m_agentID);
            });
            bl->addWidget(mic, 0, Qt::AlignVCenter);
        }
        row->addWidget(box, 1);
        m_sendButton = new RoundButton(QStringLiteral("arrow.up"), st.sendDiameter, 12, {}, {},
                                       QStringLiteral("Send"), composer);
        connect(m_sendButton, &QAbstractButton::clicked, this, &PeekView::send);
        // Aligned to the bottom, so the button stays level with the last line as the field grows
        // to four lines.
        row->addWidget(m_sendButton, 0, Qt::AlignBottom);
        col->addLayout(row);
        updateSendButton();
    }
    m_composer = composer;
    m_column->addWidget(composer);
    // The info line is a child of the composer, so deleting the composer also deletes it; it is
    // built again here.
    rebuildInfo();
}

void PeekView::rebuildInfo()
{
    // The info line needs a composer to live in; a read-only composer gets one as well.
    if (!m_composer || !m_agent)
        return;
    delete m_infoLine;
    auto* info = new QWidget(m_composer);
    info->setAccessibleName(QStringLiteral("Peek info"));
    auto* row = new QHBoxLayout(info);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(10);
    row->addWidget(infoPart(QStringLiteral("folder"), peek::folderName(m_agent->cwd), info));
    auto separator = [info] {
        return new SymbolLine(QString(), QStringLiteral("|"), uiFont(kPeekStyle.infoFont), hairline(), info);
    };
    const auto& data = m_loader.data();
    // Each part after the folder gets a separator first, and only when the data has a non-empty
    // value for it.
    if (data && data->branch && !data->branch->isEmpty()) {
        row->addWidget(separator());
        row->addWidget(infoPart(QStringLiteral("arrow.triangle.branch"), *data->branch, info));
    }
    if (data && data->model && !data->model->isEmpty()) {
        row->addWidget(separator());
        row->addWidget(infoPart(QStringLiteral("cpu"), peek::shortModelName(*data->model), info));
    }
    row->addStretch(1);
    m_infoLine = info;
    // This relies on the composer's layout being the QVBoxLayout made in rebuildComposer; the info
    // line always goes last.
    static_cast<QVBoxLayout*>(m_composer->layout())->addWidget(info);
}

void PeekView::updateSendButton()
{
    if (!m_sendButton)
        return;
    // Whitespace-only text enables the button, but send() trims it and returns without sending.
    const bool has = m_field && !m_field->text().isEmpty();
    m_sendButton->setEnabled(has);
    if (has)
        m_sendButton->setColors([](const Palette& p) { return p.text; }, [](const Palette& p) { return p.bg; });
    else
        m_sendButton->setColors([](const Palette& p) { return p.fill(); }, [](const Palette& p) { return p.text3; });
}

// --- The transcript ---

QString PeekView::placeholderText() const
{
    // Empty once data is shown, since m_placeholder is cleared then.
    return m_placeholder ? m_placeholder->text() : QString();
}

void PeekView::rebuildTranscript()
{
    // Updates are held off until the end of the rebuild, so the half-emptied list is never
    // painted.
    m_list->setUpdatesEnabled(false);
    // takeAt only detaches layout items. Deleting an item deletes its wrapper, not its widget, so
    // message rows in m_rows survive for reuse; tail widgets are deleted just below.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        delete item;
    }
    for (QWidget* w : std::as_const(m_tail))
        delete w;
    m_tail.clear();
    // Age lines live in the tail, so they go with it, and their timer is stopped by replacing it.
    m_ages.clear();
    m_ageTimer = Timer();

    const PeekStyle& st = kPeekStyle;
    const Palette& pal = currentPalette();
    auto addTail = [this](QWidget* w, int topPad = 0) {
        if (topPad)
            w->setContentsMargins(0, topPad, 0, 0);
        m_tail << w;
        m_rowsLayout->addWidget(w);
    };

    const auto& data = m_loader.data();
    // When there is no data, or no messages, the list is empty.
    const QList<PeekMsg> all = data ? data->messages.value_or(QList<PeekMsg>()) : QList<PeekMsg>();
    // Only the newest kMaxLimit messages are considered. For example, kMaxLimit + 5 messages give
    // shownFrom = 5, and ids[i] belongs to all[5 + i].
    const qsizetype shownFrom = std::max<qsizetype>(0, all.size() - peek::kMaxLimit);
    QStringList ids;
    {
        // Repeated identities get "#n" suffixes so every id is unique and stable for reuse. For
        // example, three messages with identity x become x, x#1 and x#2.
        QHash<QString, int> seen;
        for (qsizetype i = shownFrom; i < all.size(); ++i) {
            const QString base = messageIdentity(all[i]);
            const int n = seen[base]++;
            ids << (n == 0 ? base : base + QLatin1Char('#') + QString::number(n));
        }
    }
    m_messageCount = int(ids.size());
    // Which rows exist: from a row asked for, else from the oldest one built
    // so far, else the newest batch.
    int first = peek::firstToBuild(all.mid(shownFrom), m_messageCount);
    if (m_revealFrom) {
        first = *m_revealFrom;
    } else if (m_keepTop && ids.contains(*m_keepTop)) {
        first = std::min(first, int(ids.indexOf(*m_keepTop)));
    } else if (const int oldest = int(ids.indexOf(m_oldestBuilt)); oldest >= 0) {
        first = std::min(first, oldest);
    }
    m_revealFrom.reset();
    // The start is clamped to [0, message count]. With no messages it is 0, and m_oldestBuilt
    // becomes empty.
    m_firstBuilt = std::clamp(first, 0, std::max(0, m_messageCount));
    m_oldestBuilt = m_firstBuilt < ids.size() ? ids[m_firstBuilt] : QString();

    // "Load earlier" appears only when every held message is built and the loader can fetch more.
    // It is the first thing in the emptied layout, so it sits at the top.
    if (m_loader.canLoadMore() && m_firstBuilt == 0) {
        auto* more = new PillPushButton(QStringLiteral("Load earlier"), false, m_list);
        more->setSymbolName(QStringLiteral("arrow.up"));
        more->setAccessibleName(QStringLiteral("Load earlier"));
        connect(more, &QAbstractButton::clicked, this, &PeekView::loadEarlier);
        auto* holder = new QWidget(m_list);
        auto* hl = new QHBoxLayout(holder);
        hl->setContentsMargins(0, 0, 0, 0);
        hl->addStretch(1);
        hl->addWidget(more);
        hl->addStretch(1);
        addTail(holder);
    }

    QHash<QString, QWidget*> keep;
    // Without data, every reusable row is deleted and a single note takes their place.
    if (!data) {
        for (QWidget* w : std::as_const(m_rows))
            delete w;
        m_rows.clear();
        auto* note = peekLabel(m_loader.failed() ? QStringLiteral("Couldn't read this agent.") : QStringLiteral("Reading…"),
                               st.noteFont, pal.text3, m_list);
        m_placeholder = note;
        addTail(note);
    } else {
        m_placeholder = nullptr;
        // The agent's screen comes before the messages.
        if (data->screen)
            addTail(makeScreenView(peek::clipScreen(*data->screen), m_list));
        for (int i = m_firstBuilt; i < m_messageCount; ++i) {
            const QString& id = ids[i];
            // A row is reused by id, or built fresh if missing. Rows are added directly, not
            // through addTail, so the next rebuild keeps them.
            QWidget* row = m_rows.take(id);
            if (!row)
                row = makeMessageRow(all[shownFrom + i], m_list);
            keep.insert(id, row);
            m_rowsLayout->addWidget(row);
        }
        // Whatever was not taken back out of m_rows is no longer shown and is deleted.
        for (QWidget* w : std::as_const(m_rows))
            delete w;
        m_rows = keep;
    }

    // Outgoing rows come after the confirmed messages.
    for (const peek::Outgoing& o : std::as_const(m_outgoing))
        addTail(makeOutgoingRow(o.text, m_list));

    if (data && data->subagents && !data->subagents->isEmpty()) {
        auto* block = new QWidget(m_list);
        auto* bl = new QVBoxLayout(block);
        bl->setContentsMargins(0, 4, 0, 0);
        bl->setSpacing(6);
        bl->addWidget(peekLabel(QStringLiteral("Running now"), st.smallFont, pal.text3, block));
        auto* list = new QVBoxLayout;
        list->setSpacing(5);
        const qint64 now = Clock::shared().wallMs();
        const QList<PeekSub>& subs = *data->subagents;
        // At most kMaxSubagentRows subagents are listed; the rest are counted in an "and N more"
        // line.
        for (qsizetype i = 0; i < std::min(subs.size(), peek::kMaxSubagentRows); ++i) {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            auto* what = new SymbolLine(QStringLiteral("arrow.triangle.branch"), subs[i].description,
                                        uiFont(st.noteFont), [](const Palette& p) { return p.text; }, block);
            what->setSymbolColor([](const Palette& p) { return p.text3; });
            what->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
            row->addWidget(what);
            auto* age = new SymbolLine(QString(), QStringLiteral("· ") + peek::elapsedText(subs[i].started, now),
                                       uiFont(st.noteFont), [](const Palette& p) { return p.text3; }, block);
            // The steady width keeps the row from shifting as the ticking time changes length.
            age->setSteadyWidth(QStringLiteral("· 00h 00m"));
            row->addWidget(age);
            row->addStretch(1);
            // tickSubagents updates these labels in place, without a rebuild.
            m_ages << qMakePair(age, subs[i].started);
            list->addLayout(row);
        }
        if (subs.size() > peek::kMaxSubagentRows)
            list->addWidget(peekLabel(QStringLiteral("and %1 more").arg(subs.size() - peek::kMaxSubagentRows),
                                      st.noteFont, pal.text3, block));
        bl->addLayout(list);
        addTail(block);
        // The timer runs only while the view is visible; showEvent starts it otherwise.
        if (isVisible())
            m_ageTimer = Clock::shared().every(1.0, this, [this] { tickSubagents(); });
    }

    if (m_agent && m_agent->status == QLatin1String("working")) {
        auto* working = new QWidget(m_list);
        auto* wl = new QHBoxLayout(working);
        wl->setContentsMargins(0, 2, 0, 0);
        wl->setSpacing(8);
        wl->addWidget(new StatusGlyph(QStringLiteral("working"), 10, working));
        // The number of running subagents feeds the working text, and is 0 when there is no data.
        const qsizetype n = data && data->subagents ? data->subagents->size() : 0;
        auto* text = peekLabel(peek::workingText(n), st.noteFont, pal.text2, working);
        text->setObjectName(QStringLiteral("WorkingText"));
        wl->addWidget(text);
        wl->addStretch(1);
        addTail(working);
    }

    if (m_sendError) {
        auto* error = new QWidget(m_list);
        error->setAccessibleName(QStringLiteral("Send error"));
        auto* el = new QHBoxLayout(error);
        el->setContentsMargins(0, 2, 0, 0);
        el->setSpacing(6);
        auto* mark = new SymbolLine(QStringLiteral("exclamationmark.circle"), QString(), uiFont(12, QFont::Medium),
                                    [](const Palette& p) { return p.danger; }, error);
        mark->setFixedWidth(14);
        el->addWidget(mark, 0, Qt::AlignTop);
        // The error wraps and can be selected, so it can be copied.
        auto* text = peekLabel(*m_sendError, st.noteFont, pal.danger, error, true);
        text->setObjectName(QStringLiteral("SendErrorText"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        el->addWidget(text, 1);
        addTail(error);
    }
    // The closing stretch pushes short content to the top.
    m_rowsLayout->addStretch(1);
    m_list->setUpdatesEnabled(true);
}

void PeekView::tickSubagents()
{
    const qint64 now = Clock::shared().wallMs();
    for (const auto& [line, started] : std::as_const(m_ages))
        line->setText(QStringLiteral("· ") + peek::elapsedText(started, now));
}

// Outgoing rows that the new data confirms are dropped, and their lifetime timers are removed with
// them.
void PeekView::dataChanged()
{
    if (const auto& data = m_loader.data()) {
        const QList<peek::Outgoing> left = peek::unconfirmed(m_outgoing, *data);
        if (left.size() != m_outgoing.size()) {
            for (const peek::Outgoing& o : std::as_const(m_outgoing))
                if (!left.contains(o))
                    m_cleanups.remove(o.id);
            m_outgoing = left;
        }
    }
    rebuildTranscript();
    // The info line is rebuilt too, since branch and model come from the data.
    rebuildInfo();
    // A pending loadEarlier anchor is used once and then cleared; otherwise a user at the bottom
    // follows new messages.
    if (m_keepTop) {
        const QString id = *std::exchange(m_keepTop, std::nullopt);
        scrollLater(Scroll::KeepTop, id);
    } else if (m_atBottom) {
        scrollLater(Scroll::Bottom);
    }
}

// The oldest held message becomes the anchor, so after the larger fetch it stays at the top of the
// view.
void PeekView::loadEarlier()
{
    const auto& data = m_loader.data();
    if (data && data->messages && !data->messages->isEmpty())
        m_keepTop = messageIdentity(data->messages->first());
    else
        m_keepTop.reset();
    m_loader.setLimit(peek::nextLimit(m_loader.limit()));
    m_loader.fetch();
}

// Despite the name, this scrolls at once after a forced layout. The wish stays in m_scrollWanted,
// so later rangeChanged passes re-apply it until the user scrolls.
void PeekView::scrollLater(Scroll how, const QString& identity)
{
    m_scrollWanted = how;
    m_scrollIdentity = identity;
    if (how == Scroll::Bottom)
        m_atBottom = true;
    layoutNow();
    applyScroll();
}

void PeekView::scrollToEnd()
{
    scrollLater(Scroll::Bottom);
}

// The list is resized now to its height for the viewport's width, and never shorter than the
// viewport.
void PeekView::layoutNow()
{
    // Rows get their places now rather than at the next layout pass, so a
    // scroll position set right after a change lands where it should.
    m_rowsLayout->activate();
    const int width = m_scroll->viewport()->width();
    const int wanted = m_list->hasHeightForWidth() ? m_list->heightForWidth(width) : m_list->sizeHint().height();
    m_list->resize(width, std::max(wanted, m_scroll->viewport()->height()));
}

void PeekView::applyScroll()
{
    QScrollBar* bar = m_scroll->verticalScrollBar();
    m_settingScroll = true;
    if (m_scrollWanted == Scroll::Bottom) {
        bar->setValue(bar->maximum());
    } else if (m_scrollWanted == Scroll::KeepTop) {
        // If the anchored row was not built, the position is left as it is.
        if (QWidget* row = m_rows.value(m_scrollIdentity))
            bar->setValue(row->y());
    }
    m_settingScroll = false;
}

void PeekView::revealEarlier()
{
    // Older rows are built a batch at a time as the user nears them; the
    // rows on screen stay where they are.
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // The distance from the bottom is kept. For example, with a maximum of 2000 and a value of
    // 300, fromBottom is 1700; if the rebuild raises the maximum to 3200, the value becomes 1500
    // and the same rows stay on screen.
    const int fromBottom = bar->maximum() - bar->value();
    const auto& data = m_loader.data();
    const QList<PeekMsg> all = data && data->messages ? *data->messages : QList<PeekMsg>();
    const qsizetype shownFrom = std::max<qsizetype>(0, all.size() - peek::kMaxLimit);
    // Passing m_firstBuilt as the count gives the start of the batch just before the oldest built
    // row.
    m_revealFrom = peek::firstToBuild(all.mid(shownFrom), m_firstBuilt);
    rebuildTranscript();
    layoutNow();
    m_settingScroll = true;
    bar->setValue(bar->maximum() - fromBottom);
    m_settingScroll = false;
}

void PeekView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The timer restarts only if subagent ages are listed and it is not already running.
    if (!m_ages.isEmpty() && !m_ageTimer)
        m_ageTimer = Clock::shared().every(1.0, this, [this] { tickSubagents(); });
    if (m_firstShow) {
        m_firstShow = false;
        scrollLater(Scroll::Bottom);
    }
}

void PeekView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_ageTimer = Timer();
}

// --- Sending ---

QString PeekView::message() const
{
    // Empty when read-only or without an agent, since there is no field then.
    return m_field ? m_field->text() : QString();
}

void PeekView::setMessage(const QString& text)
{
    if (m_field)
        m_field->setText(text);
}

void PeekView::send()
{
    // Surrounding whitespace is trimmed, and blank text sends nothing.
    const QString text = message().trimmed();
    if (text.isEmpty())
        return;
    const peek::Outgoing out{QUuid::createUuid(), text, Clock::shared().wallMs()};
    m_outgoing << out;
    m_sendError.reset();
    m_field->clear();

    const QString key = QStringLiteral("peek:") + m_agentID;
    const QJsonObject body = inbox::promptBody(m_agentID, text, std::nullopt);
    // The callbacks may run after this view or the model is gone; the QPointers are checked before
    // each use.
    QPointer<PeekView> self(this);
    QPointer<AppModel> model(&m_model);
    const QUuid id = out.id;
    m_model.schedule(
        inbox::sendingLabel(m_model.agent(m_agentID), text), std::nullopt,
        [model, self, body, id, text, key] {
            if (!model)
                return;
            // On success the row is left alone. It stays until the data confirms it or the
            // lifetime timer drops it.
            model->act(body, [self, id, text, key](const Receipt& r) {
                if (r.ok)
                    return;
                if (self)
                    self->refused(id, r, text);
                else
                    unsent::restore(key, text); // the next peek at the agent offers it again
            });
        },
        [self, id] {
            // This second callback drops the outgoing row.
            if (self)
                self->dropOutgoing(id);
        });
    // A message the transcript never shows does not stay "Sending…" for ever.
    m_cleanups.insert(id, std::make_shared<Timer>(Clock::shared().after(peek::kOutgoingLifetime, this, [this, id] {
        // false keeps the timer alive inside its own callback; it is removed on the queued call
        // below instead.
        dropOutgoing(id, false);
        // Released once its call has returned.
        QMetaObject::invokeMethod(this, [this, id] { m_cleanups.remove(id); }, Qt::QueuedConnection);
    })));
    rebuildTranscript();
    scrollLater(Scroll::Bottom);
}

void PeekView::refused(const QUuid& id, const Receipt& receipt, const QString& text)
{
    // The text goes back into the field only if it is empty, so new typing is not overwritten.
    dropOutgoing(id);
    setSendError(receipt.text);
    if (m_field && m_field->text().isEmpty())
        m_field->setText(text);
}

// cancelCleanup is false only when the call comes from the cleanup timer itself.
void PeekView::dropOutgoing(const QUuid& id, bool cancelCleanup)
{
    // A firing timer is not destroyed from inside its own call.
    if (cancelCleanup)
        m_cleanups.remove(id);
    const auto it = std::find_if(m_outgoing.begin(), m_outgoing.end(), [&id](const peek::Outgoing& o) { return o.id == id; });
    // An id that is already gone (for example, confirmed by dataChanged) returns without a rebuild
    // or scroll.
    if (it == m_outgoing.end())
        return;
    m_outgoing.erase(it);
    rebuildTranscript();
    scrollLater(Scroll::Bottom);
}

void PeekView::setSendError(const std::optional<QString>& error)
{
    // Setting the same error, or clearing it twice, does nothing. Clearing rebuilds the transcript
    // without scrolling.
    if (error == m_sendError)
        return;
    m_sendError = error;
    rebuildTranscript();
    if (error)
        scrollLater(Scroll::Bottom);
}

} // namespace halyard
