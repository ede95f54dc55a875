#include "bar/AgentsList.h"

#include "bar/AgentsDigest.h"
#include "bar/BarController.h"
#include "bar/BarControls.h"
#include "bar/BarUI.h"
#include "bar/StatusGlyph.h"
#include "model/AppModel.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/Symbols.h"
#include "style/ThemeStore.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace halyard {

namespace {

constexpr qreal kMachineH = ListMetrics::machine;
constexpr qreal kProjectPad = ListMetrics::projectPad;
constexpr qreal kProjectH = ListMetrics::project;
constexpr qreal kRowH = ListMetrics::row;
constexpr qreal kDividerPad = ListMetrics::dividerPad;
constexpr qreal kDivider = ListMetrics::divider;
constexpr qreal kVPad = ListMetrics::pad;
constexpr qreal kFooterH = ListMetrics::footer;
constexpr qreal kMaterializeMargin = 60;
constexpr double kFoldSeconds = 0.15;
// Widgets whose tooltip the bar's card shows.
constexpr const char* kTipProperty = "halyardBarTip";

void setTextColor(QLabel* l, const QColor& c)
{
    // Inside a button the labels draw with the button's text role.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    p.setColor(QPalette::Text, c);
    l->setPalette(p);
}

QLabel* makeLabel(QWidget* parent, qreal size, QFont::Weight weight, const QColor& color)
{
    auto* l = new QLabel(parent);
    l->setFont(uiFont(size, weight));
    l->setTextFormat(Qt::PlainText);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextColor(l, color);
    return l;
}

QColor reachColor(MachineReach r, const Palette& pal)
{
    switch (r) {
    case MachineReach::Online: return pal.done;
    case MachineReach::OnlineNoTarn: return pal.blocked;
    case MachineReach::Offline: break;
    }
    QColor c = pal.text3;
    c.setAlphaF(0.7f);
    return c;
}

QColor toneColor(LinkTone t, const Palette& pal)
{
    switch (t) {
    case LinkTone::Done: return pal.done;
    case LinkTone::Blocked: return pal.blocked;
    case LinkTone::Danger: return pal.danger;
    }
    return pal.text3;
}

// A 6-point dot with an optional tooltip.
class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(6, 6);
        setProperty(kTipProperty, true);
    }
    void setColor(const QColor& c)
    {
        if (c != m_color) {
            m_color = c;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_color;
};

// A count on a faint capsule of its own colour ("2 need you", "3 working").
class PillTag : public QLabel {
public:
    explicit PillTag(QWidget* parent) : QLabel(parent)
    {
        setFont(uiFont(10.5, QFont::Medium));
        setAlignment(Qt::AlignCenter);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void set(const QString& text, const QColor& color)
    {
        if (text == this->text() && color == m_color)
            return;
        m_color = color;
        setText(text);
        setAccessibleName(text);
        setTextColor(this, color);
        setFixedSize(int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text) + 12)), 17);
        setVisible(!text.isEmpty());
    }

protected:
    void paintEvent(QPaintEvent* e) override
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

private:
    QColor m_color;
};

