/*
 * Builds and lays out the floating bar: BarView creates the glyph column and the expanded
 * controls, and wires each control's action to a BarController call. It redraws when the model,
 * the BarUI flags or the updater change. refresh turns the controller's digest into a
 * GlyphColumn::State, sets the badge, colour and busy state, and registers each control's hover
 * rectangle with the controller before calling relayout. relayout places every widget from
 * BarLayout::compute, blending the collapsed and expanded frames by three progress values
 * (expansion, more group, update button); each animation callback writes its value and calls
 * relayout again. GlyphColumn reuses its StatusGlyph widgets across rebuilds and turns a press
 * into either a tap or a drag for the controller.
 */
#include "bar/BarView.h"

#include "bar/AgentsDigest.h"
#include "bar/BarController.h"
#include "bar/BarControls.h"
#include "bar/BarUI.h"
#include "bar/StatusGlyph.h"
#include "bar/TooltipContent.h"
#include "base/Prefs.h"
#include "model/AppModel.h"
#include "setup/Updater.h"
#include "style/Fonts.h"
#include "style/Symbols.h"
#include "style/ThemeStore.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>

#include <cmath>
#include <cstdio>

namespace halyard {

namespace {

// Vertical gap between the stacked controls of the expanded bar.
constexpr qreal kStackSpacing = 12.5;
constexpr qreal kEdgePadExpanded = 8;
// Height kept free below the expanded stack; the stack is centred in the height above it.
constexpr qreal kBottomPadExpanded = 140;
// Distance from the top of the more button down to the top of its pill group.
constexpr qreal kMoreDrop = 50.5;
constexpr qreal kSlide = 22; // how far entering controls travel from the edge
// Extra width the column widget gets on each side: glyph widgets are placed this far up and out,
// and the painted backing is inset by it.
constexpr int kGlowRoom = StatusGlyph::kMargin;
constexpr qreal kEnterFrom = 0.05; // the update button grows from almost nothing

// Rounds x, y, width and height each to the nearest integer, so (1.5, 2.4, 10.5, 3.6) becomes (2,
// 2, 11, 4); the right edge is not rounded on its own.
QRect snap(const QRectF& r) { return QRect(int(std::lround(r.x())), int(std::lround(r.y())), int(std::lround(r.width())), int(std::lround(r.height()))); }

// The small arrow that tells a collapsed bar an update is waiting.
class UpdateArrow : public QWidget {
public:
    // Fixed 13-point square that ignores the mouse, so presses over it still reach the column
    // beneath.
    explicit UpdateArrow(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(13, 13);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The 9-point symbol sits 2 points in from each side of the 13-point widget.
        paintSymbol(p, QRectF(2, 2, 9, 9), QStringLiteral("arrow.down.circle.fill"), currentPalette().working);
    }
};

} // namespace

// ---------------------------------------------------------------------------

ColumnMetrics ColumnMetrics::of(bool expanded)
{
    // Fields in order are glyph, spacing, width, padding, minHeight; expanded has a zero minimum,
    // so its height is exactly its content plus padding.
    return expanded ? ColumnMetrics{9, 7, 38, 8, 0} : ColumnMetrics{7, 4, 12, 22.5, 63.5};
}

qreal ColumnMetrics::overflowLineHeight(bool expanded)
{
    // The line height comes from the bold font at the glyph size (9 or 7) and is rounded up so the
    // "+N" label fits whole.
    const QFontMetricsF fm(uiFont(expanded ? 9 : 7, QFont::Bold));
    return std::ceil(fm.ascent() + fm.descent());
}

qreal ColumnMetrics::height(int shown, bool overflow, bool updateArrow) const
{
    // Zero glyphs counts as one, because the column then shows its placeholder glyph.
    const int n = std::max(shown, 1);
    qreal h = n * glyph + (n - 1) * spacing;
    // glyph > 7 recovers the expanded flag from the metrics themselves.
    if (overflow)
        h += spacing + overflowLineHeight(glyph > 7);
    if (updateArrow)
        h += spacing + 11;
    // Example collapsed with 3 glyphs: 3·7 + 2·4 = 29, plus 2·22.5 = 74, which beats 63.5; with 1
    // glyph, 7 + 45 = 52 is raised to 63.5.
    return std::max(minHeight, h + 2 * padding);
}

// Every item is centred on one vertical axis set by the docked edge, e.g. width 60 on the right
// gives 60 − 8 − 19 = 33 expanded and 60 − 0 − 6 = 54 collapsed.
BarLayout BarLayout::compute(const QSizeF& size, bar::Edge edge, bool expanded, qreal columnHeight, bool updateShown)
{
    BarLayout l;
    const bool left = edge == bar::Edge::Left;
    const ColumnMetrics m = ColumnMetrics::of(expanded);
    const qreal stackWidth = expanded ? 38 : m.width;
    const qreal pad = expanded ? kEdgePadExpanded : 0;
    const qreal axis = left ? pad + stackWidth / 2 : size.width() - pad - stackWidth / 2;
    auto at = [axis](qreal y, qreal w, qreal h) { return QRectF(axis - w / 2, y, w, h); };

    // Collapsed, only the column rect is set, centred vertically; every other rect stays empty,
    // which the hover callbacks and pill lookups treat as absent.
    if (!expanded) {
        l.column = at((size.height() - columnHeight) / 2, m.width, columnHeight);
        return l;
    }
    const qreal talkH = PillGroup::heightFor(3);
    // Top to bottom the stack is inbox, column, optional update button, talk pills and more
    // button, separated by kStackSpacing.
    qreal stack = 38 + kStackSpacing + columnHeight + kStackSpacing + talkH + kStackSpacing + 38;
    if (updateShown)
        stack += 38 + kStackSpacing;
    qreal y = (size.height() - kBottomPadExpanded - stack) / 2;
    l.inbox = at(y, 38, 38);
    y += 38 + kStackSpacing;
    l.column = at(y, m.width, columnHeight);
    y += columnHeight + kStackSpacing;
    if (updateShown) {
        l.update = at(y, 38, 38);
        y += 38 + kStackSpacing;
    }
    l.talk = at(y, 38, talkH);
    y += talkH + kStackSpacing;
    l.more = at(y, 38, 38);
    // The more group is computed even while closed; relayout decides whether it shows.
    l.moreGroup = at(l.more.top() + kMoreDrop, 38, PillGroup::heightFor(4));
    return l;
}

// ---------------------------------------------------------------------------

GlyphColumn::GlyphColumn(BarController* ctl, QWidget* parent) : QAbstractButton(parent), m_ctl(ctl)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFocusPolicy(Qt::NoFocus);
    // The "+N" label and the arrow are children that ignore the mouse, so hover and presses land
    // on the column itself.
    m_more = new QLabel(this);
    m_more->setAlignment(Qt::AlignCenter);
    m_more->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_more->hide();
    m_arrow = new UpdateArrow(this);
    m_arrow->hide();
    // Mouse taps are handled below; a click arriving here is an accessibility press.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_ctl)
            m_ctl->tapBar();
    });
    // Set before the first rebuild so an empty column starts with an "idle" glyph.
    m_state.placeholder = QStringLiteral("idle");
    rebuild();
}

