/*
 * Draws the agents panel. ListLayout flattens machine groups into entries with a y position each,
 * and AgentsContent turns only the entries near the visible range into widgets, keyed by entry key
 * so a new snapshot refills existing widgets instead of rebuilding them. Fold animations feed a
 * per-machine fraction into the layout, so sections roll up or down while the entries below move
 * with them. AgentsList puts the content in a scroll area on a rounded card with a connection
 * footer and refreshes from the digest on view, link or fold changes. While the pointer is inside,
 * it passes new groups through keepOrder with the ones shown last.
 */
#include "bar/AgentsList.h"
#include "bar/ListAccessible.h"

#include "bar/AgentsDigest.h"
#include "bar/BarController.h"
#include "bar/BarControls.h"
#include "bar/BarUI.h"
#include "model/AppModel.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/ThemeStore.h"

#include <QCursor>
#include <QPaintEvent>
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
// Points above and below the visible range in which widgets are still built, so rows scrolled into
// view already exist.
constexpr qreal kMaterializeMargin = 60;

QColor toneColor(LinkTone t, const Palette& pal)
{
    switch (t) {
    case LinkTone::Done: return pal.done;
    case LinkTone::Blocked: return pal.blocked;
    case LinkTone::Danger: return pal.danger;
    }
    // Tones without a case here fall back to the third text colour.
    return pal.text3;
}

} // namespace

// ---------------------------------------------------------------------------