// The subagent count beside a title: a branch symbol and the number.
class SubagentBadge : public QWidget {
public:
    explicit SubagentBadge(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setProperty(kTipProperty, true);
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

bool traceOn() { return qEnvironmentVariableIntValue("HALYARD_TRACE") > 0; }

} // namespace

// ---------------------------------------------------------------------------

ListLayout ListLayout::of(const QList<MachineGroup>& groups, const QSet<QString>& collapsed,
                          const QHash<QString, qreal>& folding)
{
    ListLayout l;
    qreal y = kVPad;
    for (int g = 0; g < groups.size(); ++g) {
        const MachineGroup& mg = groups[g];
        l.entries.append({ListEntry::Machine, y, kMachineH, g, -1, -1, QStringLiteral("m:") + mg.id});
        y += kMachineH;
        const auto open = folding.constFind(mg.id);
        const bool moving = open != folding.cend();
        if (collapsed.contains(mg.id) && !moving)
            continue;
        const qsizetype first = l.entries.size();
        const qreal start = y;
        for (int p = 0; p < mg.projects.size(); ++p) {
            const Project& pr = mg.projects[p];
            y += kProjectPad;
            l.entries.append({ListEntry::Project, y, kProjectH, g, p, -1, QStringLiteral("p:") + pr.id});
            y += kProjectH;
            for (int a = 0; a < pr.agents.size(); ++a) {
                l.entries.append({ListEntry::Row, y, kRowH, g, p, a, QStringLiteral("a:") + pr.agents[a].id});
                y += kRowH;
            }
        }
        l.entries.append({ListEntry::Divider, y + kDividerPad, kDivider, g, -1, -1, QStringLiteral("d:") + mg.id});
        y += kDividerPad + kDivider;
        if (moving) {
            // The section rolls up under its header: cut at the fold line,
            // drop what lies wholly below it, and pull the rest up.
            const qreal cut = start + std::clamp(*open, 0.0, 1.0) * (y - start);
            for (qsizetype i = first; i < l.entries.size();) {
                if (l.entries[i].top >= cut) {
                    l.entries.remove(i);
                    continue;
                }
                l.entries[i].clip = cut;
                ++i;
            }
            y = cut;
        }
    }
    l.height = y + kVPad;
    return l;
}

// ---------------------------------------------------------------------------

RowIconButton::RowIconButton(const QString& symbol, const QString& tip, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(22, 22);
    setToolTip(tip);
    setAccessibleName(tip);
    setProperty(kTipProperty, true);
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

MachineHeader::MachineHeader(AgentsListUI* listUI, QWidget* parent) : QAbstractButton(parent), m_listUI(listUI)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    const Palette& pal = currentPalette();
    m_icon = new MachineIcon(QString(), this);
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_title = makeLabel(this, 13, QFont::DemiBold, pal.text);
    m_dot = new Dot(this);
    m_blocked = new PillTag(this);
    m_working = new PillTag(this);
    m_count = makeLabel(this, 11, QFont::Medium, pal.text3);
    m_blocked->hide();
    m_working->hide();
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_listUI)
            m_listUI->toggle(m_id);
    });
}

void MachineHeader::setGroup(const MachineGroup& group, const std::optional<MeshView>& view)
{
    const Palette& pal = currentPalette();
    const bool first = m_id.isEmpty();
    m_id = group.id;
    const QString title = machineTitle(group);
    if (m_title->text() != title) {
        m_title->setText(title);
        setAccessibleName(title);
    }
    m_icon->setOs(machineOs(group));
    const MachineReach reach = machineReach(group, view);
    static_cast<Dot*>(m_dot)->setColor(reachColor(reach, pal));
    m_dot->setToolTip(machineReachTip(reach));
    const MachineCounts n = machineCounts(group);
    static_cast<PillTag*>(m_blocked)->set(blockedPill(n.blocked), pal.blocked);
    static_cast<PillTag*>(m_working)->set(workingPill(n.working), pal.working);
    m_count->setText(QString::number(n.total));
    syncChevron(!first);
    relayout();
}

QStringList MachineHeader::pillTexts() const
{
    QStringList out;
    for (auto* w : {m_blocked, m_working})
        if (!w->isHidden())
            out << static_cast<QLabel*>(w)->text();
    return out;
}

void MachineHeader::syncChevron(bool animated)
{
    const qreal target = m_listUI && m_listUI->isCollapsed(m_id) ? 0 : 90;
    if (!animated) {
        m_angle = target;
        update();
        return;
    }
    if (target == m_angle || (m_anim.running() && m_anim.target() == target))
        return;
    m_anim.start(m_angle, target, kFoldSeconds, Ease::outCubic(), [this](qreal v) {
        m_angle = v;
        update();
    });
}

void MachineHeader::resizeEvent(QResizeEvent*) { relayout(); }

void MachineHeader::relayout()
{
    const int h = height();
    auto vcenter = [h](QWidget* w) { return (h - w->height()) / 2; };
    int x = 14 + 10 + 8;
    m_icon->setGeometry(x, (h - 16) / 2, 16, 16);
    x += 16 + 8;
    m_count->adjustSize();
    const int countX = width() - 14 - m_count->width();
    m_count->move(countX, vcenter(m_count));
    int pills = 6 + 8;
    for (auto* w : {m_blocked, m_working})
        if (!w->isHidden())
            pills += w->width() + 8;
    m_title->adjustSize();
    const int titleW = std::max(20, std::min(m_title->width(), countX - 8 - pills - x));
    m_title->setGeometry(x, vcenter(m_title), titleW, m_title->height());
    x += titleW + 8;
    m_dot->move(x, vcenter(m_dot));
    x += 6 + 8;
    for (auto* w : {m_blocked, m_working})
        if (!w->isHidden()) {
            w->move(x, vcenter(w));
            x += w->width() + 8;
        }
}

void MachineHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(14, (height() - 10) / 2.0, 10, 10);
    p.translate(box.center());
    p.rotate(m_angle);
    p.translate(-box.center());
    paintSymbol(p, box.adjusted(1, 1, -1, -1), QStringLiteral("chevron.right"), currentPalette().text3);
}

// ---------------------------------------------------------------------------

ProjectHeader::ProjectHeader(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_name = makeLabel(this, 12.5, QFont::Medium, currentPalette().text);
    m_plus = new RowIconButton(QStringLiteral("plus"), QString(), this);
    m_plus->setFixedSize(18, 18);
    m_plus->setDisc(18, 10);
    m_plus->setShown(0);
    connect(m_plus, &QAbstractButton::clicked, this, [this] {
        if (onNew)
            onNew();
    });
}

void ProjectHeader::setProject(const Project& project)
{
    if (project.id == m_project.id && project.name == m_project.name && project.agents == m_project.agents)
        return;
    m_project = project;
    m_name->setText(project.name);
    const QString tip = newAgentTip(project);
    m_plus->setToolTip(tip);
    m_plus->setAccessibleName(tip);
    relayout();
}

void ProjectHeader::setHovered(bool on)
{
    if (on == m_hovered)
        return;
    m_hovered = on;
    m_plus->setShown(on ? 1 : 0);
}

void ProjectHeader::enterEvent(QEnterEvent*) { setHovered(true); }
void ProjectHeader::leaveEvent(QEvent*) { setHovered(false); }
void ProjectHeader::resizeEvent(QResizeEvent*) { relayout(); }