void GlyphColumn::setState(const State& s)
{
    // State has defaulted equality, so an unchanged snapshot from refresh costs no rebuild.
    if (s == m_state)
        return;
    m_state = s;
    rebuild();
}

// isVisibleTo reads the label's visibility relative to the column, so the answer holds before the
// column is shown.
QString GlyphColumn::overflowText() const { return m_more->isVisibleTo(this) ? m_more->text() : QString(); }

bool GlyphColumn::showsUpdateArrow() const { return m_arrow->isVisibleTo(this); }

// Uses the capped glyph count and the overflow line as rebuild last set it; relayout takes this as
// the column's height.
qreal GlyphColumn::naturalHeight() const
{
    const ColumnMetrics m = ColumnMetrics::of(m_state.expanded);
    const int shown = int(std::min<qsizetype>(m_state.glyphs.size(), columnCapacity(m_state.expanded)));
    return m.height(shown, !overflowText().isEmpty(), m_state.updateArrow);
}

void GlyphColumn::setExpansion(qreal t)
{
    if (t == m_t)
        return;
    m_t = t;
    update();
}

void GlyphColumn::rebuild()
{
    const ColumnMetrics m = ColumnMetrics::of(m_state.expanded);
    const int cap = columnCapacity(m_state.expanded);
    // At most cap glyphs are taken in order; with none, a single placeholder glyph with no tip
    // stands in.
    QList<QPair<QString, QString>> want; // status, tip
    for (const Glyph& g : m_state.glyphs) {
        if (want.size() == cap)
            break;
        want.append({g.status, g.tip});
    }
    if (want.isEmpty())
        want.append({m_state.placeholder, QString()});

    // Keep the widgets that fit; a glyph changes size only with the expansion.
    // Dropped later, not now: this runs inside the column's own enter event,
    // and Qt goes on to deliver that event to the glyph under the pointer.
    auto drop = [this] {
        StatusGlyph* g = m_glyphs.takeLast();
        g->hide();
        g->deleteLater();
    };
    // Surplus widgets go first; then, from the first glyph whose size differs from the current
    // metrics, that one and all after it are dropped.
    while (m_glyphs.size() > want.size())
        drop();
    for (int i = 0; i < m_glyphs.size(); ++i)
        if (m_glyphs[i]->glyphSize() != m.glyph) {
            while (m_glyphs.size() > i)
                drop();
            break;
        }
    // Missing widgets are created at the end at the current glyph size and lowered beneath their
    // siblings, so the label and arrow stay on top.
    for (int i = 0; i < want.size(); ++i) {
        if (i == m_glyphs.size()) {
            auto* g = new StatusGlyph(want[i].first, m.glyph, this);
            g->lower();
            g->show();
            m_glyphs.append(g);
        }
        m_glyphs[i]->setStatus(want[i].first);
        m_glyphs[i]->setTip(want[i].second);
        // Only real glyphs are drawn stale; the placeholder never is.
        m_glyphs[i]->setStale(m_state.stale && !m_state.glyphs.isEmpty());
    }

    // The overflow text takes the full glyph count, not the capped one.
    const QString more = columnOverflowText(int(m_state.glyphs.size()), m_state.expanded);
    m_more->setText(more);
    m_more->setAccessibleName(more);
    m_more->setVisible(!more.isEmpty());
    if (!more.isEmpty()) {
        m_more->setFont(uiFont(m.glyph, QFont::Bold));
        // Inside a button a label draws with the button's text role.
        QPalette qp = m_more->palette();
        for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            qp.setColor(role, currentPalette().text2);
        m_more->setPalette(qp);
    }
    m_arrow->setVisible(m_state.updateArrow);
    // Layout runs after visibility is set, because layoutContent reads whether the label is
    // hidden.
    layoutContent();
    update();
}