ListLayout ListLayout::of(const QList<MachineGroup>& groups, const QSet<QString>& collapsed,
                          const QHash<QString, qreal>& folding)
{
    ListLayout l;
    // Entries are appended at increasing y, which materialize relies on for its binary search.
    qreal y = kVPad;
    for (int g = 0; g < groups.size(); ++g) {
        const MachineGroup& mg = groups[g];
        l.entries.append({ListEntry::Machine, y, kMachineH, g, -1, -1, QStringLiteral("m:") + mg.id});
        y += kMachineH;
        const auto open = folding.constFind(mg.id);
        const bool moving = open != folding.cend();
        // A collapsed machine that is still animating is laid out in full and then cut, so its
        // section rolls away instead of vanishing at once.
        if (collapsed.contains(mg.id) && !moving)
            continue;
        // Where this machine's section begins, both in entries and in y, for the cut below.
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
        // Worked case: a section starting at y 100 and ending at 300, with the fold at 0.25, gives
        // cut 150. Entries at 150 or lower are dropped, the rest carry clip 150, and the next
        // machine starts at 150.
        if (moving) {
            // The section rolls up under its header: cut at the fold line,
            // drop what lies wholly below it, and pull the rest up.
            const qreal cut = start + std::clamp(*open, 0.0, 1.0) * (y - start);
            // The index only advances when nothing was removed, since removal shifts the next
            // entry into place i.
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

AgentsContent::AgentsContent(AppModel* model, BarController* ctl, AgentsListUI* listUI, QWidget* parent)
    : QWidget(parent), m_model(model), m_ctl(ctl), m_listUI(listUI)
{
    installListAccessible();
    setAttribute(Qt::WA_TranslucentBackground);
}

void AgentsContent::setData(const QList<MachineGroup>& groups, const std::optional<MeshView>& view,
                            const QSet<QString>& collapsed, bool stale)
{
    m_groups = groups;
    m_view = view;
    // The stale time is set only on the change into stale, so repeated stale data keeps the first
    // moment and the rows' ages stay frozen there.
    if (stale && !m_stale)
        m_staleSince = Clock::shared().wallMs();
    m_stale = stale;
    // A machine folded or unfolded since the last data rolls its rows.
    if (m_collapsed)
        for (const MachineGroup& g : groups)
            if (collapsed.contains(g.id) != m_collapsed->contains(g.id))
                fold(g.id, collapsed.contains(g.id));
    // Stored after the comparison, so on the first data (no stored set yet) machines appear folded
    // or open without animating.
    m_collapsed = collapsed;
    layOut();
}

void AgentsContent::fold(const QString& machineId, bool collapse)
{
    // One animation per machine is reused, so folding again mid-way restarts it.
    std::shared_ptr<Animation>& a = m_folds[machineId];
    if (!a)
        a = std::make_shared<Animation>();
    // Starts from the current fraction if the machine is already moving, so reversing mid-fold
    // continues from where it is. A machine at rest starts fully open (1) when collapsing, or
    // fully folded (0) when expanding.
    const qreal from = m_folding.value(machineId, collapse ? 1 : 0);
    // Inserted before the animation runs, so the layout treats the machine as moving from the
    // first frame.
    m_folding.insert(machineId, from);
    a->start(
        from, collapse ? 0 : 1, kListFoldSeconds, Ease::outCubic(),
        [this, machineId](qreal v) {
            m_folding.insert(machineId, v);
            layOut();
        },
        [this, machineId] {
            // Once finished, the machine leaves the folding map and the layout follows the
            // collapsed set alone.
            m_folding.remove(machineId);
            layOut();
        });
}

void AgentsContent::layOut()
{
    ListLayout l = ListLayout::of(m_groups, m_collapsed.value_or(QSet<QString>()), m_folding);
    // Compared before the move. Only dividers are painted by this widget, so a repaint is needed
    // only when entries changed.
    const bool moved = l.entries != m_layout.entries;
    m_layout = std::move(l);
    setFixedHeight(int(std::ceil(m_layout.height)));
    materialize();
    if (moved)
        update();
}

void AgentsContent::setVisibleRange(qreal top, qreal bottom)
{
    // The range is in content coordinates: the scroll bar's value and that value plus the viewport
    // height.
    m_top = top;
    m_bottom = bottom;
    materialize();
}

void AgentsContent::syncHover(const QPoint& global)
{
    for (QWidget* w : std::as_const(m_live)) {
        // Hidden widgets count as outside, so a row kept for its key but not shown is never
        // hovered.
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
    // m_live is a hash with no order, so rows are sorted by y to come out top to bottom.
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
    // Dividers get no widget. materialize skips them, and paintEvent draws them.
    return nullptr;
}

void AgentsContent::fill(QWidget* w, const ListEntry& e)
{
    // e.group indexes m_groups, which is the list the current layout was built from.
    const MachineGroup& g = m_groups[e.group];
    const int wide = width();
    // Laid out at once: a list that is rendered, not shown, gets no resize events.
    auto place = [](QWidget* w, const QRect& r, auto* view) {
        // Geometry is set and the widget relaid out only when the rectangle changed, so refilling
        // an unmoved widget does no layout work.
        if (w->geometry() != r) {
            w->setGeometry(r);
            view->relayout();
        }
    };
    switch (e.kind) {
    case ListEntry::Machine:
        static_cast<MachineHeader*>(w)->setStale(m_stale);
        static_cast<MachineHeader*>(w)->setGroup(g, m_view);
        place(w, QRect(0, int(std::lround(e.top)), wide, int(e.height)), static_cast<MachineHeader*>(w));
        break;
    case ListEntry::Project: {
        auto* h = static_cast<ProjectHeader*>(w);
        h->setProject(g.projects[e.project]);
        h->setStale(m_stale);
        // The callback holds a guarded model and its own copy of the project, so later data
        // replacing m_groups does not change it, and it does nothing once the model is gone.
        QPointer<AppModel> model = m_model;
        const Project project = g.projects[e.project];
        h->onNew = [model, project] {
            // startRequest may give no request for a project, and then no agent is started.
            if (const auto r = startRequest(project); r && model)
                model->startAgent(r->machine, r->cwd, r->kind);
        };
        place(w, QRect(0, int(std::lround(e.top)), wide, int(e.height)), h);
        break;
    }
    case ListEntry::Row:
    {
        // Rows are inset on both sides, while headers span the full width.
        const int inset = int(barstyle::kAgentRow.inset);
        place(w, QRect(inset, int(std::lround(e.top)), wide - 2 * inset, int(e.height)), static_cast<AgentRow*>(w));
    }
        static_cast<AgentRow*>(w)->setAgent(g.projects[e.project].agents[e.agent]);
        static_cast<AgentRow*>(w)->setStale(m_stale, m_staleSince);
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
    // Worked case: a range of 0 to 600 builds every entry whose bottom reaches -60 and whose top
    // is at most 660.
    const qreal lo = m_top - kMaterializeMargin, hi = m_bottom + kMaterializeMargin;
    const auto& es = m_layout.entries;
    // The comparator is by entry bottom. Entries are in increasing y and do not overlap, so the
    // bottoms are ordered too.
    auto it = std::lower_bound(es.begin(), es.end(), lo,
                               [](const ListEntry& e, qreal v) { return e.top + e.height < v; });
    QHash<QString, QWidget*> keep;
    keep.reserve(64);
    for (; it != es.end() && it->top <= hi; ++it) {
        if (it->kind == ListEntry::Divider)
            continue;
        // take removes the widget from m_live, so after the loop m_live holds only widgets whose
        // entries left the range or the layout.
        QWidget* w = m_live.take(it->key);
        const bool fresh = !w;
        if (fresh)
            w = make(*it);
        fill(w, *it);
        // Only new widgets are shown. Reused ones keep their visibility.
        if (fresh)
            w->show();
        keep.insert(it->key, w);
    }
    for (QWidget* w : std::as_const(m_live)) {
        // Hidden at once, so the widget is neither drawn nor hit before its deferred deletion.
        w->hide();
        w->deleteLater();
    }
    m_live = std::move(keep);
}

void AgentsContent::paintEvent(QPaintEvent* ev)
{
    const auto& st = barstyle::kListCard;
    QPainter p(this);
    const QColor c = st.line(currentPalette());
    const QRect clip = ev->rect();
    for (const ListEntry& e : m_layout.entries)
        if (e.kind == ListEntry::Divider && e.top + e.height >= clip.top() && e.top <= clip.bottom()
            && (e.clip < 0 || e.top < e.clip))
            p.fillRect(QRectF(st.dividerInset, e.top, width() - 2 * st.dividerInset, e.height), c);
}

// ---------------------------------------------------------------------------

AgentsList::AgentsList(AppModel& model, BarController* ctl, AgentsListUI* listUI, QWidget* parent)
    : QWidget(parent), m_model(model), m_ctl(ctl), m_listUI(listUI ? listUI : (ctl ? ctl->listUI() : nullptr)),
      m_digest(ctl && ctl->listUI() == m_listUI ? ctl->digest() : new AgentsDigest(&model, m_listUI, this))
{
    // The digest is shared with the controller only when this list uses the controller's listUI.
    // Otherwise it gets its own, parented here, because the digest's height depends on that
    // listUI's folded machines.
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("AgentsList"));
    const Palette& pal = currentPalette();
    const auto& st = barstyle::kListCard;

    m_empty = makeListLabel(this, st.empty, st.emptyColour(pal));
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
    // Created without a parent. setWidget makes the scroll area its owner.
    m_content = new AgentsContent(&m_model, ctl, m_listUI);
    m_scroll->setWidget(m_content);
    m_content->setAutoFillBackground(false);
    // Scrolling moves the visible range, so rows are built and dropped as they come near the
    // viewport.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        m_content->setVisibleRange(v, v + m_scroll->viewport()->height());
    });

    m_footerDot = new ListDot(st.footerDot, this);
    m_footer = makeListLabel(this, st.footer, st.footerColour(pal));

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
    // The height is at least 90, so an empty list still has room for its message.
    return QSize(int(kWidth), int(std::ceil(std::max<qreal>(90, m_contentHeight))));
}

QString AgentsList::emptyText() const { return m_empty->isHidden() ? QString() : m_empty->text(); }
QString AgentsList::footerText() const { return m_footer->text(); }

// The card is kWidth wide, centred in whatever width the list gets, and as high as the list.
QRectF AgentsList::card() const { return QRectF((width() - kWidth) / 2, 0, kWidth, height()); }

void AgentsList::refresh()
{
    const QList<Agent>& agents = m_digest->agents();
    const LinkState link = m_digest->link();
    const auto& view = m_model.view();
    if (agents.isEmpty()) {
        // The empty message depends on whether the link is up.
        m_empty->setText(isUp(link) ? QStringLiteral("No agents running. Start one in tmux.")
                                    : QStringLiteral("The connector on this computer isn't running."));
        m_empty->setAccessibleName(m_empty->text());
        m_empty->show();
        m_scroll->hide();
        // Emptying the content removes every row widget, and clearing m_shown means a held order
        // starts over.
        m_content->setData({}, view, {});
        m_shown.clear();
        m_contentHeight = 0;
        // Traces print only when the line changes, not on every refresh.
        if (listTraceOn() && m_traced != m_empty->text()) {
            m_traced = m_empty->text();
            std::fprintf(stderr, "halyard: agents list empty: %s\n", qPrintable(m_traced));
        }
    } else {
        m_empty->hide();
        m_scroll->show();
        const QSet<QString> collapsed = m_listUI ? m_listUI->collapsed() : QSet<QString>();
        QList<MachineGroup> gs = m_digest->groups();
        // Applied only while the pointer is inside, with the groups shown last.
        if (m_holding)
            gs = keepOrder(m_shown, std::move(gs));
        m_shown = gs;
        m_content->setData(gs, view, collapsed, !isUp(link));
        // Rows may have moved under a still pointer, and no enter or leave event follows, so hover
        // is set again from the cursor position.
        if (m_holding)
            m_content->syncHover(QCursor::pos());
        if (listTraceOn()) {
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
    traceRows();
    const QString footer = halyard::footerText(link, view, int(agents.size()));
    if (m_footer->text() != footer) {
        m_footer->setText(footer);
        m_footer->setAccessibleName(footer);
    }
    // The footer dot's colour comes from the link and view through linkTone.
    static_cast<ListDot*>(m_footerDot)->setColor(toneColor(linkTone(link, view), currentPalette()));
    relayout();
}

std::optional<PointerTip> AgentsList::tipAt(const QPoint& global) const
{
    auto frameOf = [](const QWidget* w, const QRectF& local) {
        return local.translated(QPointF(w->mapToGlobal(QPoint(0, 0))));
    };
    // Walks from the deepest child under the point up to this list. A kind tile answers for
    // itself; otherwise the first widget carrying kBarTipProperty decides, and widgets without it
    // are passed over.
    for (QWidget* w = childAt(mapFromGlobal(global)); w && w != this; w = w->parentWidget()) {
        if (auto* tile = qobject_cast<KindTile*>(w)) {
            const QString text = tile->tipAt(QPointF(tile->mapFromGlobal(global)));
            if (text.isEmpty())
                return std::nullopt;
            const QRectF frame = frameOf(tile, tile->badgeRect());
            return PointerTip{QStringLiteral("list:tarn@%1,%2").arg(frame.x()).arg(frame.y()), TipContent{text, {}, {}}, frame};
        }
        if (!w->property(kBarTipProperty).toBool())
            continue;
        // A faded-out button still exists, but it gives no tip.
        if (auto* b = qobject_cast<RowIconButton*>(w); b && b->shown() <= 0)
            return std::nullopt;
        if (w->toolTip().isEmpty())
            return std::nullopt;
        const QRectF frame = frameOf(w, QRectF(w->rect()));
        // The first field is built from the text and the frame's position, so the same text at
        // another place gives a different value.
        return PointerTip{QStringLiteral("list:%1@%2,%3").arg(w->toolTip(), QString::number(frame.x()), QString::number(frame.y())),
                          TipContent{w->toolTip(), {}, {}}, frame};
    }
    return std::nullopt;
}

void AgentsList::resizeEvent(QResizeEvent*) { relayout(); }

void AgentsList::relayout()
{
    const QRect c = card().toRect();
    // Worked case: a card 300 high at top 0 with a footer of 30 gives footerTop 270 and a scroll
    // area 269 high, one point above the footer's line.
    const int footerTop = c.bottom() + 1 - int(kFooterH);
    m_scroll->setGeometry(c.left(), c.top(), c.width(), std::max(0, footerTop - 1 - c.top()));
    m_content->setFixedWidth(c.width());
    const int v = m_scroll->verticalScrollBar()->value();
    // Set again because a resize can change the viewport height, and so which rows must exist.
    m_content->setVisibleRange(v, v + m_scroll->viewport()->height());
    const auto& st = barstyle::kListCard;
    const int margin = int(st.emptyMargin);
    const int textW = c.width() - 2 * margin;
    // The message wraps, so its height is asked for at the text width.
    m_empty->setGeometry(c.left() + margin, c.top() + margin, textW, m_empty->heightForWidth(textW));
    const int pad = int(st.footerPadding), dot = m_footerDot->width(), gap = int(st.footerGap);
    m_footerDot->move(c.left() + pad, footerTop + (int(kFooterH) - dot) / 2);
    m_footer->setGeometry(c.left() + pad + dot + gap, footerTop, c.width() - 2 * pad - dot - gap, int(kFooterH));
    update();
    traceRows();
}

void AgentsList::traceRows() const
{
    if (!listTraceOn() || !isVisible())
        return;
    // Where each row sits in the list's window, for end-to-end runs that point at them.
    for (const AgentRow* row : m_content->rows()) {
        if (!row->isVisible())
            continue;
        const QPoint c = row->mapTo(row->window(), row->rect().center());
        std::fprintf(stderr, "halyard: agents list row %s at %d,%d\n", qPrintable(row->agent().id), c.x(), c.y());
    }
}

void AgentsList::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& st = barstyle::kListCard;
    const Palette& pal = currentPalette();
    // The card is inset by half the stroke so the whole stroke lies inside the widget.
    const qreal half = st.stroke / 2;
    const QRectF c = card().adjusted(half, half, -half, -half);
    const QPainterPath shape = continuousRoundedRect(c, st.radius);
    p.fillPath(shape, st.fill(pal));
    p.strokePath(shape, QPen(st.line(pal), st.stroke));
    // The footer's separator is drawn without antialiasing so it stays one sharp line.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRectF(c.left(), c.bottom() - kFooterH, c.width(), st.stroke), st.line(pal));
}

void AgentsList::showEvent(QShowEvent*)
{
    refresh();
    // Started once per showing: every kRefreshSeconds the rows rebuild their texts so ages
    // advance. The timer is cancelled on hide.
    if (!m_tick)
        m_tick = Clock::shared().every(kRefreshSeconds, this, [this] { m_content->refreshTexts(); });
}

void AgentsList::hideEvent(QHideEvent*)
{
    m_tick.cancel();
    // A hidden list holds no order, so the next snapshot is applied as it comes.
    m_holding = false;
}

void AgentsList::enterEvent(QEnterEvent*) { m_holding = true; }

void AgentsList::leaveEvent(QEvent*)
{
    m_holding = false;
    // Leaving ends the hold, and the refresh applies the order the digest has now.
    refresh();
}

} // namespace halyard
