/*
 * Draws the two kinds of header in the agents list. MachineHeader is a button with a rotating
 * chevron, OS icon, title, reach dot, blocked and working pills and a total count; a click asks
 * the list UI to fold that machine. ProjectHeader shows a project name and a plus button that
 * appears only on hover and calls onNew. Both position their children by hand in relayout(), which
 * runs on resize and from their setters. setGroup drives the chevron through syncChevron, which
 * snaps on the first group and animates afterwards.
 */
#include "bar/ListHeaders.h"

#include "bar/BarUI.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/Symbols.h"
#include "style/ThemeStore.h"

#include <QPainter>

#include <algorithm>

namespace halyard {

namespace {

QColor reachColor(MachineReach r, const Palette& pal)
{
    // Offline breaks out of the switch, and any value not listed also ends on the style's offline
    // colour.
    switch (r) {
    case MachineReach::Online: return pal.done;
    case MachineReach::OnlineNoTarn: return pal.blocked;
    case MachineReach::Offline: break;
    }
    return barstyle::kMachineHeader.offline(pal);
}

} // namespace

MachineHeader::MachineHeader(AgentsListUI* listUI, QWidget* parent) : QAbstractButton(parent), m_listUI(listUI)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The header takes no keyboard focus itself, although its accessible interface reports it as
    // focusable.
    setFocusPolicy(Qt::NoFocus);
    const Palette& pal = currentPalette();
    const auto& st = barstyle::kMachineHeader;
    m_icon = new MachineIcon(QString(), this);
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_title = makeListLabel(this, st.title, st.titleColour(pal));
    m_dot = new ListDot(st.dot, this);
    m_blocked = new PillTag(st.pill, this);
    m_working = new PillTag(st.pill, this);
    m_count = makeListLabel(this, st.count, st.countColour(pal));
    // Both pills start hidden; pillTexts and relayout skip hidden pills.
    m_blocked->hide();
    m_working->hide();
    connect(this, &QAbstractButton::clicked, this, [this] {
        // With no list UI, a click does nothing.
        if (m_listUI)
            m_listUI->toggle(m_id);
    });
}