void ProjectHeader::relayout()
{
    const int plusX = width() - 14 - 18;
    m_plus->move(plusX, (height() - 18) / 2);
    const QFontMetrics fm(m_name->font());
    const int w = std::max(0, plusX - 8 - 32);
    m_name->setText(fm.elidedText(m_project.name, Qt::ElideRight, w));
    m_name->setGeometry(32, (height() - fm.height()) / 2, w, fm.height());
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
    m_title = makeLabel(this, 14, QFont::Normal, pal.text);
    m_subagents = new SubagentBadge(this);
    m_subagents->hide();
    m_name = makeLabel(this, 12, QFont::Normal, pal.text3);
    m_status = makeLabel(this, 12, QFont::Normal, pal.text3);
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
    if (on && traceOn())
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
    if (traceOn())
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

// ---------------------------------------------------------------------------

AgentsContent::AgentsContent(AppModel* model, BarController* ctl, AgentsListUI* listUI, QWidget* parent)
    : QWidget(parent), m_model(model), m_ctl(ctl), m_listUI(listUI)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void AgentsContent::setData(const QList<MachineGroup>& groups, const std::optional<MeshView>& view,
                            const QSet<QString>& collapsed, bool stale)
{
    m_groups = groups;
    m_view = view;
    m_stale = stale;
    // A machine folded or unfolded since the last data rolls its rows.
    if (m_collapsed)
        for (const MachineGroup& g : groups)
            if (collapsed.contains(g.id) != m_collapsed->contains(g.id))
                fold(g.id, collapsed.contains(g.id));
    m_collapsed = collapsed;
    layOut();
}

void AgentsContent::fold(const QString& machineId, bool collapse)
{
    std::shared_ptr<Animation>& a = m_folds[machineId];
    if (!a)
        a = std::make_shared<Animation>();
    const qreal from = m_folding.value(machineId, collapse ? 1 : 0);
    m_folding.insert(machineId, from);
    a->start(
        from, collapse ? 0 : 1, kFoldSeconds, Ease::outCubic(),
        [this, machineId](qreal v) {
            m_folding.insert(machineId, v);
            layOut();
        },
        [this, machineId] {
            m_folding.remove(machineId);
            layOut();
        });
}

void AgentsContent::layOut()
{
    ListLayout l = ListLayout::of(m_groups, m_collapsed.value_or(QSet<QString>()), m_folding);
    const bool moved = l.entries != m_layout.entries;
    m_layout = std::move(l);
    setFixedHeight(int(std::ceil(m_layout.height)));
    materialize();
    if (moved)
        update();
}

void AgentsContent::setVisibleRange(qreal top, qreal bottom)
{
    m_top = top;
    m_bottom = bottom;
    materialize();
}

void AgentsContent::syncHover(const QPoint& global)
{
    for (QWidget* w : std::as_const(m_live)) {
        const bool in = w->isVisible() && w->rect().contains(w->mapFromGlobal(global));
        if (auto* r = qobject_cast<AgentRow*>(w))
            r->setHovered(in);
        else if (auto* h = qobject_cast<ProjectHeader*>(w))
            h->setHovered(in);
    }
}

void AgentsContent::refreshTexts()
{
    for (auto* row : rows())
        row->refreshTexts();
}

QList<AgentRow*> AgentsContent::rows() const
{
    QList<std::pair<int, AgentRow*>> out;
    for (auto* w : m_live)
        if (auto* r = qobject_cast<AgentRow*>(w))
            out.append({r->y(), r});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<AgentRow*> rows;
    for (const auto& p : out)
        rows.append(p.second);
    return rows;
}

QList<MachineHeader*> AgentsContent::machineHeaders() const
{
    QList<MachineHeader*> out;
    for (auto* w : m_live)
        if (auto* h = qobject_cast<MachineHeader*>(w))
            out.append(h);
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    return out;
}

QList<ProjectHeader*> AgentsContent::projectHeaders() const
{
    QList<ProjectHeader*> out;
    for (auto* w : m_live)
        if (auto* h = qobject_cast<ProjectHeader*>(w))
            out.append(h);
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    return out;
}

QWidget* AgentsContent::make(const ListEntry& e)
{
    switch (e.kind) {
    case ListEntry::Machine: return new MachineHeader(m_listUI, this);
    case ListEntry::Project: return new ProjectHeader(this);
    case ListEntry::Row: return new AgentRow(m_model, m_ctl, this);
    case ListEntry::Divider: break;
    }
    return nullptr;
}

void AgentsContent::fill(QWidget* w, const ListEntry& e)
{
    const MachineGroup& g = m_groups[e.group];
    const int wide = width();
    // Laid out at once: a list that is rendered, not shown, gets no resize events.
    auto place = [](QWidget* w, const QRect& r, auto* view) {
        if (w->geometry() != r) {
            w->setGeometry(r);
            view->relayout();
        }
    };
    switch (e.kind) {
    case ListEntry::Machine:
        static_cast<MachineHeader*>(w)->setGroup(g, m_view);
        place(w, QRect(0, int(std::lround(e.top)), wide, int(e.height)), static_cast<MachineHeader*>(w));
        break;
    case ListEntry::Project: {
        auto* h = static_cast<ProjectHeader*>(w);
        h->setProject(g.projects[e.project]);
        QPointer<AppModel> model = m_model;
        const Project project = g.projects[e.project];
        h->onNew = [model, project] {
            if (const auto r = startRequest(project); r && model)
                model->startAgent(r->machine, r->cwd, r->kind);
        };
        place(w, QRect(0, int(std::lround(e.top)), wide, int(e.height)), h);
        break;
    }
    case ListEntry::Row:
        place(w, QRect(6, int(std::lround(e.top)), wide - 12, int(e.height)), static_cast<AgentRow*>(w));
        static_cast<AgentRow*>(w)->setAgent(g.projects[e.project].agents[e.agent]);
        static_cast<AgentRow*>(w)->setStale(m_stale);
        break;
    case ListEntry::Divider: break;
    }
    // Rolling up: only the part above the fold line shows.
    if (e.clip >= 0 && e.clip < e.top + e.height)
        w->setMask(QRegion(0, 0, w->width(), int(std::ceil(e.clip - e.top))));
    else if (!w->mask().isEmpty())
        w->clearMask();
}

void AgentsContent::materialize()
{
    const qreal lo = m_top - kMaterializeMargin, hi = m_bottom + kMaterializeMargin;
    const auto& es = m_layout.entries;
    auto it = std::lower_bound(es.begin(), es.end(), lo,
                               [](const ListEntry& e, qreal v) { return e.top + e.height < v; });
    QHash<QString, QWidget*> keep;
    keep.reserve(64);
    for (; it != es.end() && it->top <= hi; ++it) {
        if (it->kind == ListEntry::Divider)
            continue;
        QWidget* w = m_live.take(it->key);
        const bool fresh = !w;
        if (fresh)
            w = make(*it);
        fill(w, *it);
        if (fresh)
            w->show();
        keep.insert(it->key, w);
    }
    for (QWidget* w : std::as_const(m_live)) {
        w->hide();
        w->deleteLater();
    }
    m_live = std::move(keep);
}

void AgentsContent::paintEvent(QPaintEvent* ev)
{
    QPainter p(this);
    const QColor c = currentPalette().hairline();
    const QRect clip = ev->rect();
    for (const ListEntry& e : m_layout.entries)
        if (e.kind == ListEntry::Divider && e.top + 1 >= clip.top() && e.top <= clip.bottom()
            && (e.clip < 0 || e.top < e.clip))
            p.fillRect(QRectF(14, e.top, width() - 28, 1), c);
}

// ---------------------------------------------------------------------------

AgentsList::AgentsList(AppModel& model, BarController* ctl, AgentsListUI* listUI, QWidget* parent)
    : QWidget(parent), m_model(model), m_ctl(ctl), m_listUI(listUI ? listUI : (ctl ? ctl->listUI() : nullptr)),
      m_digest(ctl && ctl->listUI() == m_listUI ? ctl->digest() : new AgentsDigest(&model, m_listUI, this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("AgentsList"));
    const Palette& pal = currentPalette();

    m_empty = makeLabel(this, 13, QFont::Normal, pal.text2);
    m_empty->setWordWrap(true);
    m_empty->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_empty->hide();

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(false);
    m_scroll->setAttribute(Qt::WA_TranslucentBackground);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_content = new AgentsContent(&m_model, ctl, m_listUI);
    m_scroll->setWidget(m_content);
    m_content->setAutoFillBackground(false);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        m_content->setVisibleRange(v, v + m_scroll->viewport()->height());
    });

    m_footerDot = new Dot(this);
    m_footer = makeLabel(this, 11.5, QFont::Normal, pal.text2);

    connect(&m_model, &AppModel::viewChanged, this, &AgentsList::refresh);
    connect(&m_model, &AppModel::linkStateChanged, this, &AgentsList::refresh);
    if (m_ctl)
        m_ctl->listTipAt = [self = QPointer<AgentsList>(this)](QPointF p) -> std::optional<PointerTip> {
            return self && self->isVisible() ? self->tipAt(p.toPoint()) : std::nullopt;
        };
    if (m_listUI)
        connect(m_listUI, &AgentsListUI::collapsedChanged, this, &AgentsList::refresh);
    refresh();
}

