#pragma once

// What assistive technology is told about a widget tree, read through Qt's
// own accessibility interfaces (the same ones the AT-SPI bridge serves), as
// rows a test can compare with a table.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace a11y {

inline QString roleName(QAccessible::Role role)
{
    static const QHash<int, QString> names{
        {QAccessible::Application, "application"}, {QAccessible::Window, "window"},
        {QAccessible::Dialog, "dialog"},           {QAccessible::Client, "client"},
        {QAccessible::Grouping, "grouping"},       {QAccessible::Pane, "pane"},
        {QAccessible::Button, "button"},           {QAccessible::CheckBox, "check box"},
        {QAccessible::RadioButton, "radio button"}, {QAccessible::ComboBox, "combo box"},
        {QAccessible::EditableText, "text"},       {QAccessible::StaticText, "label"},
        {QAccessible::Graphic, "image"},           {QAccessible::Link, "link"},
        {QAccessible::List, "list"},               {QAccessible::ListItem, "list item"},
        {QAccessible::Tree, "tree"},               {QAccessible::TreeItem, "tree item"},
        {QAccessible::PopupMenu, "menu"},          {QAccessible::MenuItem, "menu item"},
        {QAccessible::Separator, "separator"},     {QAccessible::PageTab, "page tab"},
        {QAccessible::PageTabList, "page tab list"}, {QAccessible::ScrollBar, "scroll bar"},
        {QAccessible::Slider, "slider"},           {QAccessible::SpinBox, "spin box"},
        {QAccessible::ProgressBar, "progress bar"}, {QAccessible::Notification, "notification"},
        {QAccessible::ToolBar, "tool bar"},        {QAccessible::Indicator, "indicator"},
        {QAccessible::Animation, "animation"},     {QAccessible::Section, "section"},
        {QAccessible::Paragraph, "paragraph"},     {QAccessible::Heading, "heading"},
        {QAccessible::Table, "table"},             {QAccessible::Cell, "cell"},
        {QAccessible::Row, "row"},                 {QAccessible::NoRole, "none"},
        {QAccessible::Terminal, "terminal"},       {QAccessible::Document, "document"},
        {QAccessible::LayeredPane, "layered pane"}, {QAccessible::Splitter, "splitter"},
        {QAccessible::PushButton, "button"},
    };
    return names.value(role, QString("role 0x%1").arg(int(role), 0, 16));
}

// The states a screen reader speaks or a test asks about, in a fixed order.
inline QStringList stateNames(const QAccessible::State& s)
{
    QStringList out;
    if (s.invisible)
        out << "invisible";
    if (s.disabled)
        out << "disabled";
    if (s.focusable)
        out << "focusable";
    if (s.focused)
        out << "focused";
    if (s.expandable)
        out << "expandable";
    if (s.expanded)
        out << "expanded";
    if (s.collapsed)
        out << "collapsed";
    if (s.checkable)
        out << "checkable";
    if (s.checked)
        out << "checked";
    if (s.selected)
        out << "selected";
    if (s.pressed)
        out << "pressed";
    return out;
}

struct Node {
    QAccessibleInterface* iface = nullptr;
    int depth = 0;
    QString role;
    QString name;
    QString description;
    QStringList states;
    QStringList actions;
};

inline Node describe(QAccessibleInterface* iface, int depth)
{
    Node n;
    n.iface = iface;
    n.depth = depth;
    n.role = roleName(iface->role());
    n.name = iface->text(QAccessible::Name);
    n.description = iface->text(QAccessible::Description);
    n.states = stateNames(iface->state());
    if (auto* a = iface->actionInterface())
        n.actions = a->actionNames();
    return n;
}

// Depth first, the root first. Subtrees under an invisible node are left out
// unless `withHidden`.
inline QList<Node> tree(QAccessibleInterface* root, bool withHidden = false)
{
    QList<Node> out;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* i, int depth) {
        if (!i || !i->isValid() || depth > 64)
            return;
        if (!withHidden && i->state().invisible)
            return;
        out << describe(i, depth);
        for (int c = 0; c < i->childCount(); ++c)
            walk(i->child(c), depth + 1);
    };
    walk(root, 0);
    return out;
}

inline QList<Node> tree(QObject* root, bool withHidden = false)
{
    return tree(QAccessible::queryAccessibleInterface(root), withHidden);
}

// The roles a user acts on or reads as a picture: each needs a name.
inline bool needsName(const QString& role)
{
    static const QStringList roles{"button",   "check box", "radio button", "combo box", "text",
                                   "image",    "link",      "list item",    "tree item", "menu item",
                                   "page tab", "slider",    "spin box"};
    return roles.contains(role);
}

// A widget of its own that paints and holds nothing is a picture; pictures
// that only decorate are left out of the tree, the others are named images.
inline bool isPicture(const Node& n)
{
    QObject* o = n.iface->object();
    return n.role == "client" && n.name.isEmpty() && n.iface->childCount() == 0 && o
           && qstrcmp(o->metaObject()->className(), "QWidget") != 0;
}

// "role \"name\"" rows of the shown nodes that need a name and have none,
// each with the path of roles that leads to it.
inline QStringList unnamed(QObject* root)
{
    QStringList out;
    QStringList path;
    for (const Node& n : tree(root)) {
        path.resize(n.depth);
        path << n.role;
        if (isPicture(n) || (needsName(n.role) && n.name.trimmed().isEmpty())) {
            QString where = path.join(" > ");
            if (auto* o = n.iface->object())
                where += QString(" (%1)").arg(QString::fromLatin1(o->metaObject()->className()));
            out << where;
        }
    }
    return out;
}

inline QAccessibleInterface* find(QAccessibleInterface* root, const QString& role, const QString& name)
{
    for (const Node& n : tree(root, true))
        if (n.role == role && n.name == name)
            return n.iface;
    return nullptr;
}

inline QAccessibleInterface* find(QObject* root, const QString& role, const QString& name)
{
    return find(QAccessible::queryAccessibleInterface(root), role, name);
}

} // namespace a11y