void GlyphColumn::resizeEvent(QResizeEvent*) { layoutContent(); }

void GlyphColumn::layoutContent()
{
    // Centres one block made of the glyphs, the optional label and the optional arrow, each spaced
    // by m.spacing; e.g. expanded with 2 glyphs, 2·9 + 7 = 25, so in a 100-point column y starts
    // at 37.5.
    const ColumnMetrics m = ColumnMetrics::of(m_state.expanded);
    const bool overflow = !m_more->isHidden();
    const qreal lineH = ColumnMetrics::overflowLineHeight(m_state.expanded);
    qreal content = m_glyphs.size() * m.glyph + (m_glyphs.size() - 1) * m.spacing;
    if (overflow)
        content += m.spacing + lineH;
    if (m_state.updateArrow)
        content += m.spacing + 11;
    const qreal cx = width() / 2.0;
    qreal y = (height() - content) / 2;
    for (auto* g : m_glyphs) {
        // Each glyph widget is centred on cx, with its top kGlowRoom above y.
        g->move(int(std::lround(cx - g->width() / 2.0)), int(std::lround(y - kGlowRoom)));
        y += m.glyph + m.spacing;
    }
    if (overflow) {
        // The label is 28 points wide, centred on the column.
        m_more->setGeometry(snap(QRectF(cx - 14, y, 28, lineH)));
        y += lineH + m.spacing;
    }
    if (m_state.updateArrow)
        m_arrow->move(int(std::lround(cx - m_arrow->width() / 2.0)), int(std::lround(y)));
}

