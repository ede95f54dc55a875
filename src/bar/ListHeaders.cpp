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
    switch (r) {
    case MachineReach::Online: return pal.done;
    case MachineReach::OnlineNoTarn: return pal.blocked;
    case MachineReach::Offline: break;
    }
    QColor c = pal.text3;
    c.setAlphaF(0.7f);
    return c;
}

} // namespace

MachineHeader::MachineHeader(AgentsListUI* listUI, QWidget* parent) : QAbstractButton(parent), m_listUI(listUI)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    const Palette& pal = currentPalette();
    m_icon = new MachineIcon(QString(), this);
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_title = makeListLabel(this, 13, QFont::DemiBold, pal.text);
    m_dot = new ListDot(this);
    m_blocked = new PillTag(this);
    m_working = new PillTag(this);
    m_count = makeListLabel(this, 11, QFont::Medium, pal.text3);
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
    static_cast<ListDot*>(m_dot)->setColor(reachColor(reach, pal));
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
    m_anim.start(m_angle, target, kListFoldSeconds, Ease::outCubic(), [this](qreal v) {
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
    m_name = makeListLabel(this, 12.5, QFont::Medium, currentPalette().text);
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

} // namespace halyard