AgentsList::~AgentsList() = default;

QSize AgentsList::sizeHint() const
{
    return QSize(int(kWidth), int(std::ceil(std::max<qreal>(90, m_contentHeight))));
}

QString AgentsList::emptyText() const { return m_empty->isHidden() ? QString() : m_empty->text(); }
QString AgentsList::footerText() const { return m_footer->text(); }

QRectF AgentsList::card() const { return QRectF((width() - kWidth) / 2, 0, kWidth, height()); }

void AgentsList::refresh()
{
    const QList<Agent>& agents = m_digest->agents();
    const LinkState link = m_digest->link();
    const auto& view = m_model.view();
    if (agents.isEmpty()) {
        m_empty->setText(isUp(link) ? QStringLiteral("No agents running. Start one in tarn.")
                                    : QStringLiteral("The connector on this computer isn't running."));
        m_empty->setAccessibleName(m_empty->text());
        m_empty->show();
        m_scroll->hide();
        m_content->setData({}, view, {});
        m_shown.clear();
        m_contentHeight = 0;
        if (traceOn() && m_traced != m_empty->text()) {
            m_traced = m_empty->text();
            std::fprintf(stderr, "halyard: agents list empty: %s\n", qPrintable(m_traced));
        }
    } else {
        m_empty->hide();
        m_scroll->show();
        const QSet<QString> collapsed = m_listUI ? m_listUI->collapsed() : QSet<QString>();
        QList<MachineGroup> gs = m_digest->groups();
        if (m_holding)
            gs = keepOrder(m_shown, std::move(gs));
        m_shown = gs;
        m_content->setData(gs, view, collapsed, !isUp(link));
        if (m_holding)
            m_content->syncHover(QCursor::pos());
        if (traceOn()) {
            QStringList names;
            for (const MachineGroup& g : gs)
                names << machineTitle(g);
            const QString line = names.join(QStringLiteral(", "));
            if (line != m_traced) {
                m_traced = line;
                std::fprintf(stderr, "halyard: agents list machines: %s\n", qPrintable(line));
            }
        }
        m_contentHeight = m_digest->listHeight();
    }
    const QString footer = halyard::footerText(link, view, int(agents.size()));
    if (m_footer->text() != footer) {
        m_footer->setText(footer);
        m_footer->setAccessibleName(footer);
    }
    static_cast<Dot*>(m_footerDot)->setColor(toneColor(linkTone(link, view), currentPalette()));
    relayout();
}