void GlyphColumn::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Palette& pal = currentPalette();
    // Inset by kGlowRoom on each side to undo relayout's widening, and by half a point so the
    // 1-point stroke falls on pixel centres.
    const QRectF body = QRectF(rect()).adjusted(kGlowRoom + 0.5, 0.5, -kGlowRoom - 0.5, -0.5);
    // A radius of half the width makes the ends full semicircles.
    const qreal r = body.width() / 2;
    QPainterPath path;
    // From halfway through the expansion, or when the bar is not on an edge, all four corners are
    // round.
    if (m_t >= 0.5 || m_state.edge == bar::Edge::Off) {
        path.addRoundedRect(body, r, r);
    } else {
        // Only the corners away from the screen edge are round.
        const bool left = m_state.edge == bar::Edge::Left;
        const qreal rl = left ? 0 : r, rr = left ? r : 0;
        // Runs clockwise from the top-left: top edge, top-right arc, right side, bottom-right arc,
        // bottom, bottom-left arc, left side, top-left arc; an arc is skipped when its radius is
        // zero.
        path.moveTo(body.left() + rl, body.top());
        path.lineTo(body.right() - rr, body.top());
        if (rr > 0)
            path.arcTo(QRectF(body.right() - 2 * rr, body.top(), 2 * rr, 2 * rr), 90, -90);
        path.lineTo(body.right(), body.bottom() - rr);
        if (rr > 0)
            path.arcTo(QRectF(body.right() - 2 * rr, body.bottom() - 2 * rr, 2 * rr, 2 * rr), 0, -90);
        path.lineTo(body.left() + rl, body.bottom());
        if (rl > 0)
            path.arcTo(QRectF(body.left(), body.bottom() - 2 * rl, 2 * rl, 2 * rl), 270, -90);
        path.lineTo(body.left(), body.top() + rl);
        if (rl > 0)
            path.arcTo(QRectF(body.left(), body.top(), 2 * rl, 2 * rl), 180, -90);
        path.closeSubpath();
    }
    p.fillPath(path, pal.bg);
    // The stroke switches to the accent brush at the same halfway point as the shape.
    if (m_t >= 0.5)
        p.strokePath(path, QPen(pal.accentBrush(body), 1));
    else
        p.strokePath(path, QPen(pal.edgeStroke(), 1));
}

// Entry and exit only report agent hover; the controller decides what opens or closes.
void GlyphColumn::enterEvent(QEnterEvent*)
{
    if (m_ctl)
        m_ctl->hoverAgents(true);
}

void GlyphColumn::leaveEvent(QEvent*)
{
    if (m_ctl)
        m_ctl->hoverAgents(false);
}

// Only the left button starts a gesture; the start is kept in global coordinates so the offset
// stays right while the bar window moves under the pointer.
void GlyphColumn::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_dragging = false;
    m_pressGlobal = e->globalPosition();
    e->accept();
}

void GlyphColumn::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_pressed)
        return;
    const QPointF d = e->globalPosition() - m_pressGlobal;
    // A press becomes a drag once the pointer is 4 points from its start, e.g. a move of (3, 3) is
    // 4.24 and counts; it stays a drag until release.
    if (!m_dragging && std::hypot(d.x(), d.y()) >= 4)
        m_dragging = true;
    // Only the vertical offset from the press point goes to the controller.
    if (m_dragging && m_ctl)
        m_ctl->drag(d.y());
    e->accept();
}

