#include "AccessibleTree.h"

#include "app/AccessibleParts.h"
#include "app/Announcer.h"
#include "app/StatusItem.h"
#include "app/StatusMenu.h"
#include "style/ThemeStore.h"
#include "app/RenderCommand.h"
#include "app/RenderRegistry.h"
#include "model/AppModel.h"

#include <QMenu>
#include <QtTest>

#include <memory>

using namespace halyard;

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyShownControlHasAName_data();
    void everyShownControlHasAName();
    void statusMenuSaysStatusAndShortcuts();
    void newQuestionsAreAnnounced_data();
    void newQuestionsAreAnnounced();
    void announcementReachesAssistiveTechnology();
    void statusItemTooltipCarriesTheAnnouncement();

private:
    AppModel m_model;
};

void TestAccessibility::initTestCase()
{
    installAccessibleParts();
    QString error;
    const auto view = loadScenarioView(QStringLiteral(HALYARD_FIXTURES) + "/mesh_small.json", &error);
    QVERIFY2(view, qPrintable(error));
    m_model.applyLink(LinkState::Online);
    m_model.applyView(*view);
}

void TestAccessibility::everyShownControlHasAName_data()
{
    QTest::addColumn<QString>("view");
    for (const RenderView& v : renderViews())
        if (v.name != QLatin1String("marks")) // a picture sheet, not a view
            QTest::newRow(qPrintable(v.name)) << v.name;
}

// What a screen reader would meet as "button" or "image" with nothing to say.
void TestAccessibility::everyShownControlHasAName()
{
    QFETCH(QString, view);
    RenderContext ctx{&m_model};
    std::unique_ptr<QWidget> w(findRenderView(view)->make(ctx));
    QVERIFY(w);
    w->resize(w->sizeHint().expandedTo(QSize(200, 200)));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const QStringList missing = a11y::unnamed(w.get());
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join("\n")));
    if (qEnvironmentVariableIsSet("A11Y_DUMP"))
        for (const auto& n : a11y::tree(w.get()))
            qInfo().noquote() << QString(n.depth * 2, QChar(' ')) + n.role + " \"" + n.name + "\" " + n.states.join(",") + " [" + n.actions.join(",") + "] " + (n.iface->object() ? n.iface->object()->metaObject()->className() : "");
}

void TestAccessibility::statusMenuSaysStatusAndShortcuts()
{
    StatusMenuInput in;
    in.link = LinkState::Online;
    in.meshExists = true;
    Agent heron;
    heron.id = "a1";
    heron.name = "heron";
    heron.title = "Add CSV export to invoices";
    heron.status = "blocked";
    in.agents = {heron};
    QMenu menu;
    QList<QPair<MenuAction, QString>> chosen;
    fillMenu(&menu, statusMenuEntries(in, currentPalette()),
             [&](MenuAction a, const QString& arg) { chosen.append({a, arg}); });
    menu.popup({10, 10});
    QVERIFY(QTest::qWaitForWindowExposed(&menu));

    QHash<QString, QString> accelerators;
    for (const a11y::Node& n : a11y::tree(&menu))
        if (n.role == "menu item")
            accelerators.insert(n.name, n.iface->text(QAccessible::Accelerator));
    const QHash<QString, QString> expected{
        {"Open Inbox", "Ctrl+Alt+I"},
        {"Talk to your agents…", "Alt+Space"},
        {"heron, Add CSV export to invoices, needs you", ""},
        {"Take Halyard with you…", ""},
        {"Settings…", "Ctrl+,"},
        {"Quit Halyard", "Ctrl+Q"},
    };
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        QVERIFY2(accelerators.contains(it.key()), qPrintable(QStringList(accelerators.keys()).join(" | ")));
        QCOMPARE(accelerators.value(it.key()), it.value());
    }

    // Chosen through the accessibility interface, as a screen reader does.
    QAccessibleInterface* entry = a11y::find(&menu, "menu item", "heron, Add CSV export to invoices, needs you");
    QVERIFY(entry && entry->actionInterface());
    QCOMPARE(entry->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    entry->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(chosen, (QList<QPair<MenuAction, QString>>{{MenuAction::OpenAgent, "a1"}}));
    QVERIFY(!menu.isVisible());
}

void TestAccessibility::newQuestionsAreAnnounced_data()
{
    QTest::addColumn<QList<Item>>("items");
    QTest::addColumn<QString>("sentence");
    auto item = [](const QString& agent, const QString& kind, const QString& title) {
        Item i;
        i.id = agent + kind;
        i.agent = agent;
        i.kind = kind;
        i.title = title;
        return i;
    };
    QTest::newRow("one question") << QList<Item>{item("a1", "question", "Deploy to staging?")}
                                  << "heron needs you: Deploy to staging?";
    QTest::newRow("two agents") << QList<Item>{item("a1", "question", "Deploy?"), item("a2", "question", "Merge?"),
                                               item("a1", "question", "Also this?")}
                                << "2 agents need you: heron, otter";
    QTest::newRow("unknown agent") << QList<Item>{item("zz", "question", "Go?")} << "An agent needs you: Go?";
    QTest::newRow("only a finished piece of work") << QList<Item>{item("a1", "done", "Tests pass")} << "";
}

void TestAccessibility::newQuestionsAreAnnounced()
{
    QFETCH(QList<Item>, items);
    QFETCH(QString, sentence);
    const QHash<QString, QString> names{{"a1", "heron"}, {"a2", "otter"}};
    const auto said = needsYouAnnouncement(items, [&](const QString& id) { return names.value(id); });
    QCOMPARE(said.value_or(QString()), sentence);
    QCOMPARE(said.has_value(), !sentence.isEmpty());
}

void TestAccessibility::announcementReachesAssistiveTechnology()
{
    QWidget bar;
    bar.setAccessibleName("Halyard bar");
    bar.show();
    Announcer announcer;
    announcer.setTarget(&bar);
    QString tooltip;
    announcer.onAnnounce = [&](const QString& s) { tooltip = s; };

    // The change events themselves go out only on a real accessibility bus
    // (test_e2e_accessibility listens for them there).
    announcer.announce("heron needs you: Deploy?");
    QCOMPARE(QAccessible::queryAccessibleInterface(&bar)->text(QAccessible::Description),
             QString("heron needs you: Deploy?"));
    QCOMPARE(tooltip, QString("heron needs you: Deploy?"));
}

void TestAccessibility::statusItemTooltipCarriesTheAnnouncement()
{
    StatusItem item;
    item.update("blocked", 1);
    item.setAnnouncement("heron needs you: Deploy?");
    QCOMPARE(item.toolTip(), QString("Halyard · 1 question waiting\nheron needs you: Deploy?"));
    item.update("working", 0); // answered: old news is not repeated
    QCOMPARE(item.toolTip(), QString("Halyard · working"));
    item.update("offline", 2);
    QCOMPARE(item.toolTip(), QString("Halyard · the connector is not reachable"));
}

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
