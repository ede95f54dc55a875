/*
 * Presents the agents list to Qt accessibility as a tree built from screen order, not widget
 * nesting. Machine headers, project headers and agent rows are flat children of one content
 * widget. entries() lists the visible ones sorted by y. childrenOf() and ownerOf() derive the
 * hierarchy from each entry's level. EntryAccessible routes all tree navigation through those
 * helpers. Each subclass adds the name, description, state and actions for its level.
 * listFactory() maps each widget type to its interface.
 */
#include "ListAccessible.h"

#include "bar/AgentGroups.h"
#include "bar/AgentRow.h"
#include "bar/AgentsList.h"
#include "bar/ListHeaders.h"
#include "base/Clock.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <algorithm>

namespace halyard {

// Joins name, title (only when it differs from the name), the status up to its first " · " with a
// lowercase initial, and then "project on machine". When only one of project and machine is known,
// that one is used alone. For example, a status of "Busy · 2m" contributes "busy".
QString agentSpokenName(const Agent& agent, const QString& project, const QString& machine, qint64 nowMs)
{
    QStringList parts{agent.name};
    if (!agent.title.isEmpty() && agent.title != agent.name)
        parts << agent.title;
    QString status = statusLine(agent, nowMs).section(QStringLiteral(" · "), 0, 0);
    if (!status.isEmpty()) {
        // Indexing is only reached when status is non-empty.
        status[0] = status[0].toLower();
        parts << status;
    }
    if (!project.isEmpty() && !machine.isEmpty())
        parts << project + QStringLiteral(" on ") + machine;
    else if (!project.isEmpty() || !machine.isEmpty())
        parts << project + machine;
    return parts.join(QStringLiteral(", "));
}

namespace {

// Declaration order is the hierarchy: a smaller value is a higher level, and childrenOf and
// ownerOf compare levels with < and <=.
enum class Level { Machine, Project, Agent };

std::optional<Level> levelOf(const QWidget* w)
{
    if (qobject_cast<const MachineHeader*>(w))
        return Level::Machine;
    if (qobject_cast<const ProjectHeader*>(w))
        return Level::Project;
    if (qobject_cast<const AgentRow*>(w))
        return Level::Agent;
    return std::nullopt;
}

// The entries of the list shown now, top to bottom.
QList<QWidget*> entries(const QWidget* content)
{
    QList<QWidget*> out;
    if (!content)
        return out;
    // Only direct children of content are considered, and hidden ones are skipped, so entries
    // hidden by folding leave the tree.
    for (QObject* o : content->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !w->isHidden() && levelOf(w))
            out << w;
    }
    // Sorting by y gives the visual order; the stable sort keeps child order for equal y.
    std::stable_sort(out.begin(), out.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return out;
}

// The entries one level below `owner` (the content itself for machines).
QList<QWidget*> childrenOf(const QWidget* owner, const QWidget* content)
{
    const QList<QWidget*> all = entries(content);
    // When the owner is the content itself, own is empty: machines are wanted, and collection
    // starts from the top.
    const std::optional<Level> own = owner == content ? std::nullopt : levelOf(owner);
    const Level want = !own ? Level::Machine : *own == Level::Machine ? Level::Project : Level::Agent;
    // Agent rows are leaves.
    if (own == Level::Agent)
        return {};
    QList<QWidget*> out;
    bool inside = !own;
    for (QWidget* w : all) {
        // Dereferencing is safe because entries() kept only widgets with a level.
        const Level l = *levelOf(w);
        if (w == owner) {
            inside = true;
            continue;
        }
        // Collection ends at the first entry after the owner whose level is the owner's or higher.
        // For example, in [Machine A, Project P, Agent x, Machine B], A's children are [P]; B
        // stops the loop.
        if (own && l <= *own && inside)
            break; // the next sibling of the owner, or an ancestor's
        if (inside && l == want)
            out << w;
    }
    return out;
}

// The entry one level up: the nearest entry above of a higher level.
QWidget* ownerOf(const QWidget* w)
{
    const QWidget* content = w->parentWidget();
    const Level own = *levelOf(w);
    // A machine's owner is the content widget.
    if (own == Level::Machine)
        return w->parentWidget();
    QWidget* found = nullptr;
    for (QWidget* e : entries(content)) {
        if (e == w)
            break;
        // The last higher-level entry seen before w wins, which is the nearest one above it.
        if (*levelOf(e) < own)
            found = e;
    }
    // With nothing above, the entry hangs off the content widget.
    return found ? found : w->parentWidget();
}

// Shared by the tree and its items: children are entries, not child widgets.
class EntryAccessible : public QAccessibleWidget {
public:
    EntryAccessible(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

    QWidget* content() const
    {
        // The tree is the content widget itself; every item sits directly inside it.
        return qobject_cast<AgentsContent*>(widget()) ? widget() : widget()->parentWidget();
    }
    QList<QWidget*> entryChildren() const { return childrenOf(widget(), content()); }

    // The list is rebuilt on each call, so counts follow folding and reordering without
    // invalidation.
    int childCount() const override { return int(entryChildren().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> kids = entryChildren();
        // Out-of-range indexes give nullptr.
        return index >= 0 && index < kids.size() ? QAccessible::queryAccessibleInterface(kids[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Gives −1 for a null child or one that is not an entry child of this node.
        return child ? int(entryChildren().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }
    QAccessibleInterface* parent() const override
    {
        // The tree uses its real widget parent; items report the entry that owns them.
        if (widget() == content())
            return QAccessibleWidget::parent();
        return QAccessible::queryAccessibleInterface(ownerOf(widget()));
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Qt passes screen coordinates here, so each child's rect is mapped to global.
        for (QWidget* w : entryChildren())
            if (QRect(w->mapToGlobal(QPoint()), w->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(w);
        return nullptr;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (widget() != content())
            s.focusable = true; // the keyboard mode stops here
        return s;
    }
    // No key bindings are offered for any action.
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    QString localizedActionName(const QString& name) const override
    {
        // Only press and toggle go through Qt's translation; other names, such as button tips, are
        // already readable text and come back as they are.
        return name == pressAction() || name == toggleAction() ? QAccessibleWidget::localizedActionName(name) : name;
    }
    QString localizedActionDescription(const QString& name) const override { return localizedActionName(name); }
};

class ListTreeAccessible final : public EntryAccessible {
public:
    explicit ListTreeAccessible(QWidget* w) : EntryAccessible(w, QAccessible::Tree) {}
    QString text(QAccessible::Text t) const override
    {
        // An unnamed content widget is announced as "Agents".
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return QStringLiteral("Agents");
        return EntryAccessible::text(t);
    }
};

class MachineAccessible final : public EntryAccessible {
public:
    explicit MachineAccessible(MachineHeader* w) : EntryAccessible(w, QAccessible::TreeItem) {}
    MachineHeader* header() const { return static_cast<MachineHeader*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return header()->title();
        if (t == QAccessible::Description) {
            // The reach tip comes first, then each visible pill's text.
            QStringList parts = header()->pillTexts();
            if (!header()->reachTip().isEmpty())
                parts.prepend(header()->reachTip());
            return parts.join(QStringLiteral(", "));
        }
        return EntryAccessible::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = EntryAccessible::state();
        s.expandable = true;
        s.expanded = !header()->folded();
        s.collapsed = header()->folded();
        return s;
    }
    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& name) override
    {
        // Press also folds. click() emits clicked, which MachineHeader turns into a toggle on the
        // list UI.
        if (name == toggleAction() || name == pressAction())
            header()->click();
    }
};

class ProjectAccessible final : public EntryAccessible {
public:
    explicit ProjectAccessible(ProjectHeader* w) : EntryAccessible(w, QAccessible::TreeItem) {}
    ProjectHeader* header() const { return static_cast<ProjectHeader*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return header()->project().name;
        if (t == QAccessible::Description)
            return header()->project().cwd;
        return EntryAccessible::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = EntryAccessible::state();
        // Projects do not fold; one reads as expanded exactly while it has visible agents under
        // it.
        s.expanded = childCount() > 0;
        return s;
    }
    QStringList actionNames() const override
    {
        // The single action is named by the plus button's accessible name, which ProjectHeader
        // sets to the new-agent tip.
        return header()->newButton() ? QStringList{header()->newButton()->accessibleName()} : QStringList{};
    }
    void doAction(const QString& name) override
    {
        if (header()->newButton() && name == header()->newButton()->accessibleName())
            header()->newButton()->click();
    }
};

class AgentAccessible final : public EntryAccessible {
public:
    explicit AgentAccessible(AgentRow* w) : EntryAccessible(w, QAccessible::TreeItem) {}
    AgentRow* row() const { return static_cast<AgentRow*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        const qint64 now = Clock::shared().wallMs();
        if (t == QAccessible::Name) {
            // If the nearest higher entry is a machine, the ProjectHeader cast fails, and ownerOf
            // on that machine gives the content widget, so both project and machine come out
            // empty.
            QWidget* project = ownerOf(row());
            QWidget* machine = project ? ownerOf(project) : nullptr;
            auto* ph = qobject_cast<ProjectHeader*>(project);
            auto* mh = qobject_cast<MachineHeader*>(machine);
            return agentSpokenName(row()->agent(), ph ? ph->project().name : QString(),
                                   mh ? mh->title() : QString(), now);
        }
        if (t == QAccessible::Description)
            return rowTip(row()->agent(), now);
        return EntryAccessible::text(t);
    }
    QStringList actionNames() const override
    {
        QStringList out{pressAction()};
        // Each action beyond press is named by its button's tip, as the name's row shows it.
        for (RowButton b : rowButtons(row()->agent(), true))
            out << rowButtonTip(b, row()->agent());
        return out;
    }
    void doAction(const QString& name) override
    {
        if (name == pressAction()) {
            row()->open();
            return;
        }
        for (RowButton b : rowButtons(row()->agent(), true)) {
            // The first button whose tip matches runs; a name matching nothing does nothing.
            if (name != rowButtonTip(b, row()->agent()))
                continue;
            switch (b) {
            case RowButton::TalkTo: row()->talk(); break;
            case RowButton::OpenInApp: row()->openInApp(); break;
            case RowButton::Stop: row()->stop(); break;
            case RowButton::Close: row()->closeAgent(); break;
            }
            return;
        }
    }
};

QAccessibleInterface* listFactory(const QString&, QObject* object)
{
    if (auto* w = qobject_cast<AgentsContent*>(object))
        return new ListTreeAccessible(w);
    if (auto* w = qobject_cast<MachineHeader*>(object))
        return new MachineAccessible(w);
    if (auto* w = qobject_cast<ProjectHeader*>(object))
        return new ProjectAccessible(w);
    if (auto* w = qobject_cast<AgentRow*>(object))
        return new AgentAccessible(w);
    // Other objects get nullptr, so Qt tries its other factories.
    return nullptr;
}

} // namespace

void installListAccessible()
{
    QAccessible::installFactory(listFactory); // a second install of the same factory is ignored
}

} // namespace halyard