void GlyphColumn::mouseReleaseEvent(QMouseEvent* e)
{
    // A release that never crossed the threshold is a tap; a drag ends with endDrag. The flags are
    // reset before the controller is called.
    if (!m_pressed || e->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    e->accept();
    if (!m_ctl)
        return;
    if (m_dragging) {
        m_dragging = false;
        m_ctl->endDrag();
    } else {
        m_ctl->tapBar();
    }
}

// ---------------------------------------------------------------------------

BarView::BarView(AppModel& model, BarController& ctl, Updater* updater, QWidget* parent)
    : QWidget(parent), m_model(model), m_ctl(ctl), m_ui(ctl.ui()), m_updater(updater ? updater : &Updater::shared())
{
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("BarView"));

    // The column gets the controller as a pointer, guarded inside GlyphColumn by QPointer, while
    // every other control's action calls into m_ctl directly.
    m_column = new GlyphColumn(&ctl, this);
    m_inbox = new RingButton(QStringLiteral("inbox"), QStringLiteral("tray"), m_ui, this);
    m_inbox->setAction([this] { m_ctl.inbox(); });
    m_update = new UpdateButton(m_ui, this);
    m_update->setAction([this] { m_ctl.update(); });

    m_talk = new PillGroup(this);
    m_talk->add(new PillButton(QStringLiteral("talk"), QString(), m_ui))->setAction([this] { m_ctl.chat(false); });
    m_talk->add(new PillButton(QStringLiteral("say"), QStringLiteral("mic"), m_ui))->setAction([this] { m_ctl.chat(true); });
    m_talk->add(new PillButton(QStringLiteral("shot"), QStringLiteral("camera"), m_ui))->setAction([this] { m_ctl.shot(); });

    m_more = new MoreButton(m_ui, this);
    m_more->anchor()->onClick = [this](QWidget* anchor) { m_ctl.menu(anchor); };

    m_moreGroup = new PillGroup(this);
    m_moreGroup->add(new PillButton(QStringLiteral("settings"), QStringLiteral("gearshape"), m_ui))
        ->setAction([this] { m_ctl.openSettings(); });
    m_moreGroup->add(new PillButton(QStringLiteral("notes"), QStringLiteral("doc.text"), m_ui))
        ->setAction([this] { m_ctl.showNotes(); });
    m_moreGroup->add(new PillButton(QStringLiteral("remote"), QStringLiteral("antenna.radiowaves.left.and.right"), m_ui))
        ->setAction([this] { m_ctl.remote(); });
    m_moreGroup->add(new PillButton(QStringLiteral("usage"), QStringLiteral("chart.bar"), m_ui))
        ->setAction([this] { m_ctl.showUsage(); });

    // Progress values start at their end states, so a new view shows the current state without
    // animating.
    m_t = m_ui->expanded() ? 1 : 0;
    m_moreT = m_ui->moreOpen() ? 1 : 0;
    m_updateT = updateShown() ? 1 : 0;

    connect(&m_model, &AppModel::viewChanged, this, &BarView::refresh);
    connect(&m_model, &AppModel::linkStateChanged, this, &BarView::refresh);
    connect(m_ui, &BarUI::expandedChanged, this, &BarView::onExpanded);
    connect(m_ui, &BarUI::moreOpenChanged, this, &BarView::onMoreOpen);
    connect(&m_ctl, &BarController::placed, this, &BarView::relayout);
    // Hover changes are traced to stderr only when HALYARD_TRACE is a positive integer.
    if (qEnvironmentVariableIntValue("HALYARD_TRACE") > 0)
        connect(m_ui, &BarUI::hoveredChanged, this, [this] {
            std::fprintf(stderr, "halyard: bar hover %s\n", qPrintable(m_ui->hovered().value_or(QStringLiteral("-"))));
        });
    if (m_updater) {
        // Both updater signals animate the update button for 0.22 s toward shown or hidden,
        // starting from the current progress so a reversal mid-way continues from there; refresh
        // then updates the column arrow and the busy state.
        auto onUpdater = [this] {
            const qreal target = updateShown() ? 1 : 0;
            m_updateAnim.start(m_updateT, target, 0.22, Ease::outCubic(), [this](qreal v) {
                m_updateT = v;
                relayout();
            });
            refresh();
        };
        connect(m_updater, &Updater::availableChanged, this, onUpdater);
        connect(m_updater, &Updater::stateChanged, this, onUpdater);
    }
    refresh();
}

BarView::~BarView() = default;

// The button is wanted whenever the updater holds an available update, whatever its download
// state.
bool BarView::updateShown() const { return m_updater && m_updater->available().has_value(); }

void BarView::refresh()
{
    const AgentsDigest& digest = *m_ctl.digest();
    const LinkState link = digest.link();
    const bool expanded = m_ui->expanded();

    GlyphColumn::State s;
    s.glyphs = digest.glyphs();
    s.placeholder = placeholderStatus(link);
    s.expanded = expanded;
    // The arrow inside the column shows only while collapsed; expanded, the update button stands
    // in its place.
    s.updateArrow = !expanded && updateShown();
    s.stale = !isUp(link);
    s.edge = m_ctl.edgeValue();
    m_column->setState(s);
    m_column->setAccessibleName(
        columnAccessibilityLabel(link, m_model.view(), int(digest.agents().size()), m_model.questionCount()));

    const int inboxCount = m_model.waitingCount();
    m_inbox->setBadge(inboxCount);
    const Palette& pal = currentPalette();
    // The inbox ring takes its colour from the link tone computed from the link and the model's
    // view.
    switch (linkTone(link, m_model.view())) {
    case LinkTone::Done: m_inbox->setStatusColor(pal.done); break;
    case LinkTone::Blocked: m_inbox->setStatusColor(pal.blocked); break;
    case LinkTone::Danger: m_inbox->setStatusColor(pal.danger); break;
    }
    if (m_updater) {
        const auto st = m_updater->state();
        m_update->setBusy(st == Updater::State::Downloading || st == Updater::State::Installing);
    }
    // Registration repeats on each refresh because tips depend on the inbox count, the update
    // version and key preferences.
    registerControls();
    relayout();
}