void MachineHeader::setGroup(const MachineGroup& group, const std::optional<MeshView>& view)
{
    const Palette& pal = currentPalette();
    // An empty id means this is the first group, so the chevron is set without animating.
    const bool first = m_id.isEmpty();
    m_id = group.id;
    const QString title = machineTitle(group);
    if (m_title->text() != title) {
        m_title->setText(title);
        setAccessibleName(title);
    }
    m_icon->setOs(machineOs(group));
    const MachineReach reach = machineReach(group, view);
    // Stale headers scale every colour's alpha by kStaleOpacity.
    const auto faded = [this](QColor c) {
        if (m_stale)
            c.setAlphaF(c.alphaF() * float(kStaleOpacity));
        return c;
    };
    // A stale header's dot uses faded text3 and the stale tip instead of the reach colour and tip.
    static_cast<ListDot*>(m_dot)->setColor(m_stale ? faded(pal.text3) : reachColor(reach, pal));
    m_dot->setToolTip(m_stale ? staleReachTip() : machineReachTip(reach));
    const MachineCounts n = machineCounts(group);
    static_cast<PillTag*>(m_blocked)->set(blockedPill(n.blocked), faded(pal.blocked));
    static_cast<PillTag*>(m_working)->set(workingPill(n.working), faded(pal.working));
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

bool MachineHeader::folded() const
{
    return m_listUI && m_listUI->isCollapsed(m_id);
}

void MachineHeader::syncChevron(bool animated)
{
    // 90° points the chevron down (open); 0° leaves it pointing right (folded).
    const qreal target = m_listUI && m_listUI->isCollapsed(m_id) ? 0 : 90;
    if (!animated) {
        m_angle = target;
        update();
        return;
    }
    // Nothing restarts if the chevron is already at the target or already heading there. A run
    // towards the other target restarts from the current angle, so a quick second toggle turns
    // back smoothly.
    if (target == m_angle || (m_anim.running() && m_anim.target() == target))
        return;
    m_anim.start(m_angle, target, kListFoldSeconds, Ease::outCubic(), [this](qreal v) {
        m_angle = v;
        update();
    });
}

void MachineHeader::resizeEvent(QResizeEvent*) { relayout(); }

void MachineHeader::relayout()
{
    const auto& st = barstyle::kMachineHeader;
    const int h = height();
    const int pad = int(st.padding), gap = int(st.spacing), icon = int(st.icon);
    auto vcenter = [h](QWidget* w) { return (h - w->height()) / 2; };
    // From the left: padding, chevron, gap, icon, gap, then title, dot and pills; the count is
    // pinned to the right padding.
    int x = pad + int(st.chevron) + gap;
    m_icon->setGeometry(x, (h - icon) / 2, icon, icon);
    x += icon + gap;
    m_count->adjustSize();
    const int countX = width() - pad - m_count->width();
    m_count->move(countX, vcenter(m_count));
    int pills = m_dot->width() + gap;
    for (auto* w : {m_blocked, m_working})
        if (!w->isHidden())
            pills += w->width() + gap;
    m_title->adjustSize();
    // The title keeps its natural width when there is room, is squeezed to the room before the
    // dot, pills and count, and is never narrower than minTitle. For example, with countX 272, gap
    // 6, pills 60 and x 50, it gets at most 156.
    const int titleW = std::max(int(st.minTitle), std::min(m_title->width(), countX - gap - pills - x));
    m_title->setGeometry(x, vcenter(m_title), titleW, m_title->height());
    x += titleW + gap;
    m_dot->move(x, vcenter(m_dot));
    x += m_dot->width() + gap;
    // Only visible pills are placed, in blocked-then-working order, matching the width reserved
    // above.
    for (auto* w : {m_blocked, m_working})
        if (!w->isHidden()) {
            w->move(x, vcenter(w));
            x += w->width() + gap;
        }
}

void MachineHeader::paintEvent(QPaintEvent*)
{
    const auto& st = barstyle::kMachineHeader;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A square of chevron size, vertically centred at the left padding.
    const QRectF box(st.padding, (height() - st.chevron) / 2.0, st.chevron, st.chevron);
    // The chevron rotates about its own centre, not the widget's origin.
    p.translate(box.center());
    p.rotate(m_angle);
    p.translate(-box.center());
    const qreal in = st.chevronInset;
    paintSymbol(p, box.adjusted(in, in, -in, -in), QStringLiteral("chevron.right"), st.chevronColour(currentPalette()));
}

// ---------------------------------------------------------------------------

ProjectHeader::ProjectHeader(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    const auto& st = barstyle::kProjectHeader;
    m_name = makeListLabel(this, st.name, st.nameColour(currentPalette()));
    m_plus = new RowIconButton(st.plus, QStringLiteral("plus"), QString(), this);
    // The plus stays invisible until the pointer enters the header.
    m_plus->setShown(0);
    connect(m_plus, &QAbstractButton::clicked, this, [this] {
        if (onNew)
            onNew();
    });
}

void ProjectHeader::setProject(const Project& project)
{
    // A project equal in id, name and agents is ignored.
    if (project.id == m_project.id && project.name == m_project.name && project.agents == m_project.agents)
        return;
    m_project = project;
    m_name->setText(project.name);
    const QString tip = m_stale ? staleActionTip(newAgentTip(project)) : newAgentTip(project);
    m_plus->setToolTip(tip);
    m_plus->setAccessibleName(tip);
    relayout();
}

void ProjectHeader::setStale(bool stale)
{
    if (stale == m_stale)
        return;
    m_stale = stale;
    const QString tip = stale ? staleActionTip(newAgentTip(m_project)) : newAgentTip(m_project);
    // While stale, the plus is disabled and its tip and accessible name carry the stale wording.
    m_plus->setEnabled(!stale);
    m_plus->setToolTip(tip);
    m_plus->setAccessibleName(tip);
}

void ProjectHeader::setHovered(bool on)
{
    if (on == m_hovered)
        return;
    m_hovered = on;
    // Only the hover state changes the plus's visibility.
    m_plus->setShown(on ? 1 : 0);
}

void ProjectHeader::enterEvent(QEnterEvent*) { setHovered(true); }
void ProjectHeader::leaveEvent(QEvent*) { setHovered(false); }
void ProjectHeader::resizeEvent(QResizeEvent*) { relayout(); }

void ProjectHeader::relayout()
{
    const auto& st = barstyle::kProjectHeader;
    const int leading = int(st.leading);
    const int plusX = width() - int(st.trailing) - m_plus->width();
    m_plus->move(plusX, (height() - m_plus->height()) / 2);
    const QFontMetrics fm(m_name->font());
    // Clamped at 0 so a very narrow header gives an empty name rather than a negative width.
    const int w = std::max(0, plusX - int(st.gap) - leading);
    // Elision always starts from the full name in m_project, so widening the header brings text
    // back.
    m_name->setText(fm.elidedText(m_project.name, Qt::ElideRight, w));
    m_name->setGeometry(leading, (height() - fm.height()) / 2, w, fm.height());
}

} // namespace halyard