std::optional<PointerTip> AgentsList::tipAt(const QPoint& global) const
{
    auto frameOf = [](const QWidget* w, const QRectF& local) {
        return local.translated(QPointF(w->mapToGlobal(QPoint(0, 0))));
    };
    for (QWidget* w = childAt(mapFromGlobal(global)); w && w != this; w = w->parentWidget()) {
        if (auto* tile = qobject_cast<KindTile*>(w)) {
            const QString text = tile->tipAt(QPointF(tile->mapFromGlobal(global)));
            if (text.isEmpty())
                return std::nullopt;
            const QRectF frame = frameOf(tile, tile->badgeRect());
            return PointerTip{QStringLiteral("list:tarn@%1,%2").arg(frame.x()).arg(frame.y()), TipContent{text, {}, {}}, frame};
        }
        if (!w->property(kTipProperty).toBool())
            continue;
        if (auto* b = qobject_cast<RowIconButton*>(w); b && b->shown() <= 0)
            return std::nullopt;
        if (w->toolTip().isEmpty())
            return std::nullopt;
        const QRectF frame = frameOf(w, QRectF(w->rect()));
        return PointerTip{QStringLiteral("list:%1@%2,%3").arg(w->toolTip(), QString::number(frame.x()), QString::number(frame.y())),
                          TipContent{w->toolTip(), {}, {}}, frame};
    }
    return std::nullopt;
}

void AgentsList::resizeEvent(QResizeEvent*) { relayout(); }

void AgentsList::relayout()
{
    const QRect c = card().toRect();
    const int footerTop = c.bottom() + 1 - int(kFooterH);
    m_scroll->setGeometry(c.left(), c.top(), c.width(), std::max(0, footerTop - 1 - c.top()));
    m_content->setFixedWidth(c.width());
    const int v = m_scroll->verticalScrollBar()->value();
    m_content->setVisibleRange(v, v + m_scroll->viewport()->height());
    const int textW = c.width() - 32;
    m_empty->setGeometry(c.left() + 16, c.top() + 16, textW, m_empty->heightForWidth(textW));
    m_footerDot->move(c.left() + 14, footerTop + (int(kFooterH) - 6) / 2);
    m_footer->setGeometry(c.left() + 14 + 6 + 6, footerTop, c.width() - 14 - 12 - 14, int(kFooterH));
    update();
}

void AgentsList::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Palette& pal = currentPalette();
    const QRectF c = card().adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = continuousRoundedRect(c, 16);
    p.fillPath(shape, pal.bg);
    p.strokePath(shape, QPen(pal.hairline(), 1));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRectF(c.left(), c.bottom() - kFooterH, c.width(), 1), pal.hairline());
}

void AgentsList::showEvent(QShowEvent*)
{
    refresh();
    if (!m_tick)
        m_tick = Clock::shared().every(kRefreshSeconds, this, [this] { m_content->refreshTexts(); });
}

void AgentsList::hideEvent(QHideEvent*)
{
    m_tick.cancel();
    m_holding = false;
}

void AgentsList::enterEvent(QEnterEvent*) { m_holding = true; }

void AgentsList::leaveEvent(QEvent*)
{
    m_holding = false;
    refresh();
}

} // namespace halyard