void BarView::onExpanded()
{
    const bool on = m_ui->expanded();
    // refresh comes first so the column is rebuilt at the new glyph size and naturalHeight is
    // current before the animation starts from m_t.
    refresh();
    if (qEnvironmentVariableIntValue("HALYARD_TRACE") > 0) {
        const QRect c = m_layout.column.translated(QPointF(mapTo(window(), QPoint(0, 0)))).toRect();
        std::fprintf(stderr, "halyard: bar %s column %d,%d,%d,%d\n", on ? "expanded" : "collapsed", c.x(), c.y(),
                     c.width(), c.height());
    }
    // Expanding and collapsing use slightly different spring timings; each frame writes m_t and
    // relays out.
    m_expandAnim.start(m_t, on ? 1 : 0, Ease::springSeconds(on ? 0.28 : 0.3), Ease::spring(on ? 0.86 : 0.9),
                 [this](qreal v) {
                     m_t = v;
                     relayout();
                 });
    // Applies the new flag at once, before the first animation frame.
    relayout();
}

void BarView::onMoreOpen()
{
    const bool on = m_ui->moreOpen();
    m_moreAnim.start(m_moreT, on ? 1 : 0, Ease::springSeconds(0.24), Ease::spring(0.8), [this](qreal v) {
        m_moreT = v;
        relayout();
    });
    relayout();
}

void BarView::resizeEvent(QResizeEvent*) { relayout(); }

void BarView::relayout()
{
    const bar::Edge edge = m_ctl.edgeValue();
    const bool expanded = m_ui->expanded();
    // The expanded layout keeps an update slot while the button is still animating out (m_updateT
    // > 0), so it shrinks in place instead of the stack jumping.
    const bool upd = updateShown() && expanded;
    const qreal colH = m_column->naturalHeight();
    m_layout = BarLayout::compute(size(), edge, expanded, colH, upd || (m_updateT > 0 && expanded));

    // The column glides between its collapsed and expanded frames.
    const qreal colCollapsed = ColumnMetrics::of(false).height(
        int(std::min<qsizetype>(m_column->state().glyphs.size(), columnCapacity(false))),
        !columnOverflowText(int(m_column->state().glyphs.size()), false).isEmpty(), updateShown());
    // colCollapsed is the collapsed column height for the same glyphs, computed here because the
    // column may already hold expanded metrics.
    const BarLayout from = BarLayout::compute(size(), edge, false, colCollapsed, false);
    const BarLayout to = BarLayout::compute(size(), edge, true, colH, upd);
    // Expanding glides from the collapsed frame to the current one; collapsing, m_layout is
    // already collapsed, so it glides from the collapsed frame toward `to` as m_t falls. At m_t
    // 0.5 the column is halfway between the two.
    QRectF col = expanded ? lerp(from.column, m_layout.column, m_t) : lerp(from.column, to.column, m_t);
    // At rest collapsed, the layout's own column frame is used as is.
    if (!expanded && m_t == 0)
        col = m_layout.column;
    // Widened by kGlowRoom on each side, matching the inset in GlyphColumn::paintEvent.
    m_column->setGeometry(snap(col.adjusted(-kGlowRoom, 0, kGlowRoom, 0)));
    m_column->setExpansion(m_t);

    // Expanded controls slide in from the screen edge as they fade in.
    const BarLayout& L = expanded ? m_layout : to;
    // While collapsing, controls keep their expanded positions (from `to`) so they fade out where
    // they stood.
    const qreal dir = edge == bar::Edge::Left ? -1 : 1;
    // At m_t 0 controls sit 22 points toward the screen edge (−22 on the left, +22 on the right),
    // at 0.5 they sit 11 points out, and at 1 on their nominal spot.
    const qreal dx = (1 - m_t) * kSlide * dir;
    // Hidden widgets are not moved; a visible one gets its nominal rect shifted by dx and grown by
    // its margin.
    auto place = [&](QWidget* w, const QRectF& nominal, const QMarginsF& margin, bool visible) {
        w->setVisible(visible);
        if (visible)
            w->setGeometry(snap(nominal.translated(dx, 0) + margin));
    };
    const bool showControls = m_t > 0;
    place(m_inbox, L.inbox, m_inbox->margin(), showControls);
    m_inbox->setFade(m_t);
    // The update button shows only when the layout gave it a slot and its own progress is above
    // zero.
    place(m_update, L.update, m_update->margin(), showControls && !L.update.isEmpty() && m_updateT > 0);
    m_update->setFade(m_t * m_updateT);
    // Grows from 5% to full size: m_updateT 0 gives 0.05, 0.5 gives 0.525, and 1 gives 1.
    m_update->setGrow(kEnterFrom + (1 - kEnterFrom) * m_updateT);
    place(m_talk, L.talk, QMarginsF(1, 1, 1, 1), showControls);
    m_talk->setFade(m_t);
    place(m_more, L.more, m_more->margin(), showControls);
    m_more->setFade(m_t);
    place(m_moreGroup, L.moreGroup, QMarginsF(1, 1, 1, 1), showControls && m_moreT > 0);
    m_moreGroup->setFade(m_t * m_moreT);
    // The more group scales from 90% to 100% as it opens; raise keeps it above its siblings.
    m_moreGroup->setGrow(0.9 + 0.1 * m_moreT);
    m_moreGroup->raise();
}

