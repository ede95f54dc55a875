#include "AccessibleParts.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTextDocumentFragment>

#include <cstring>

namespace halyard {

namespace {

const char* const kSpokenName = "halyardSpokenName";

// Marks, rings, tiles and spinners: an image when someone named it, else a
// decoration that assistive technology passes over.
class PictureAccessible : public QAccessibleWidget {
public:
    explicit PictureAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Graphic) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (widget()->accessibleName().isEmpty())
            s.invisible = true;
        return s;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
};

// A widget that paints its own line of text.
class TextAccessible : public QAccessibleWidget {
public:
    explicit TextAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
};

// A painted text that acts on a click, through its clicked() signal.
class PressableAccessible : public QAccessibleWidget {
public:
    explicit PressableAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button)
    {
        addControllingSignal(QStringLiteral("clicked()"));
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action == pressAction())
            QMetaObject::invokeMethod(widget(), "clicked");
    }
};

// An Inbox card: one entry of the Inbox's list, holding its own controls.
class CardAccessible : public QAccessibleWidget {
public:
    explicit CardAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::ListItem) {}
};

// A control drawn around a named control of its own (the bar's "…" ring
// around its menu button): a group, so the inner button is said once.
class GroupAccessible : public QAccessibleWidget {
public:
    explicit GroupAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Grouping) {}
};

// A menu entry whose spoken name differs from its label (the status the
// label shows only as a coloured dot). Otherwise what Qt's own menu entry says.
class SpokenMenuEntry : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SpokenMenuEntry(QAction* action, QMenu* menu) : m_action(action), m_menu(menu) {}

    bool isValid() const override { return m_action && m_menu; }
    QObject* object() const override { return m_action; }
    QWindow* window() const override { return m_menu ? m_menu->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_menu); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text t) const override
    {
        if (!m_action)
            return {};
        switch (t) {
        case QAccessible::Name:
            return spokenName(m_action);
        case QAccessible::Description: {
            // A tooltip kept from being read as markup is rich text itself.
            const QString tip = m_action->toolTip();
            if (tip == m_action->text())
                return {};
            return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
        }
        case QAccessible::Accelerator:
            return m_action->shortcut().toString();
        default:
            return {};
        }
    }

    QRect rect() const override
    {
        if (!m_menu || !m_action)
            return {};
        const QRect r = m_menu->actionGeometry(m_action);
        return QRect(m_menu->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!m_menu || !m_action)
            return s;
        s.invisible = !m_menu->isVisible() || !m_action->isVisible();
        s.focusable = true;
        s.focused = m_menu->activeAction() == m_action;
        s.disabled = !m_action->isEnabled();
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (m_action && m_action->isEnabled() && name == pressAction()) {
            if (m_menu)
                m_menu->hide();
            m_action->trigger();
        }
    }
    QStringList keyBindingsForAction(const QString&) const override
    {
        return m_action && !m_action->shortcut().isEmpty() ? QStringList{m_action->shortcut().toString()}
                                                           : QStringList{};
    }

private:
    QPointer<QAction> m_action;
    QPointer<QMenu> m_menu;
};

bool isOneOf(const QString& name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (name == QLatin1String(n))
            return true;
    return false;
}

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (className == QLatin1String("QAction")) {
        auto* action = static_cast<QAction*>(object);
        if (spokenName(action).isEmpty())
            return nullptr;
        for (QObject* o : action->associatedObjects())
            if (auto* menu = qobject_cast<QMenu*>(o))
                return new SpokenMenuEntry(action, menu);
        return nullptr;
    }
    auto* w = qobject_cast<QWidget*>(object);
    if (!w)
        return nullptr;
    if (isOneOf(className, {"halyard::StatusDot", "halyard::KindTile", "halyard::MachineIcon", "halyard::CleatMark",
                            "halyard::LogoMark", "halyard::StatusGlyph", "halyard::CleatSpinner",
                            "halyard::SymbolMark", "halyard::Thumbnail", "halyard::CountBadge",
                            "halyard::LinkDotView", "halyard::UsageBar"}))
        return new PictureAccessible(w);
    if (isOneOf(className, {"halyard::SymbolLine", "halyard::HudView"}))
        return new TextAccessible(w);
    if (className == QLatin1String("halyard::TextButton"))
        return new PressableAccessible(w);
    if (className == QLatin1String("halyard::ItemCard"))
        return new CardAccessible(w);
    if (className == QLatin1String("halyard::MoreButton"))
        return new GroupAccessible(w);
    // A label that only shows a picture decorates the text beside it.
    if (className == QLatin1String("QLabel")) {
        auto* label = static_cast<QLabel*>(w);
        if (label->text().isEmpty() && !label->pixmap().isNull() && label->accessibleName().isEmpty())
            return new PictureAccessible(w);
    }
    return nullptr;
}

} // namespace

void installAccessibleParts()
{
    QAccessible::installFactory(factory); // a second install of the same factory is ignored
}

void setSpokenName(QAction* action, const QString& name)
{
    action->setProperty(kSpokenName, name);
}

QString spokenName(const QAction* action)
{
    return action->property(kSpokenName).toString();
}

} // namespace halyard