void BarView::registerOne(const QString& id, QWidget* w, const TipInputs& in, std::function<QRectF()> local)
{
    const auto tip = controlTip(id, in);
    // A control with no tip is unregistered, and so is update while no version is known.
    if (!tip || (id == QLatin1String("update") && !in.updateVersion)) {
        m_ctl.unregisterControl(id);
        return;
    }
    // update and more keep their own accessible names.
    if (id != QLatin1String("update") && id != QLatin1String("more"))
        w->setAccessibleName(tip->text);
    // The hover test uses where a control comes to rest, not where its
    // entrance animation has it now: sliding pills must not catch a pointer
    // resting at the screen edge.
    QPointer<BarView> self(this);
    // The callback holds a QPointer, so it returns an empty rect once the view is gone, hidden or
    // collapsed; otherwise the local rect is shifted by the view's offset within its window.
    m_ctl.registerControl(id, *tip, [self, local]() -> QRectF {
        if (!self || !self->isVisible() || !self->m_ui->expanded())
            return QRectF();
        const QRectF r = local();
        if (r.isEmpty())
            return QRectF();
        return r.translated(QPointF(self->mapTo(self->window(), QPoint(0, 0))));
    });
}

void BarView::registerControls()
{
    TipInputs in;
    in.inboxCount = m_model.waitingCount();
    if (m_updater && m_updater->available())
        in.updateVersion = m_updater->available()->version;
    in.optionSpace = m_ctl.prefs().optionSpace();
    in.doubleOption = m_ctl.prefs().doubleOption();
    // takenKeys is an optional callback on the controller; when unset, the default in TipInputs
    // stays.
    if (m_ctl.takenKeys)
        in.takenKeys = m_ctl.takenKeys();

    registerOne(QStringLiteral("inbox"), m_inbox, in, [this] { return m_layout.inbox; });
    // The update rect is empty while no update is available, even if the layout still keeps a
    // slot.
    registerOne(QStringLiteral("update"), m_update, in,
                [this] { return updateShown() ? m_layout.update : QRectF(); });
    registerOne(QStringLiteral("more"), m_more, in, [this] { return m_layout.more; });
    // Pill rects come from the group's resting top-left and the pill's index, not from the
    // widgets' animated geometry.
    auto pillAt = [](const QRectF& group, int i) {
        return group.isEmpty() ? QRectF() : PillGroup::pillRect(group.topLeft(), i);
    };
    const auto& talk = m_talk->pills();
    for (int i = 0; i < talk.size(); ++i)
        registerOne(talk[i]->controlId(), talk[i], in, [this, i, pillAt] { return pillAt(m_layout.talk, i); });
    const auto& more = m_moreGroup->pills();
    for (int i = 0; i < more.size(); ++i)
        registerOne(more[i]->controlId(), more[i], in, [this, i, pillAt] {
            // More pills give no hover rect while the group is closed.
            return m_ui->moreOpen() ? pillAt(m_layout.moreGroup, i) : QRectF();
        });
}

} // namespace halyard
