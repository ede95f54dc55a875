/*
 * Checks the app's accessibility with Qt Test. It covers named controls in every render view, the
 * status menu's accelerators and press action, and announcements reaching the accessible
 * description and the tooltip. It also covers agents' spoken names and the agents list, which must
 * read as a tree that folds and moves by keys. initTestCase loads mesh_small.json into one shared
 * model and points preferences at a temporary folder. controller() builds a single BarController
 * over that model on first use, so later tests share its state.
 */
#include "AccessibleTree.h"

#include "app/AccessibleParts.h"
#include "app/Announcer.h"
#include "app/StatusItem.h"
#include "bar/AgentsList.h"
#include "bar/BarController.h"
#include "bar/ListAccessible.h"
#include "bar/ListKeys.h"
#include "app/StatusMenu.h"
#include "style/ThemeStore.h"
#include "app/RenderCommand.h"
#include "app/RenderRegistry.h"
#include "model/AppModel.h"

#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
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
    void agentSpokenNames_data();
    void agentSpokenNames();
    void agentsListReadsAsATreeAndFolds();
    void listKeysMoveActAndLeave();
    void listKeyActions_data();
    void listKeyActions();

private:
    BarController& controller();

    // Members are destroyed in reverse order, so m_ctl, which holds the model's address, goes
    // before m_model, and the temporary folder outlives both.
    QTemporaryDir m_dir;
    AppModel m_model;
    std::unique_ptr<BarController> m_ctl;
};

void TestAccessibility::initTestCase()
{
    // Folding a machine is remembered in the preferences: keep them here.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // Preferences written by the app or the bar land in the temporary folder and vanish with it.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
    // Installed before any widget is built, so the trees read below come from these interfaces.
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
    // Names come from renderViews, so findRenderView is taken to succeed. make itself may return
    // null, which the check below catches.
    std::unique_ptr<QWidget> w(findRenderView(view)->make(ctx));
    QVERIFY(w);
    // At least 200 by 200, so a view whose size hint is tiny still gets exposed.
    w->resize(w->sizeHint().expandedTo(QSize(200, 200)));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const QStringList missing = a11y::unnamed(w.get());
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join("\n")));
    // Setting A11Y_DUMP prints the whole tree, indented two spaces per depth, with role, name,
    // states, actions and class.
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
    // The callback records each choice as an action and its argument, and the press below is
    // checked against this list.
    fillMenu(&menu, statusMenuEntries(in, currentPalette()),
             [&](MenuAction a, const QString& arg) { chosen.append({a, arg}); });
    // Shown so qWaitForWindowExposed can succeed before the tree is read.
    menu.popup({10, 10});
    QVERIFY(QTest::qWaitForWindowExposed(&menu));

    QHash<QString, QString> accelerators;
    for (const a11y::Node& n : a11y::tree(&menu))
        if (n.role == "menu item")
            accelerators.insert(n.name, n.iface->text(QAccessible::Accelerator));
    // heron's entry joins its name, its title and, for the blocked status, "needs you". An empty
    // value means the item must exist with no accelerator.
    const QHash<QString, QString> expected{
        {"Open Inbox", "Ctrl+Alt+I"},
        {"Talk to your agents…", "Alt+Space"},
        {"heron, Add CSV export to invoices, needs you", ""},
        {"Take Halyard with you…", ""},
        {"Settings…", "Ctrl+,"},
        {"Quit Halyard", "Ctrl+Q"},
    };
    // Only these entries are checked, and the menu may hold others. A missing entry fails with
    // every name that was found.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        QVERIFY2(accelerators.contains(it.key()), qPrintable(QStringList(accelerators.keys()).join(" | ")));
        QCOMPARE(accelerators.value(it.key()), it.value());
    }

    // Chosen through the accessibility interface, as a screen reader does.
    QAccessibleInterface* entry = a11y::find(&menu, "menu item", "heron, Add CSV export to invoices, needs you");
    QVERIFY(entry && entry->actionInterface());
    QCOMPARE(entry->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    entry->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Pressing heron's entry asks to open agent a1 and closes the menu.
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
    // Agent ids become names through the lookup in newQuestionsAreAnnounced: a1 is heron and a2 is
    // otter.
    QTest::newRow("one question") << QList<Item>{item("a1", "question", "Deploy to staging?")}
                                  << "heron needs you: Deploy to staging?";
    // a1 asks twice but counts once, so three questions from two agents give the count 2 and both
    // names.
    QTest::newRow("two agents") << QList<Item>{item("a1", "question", "Deploy?"), item("a2", "question", "Merge?"),
                                               item("a1", "question", "Also this?")}
                                << "2 agents need you: heron, otter";
    // The lookup returns an empty name for zz, so the sentence falls back to "An agent".
    QTest::newRow("unknown agent") << QList<Item>{item("zz", "question", "Go?")} << "An agent needs you: Go?";
    // A done item on its own makes no announcement at all, not an empty one.
    QTest::newRow("only a finished piece of work") << QList<Item>{item("a1", "done", "Tests pass")} << "";
}

void TestAccessibility::newQuestionsAreAnnounced()
{
    QFETCH(QList<Item>, items);
    QFETCH(QString, sentence);
    const QHash<QString, QString> names{{"a1", "heron"}, {"a2", "otter"}};
    const auto said = needsYouAnnouncement(items, [&](const QString& id) { return names.value(id); });
    QCOMPARE(said.value_or(QString()), sentence);
    // Together these two checks tell no announcement apart from an empty sentence.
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
    // The announcement becomes the target's accessible description and is passed to onAnnounce at
    // once.
    QCOMPARE(QAccessible::queryAccessibleInterface(&bar)->text(QAccessible::Description),
             QString("heron needs you: Deploy?"));
    QCOMPARE(tooltip, QString("heron needs you: Deploy?"));
}

void TestAccessibility::statusItemTooltipCarriesTheAnnouncement()
{
    StatusItem item;
    item.update("blocked", 1);
    item.setAnnouncement("heron needs you: Deploy?");
    QCOMPARE(item.toolTip(), QString("Halyard · 1 waiting for you\nheron needs you: Deploy?"));
    item.update("working", 0); // answered: old news is not repeated
    QCOMPARE(item.toolTip(), QString("Halyard · working"));
    // Offline replaces the count with the connector sentence, even with two waiting.
    item.update("offline", 2);
    QCOMPARE(item.toolTip(), QString("Halyard · the connector is not reachable"));
}

BarController& TestAccessibility::controller()
{
    if (!m_ctl) {
        BarEnvironment env;
        env.settings = std::make_shared<QSettings>(m_dir.filePath("bar.ini"), QSettings::IniFormat);
        // The pointer is kept far outside the 1920 by 1080 frame, which serves as both the visible
        // and the screen area.
        env.pointer = [] { return QPoint(-1000, -1000); };
        env.visibleFrame = [] { return std::optional<QRectF>(QRectF(0, 0, 1920, 1080)); };
        env.screenFrame = env.visibleFrame;
        // Built once and kept, so later tests see the same controller and its settings; it keeps
        // the model's address.
        m_ctl = std::make_unique<BarController>(&m_model, env);
    }
    return *m_ctl;
}

void TestAccessibility::agentSpokenNames_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("spoken");
    QTest::newRow("needs you") << "blocked" << "Add CSV export to invoices" << "billing-api" << "vm"
                               << "heron, Add CSV export to invoices, waiting on you, billing-api on vm";
    QTest::newRow("working") << "working" << "Add CSV export" << "billing-api" << "vm"
                             << "heron, Add CSV export, working, billing-api on vm";
    QTest::newRow("title is the name") << "working" << "heron" << "billing-api" << "vm"
                                       << "heron, working, billing-api on vm";
    // With no machine the " on machine" part is dropped, and idle adds its age: since is one
    // minute before now, shown as 1m.
    QTest::newRow("no machine") << "idle" << "Tidy" << "site" << "" << "heron, Tidy, idle 1m, site";
}

void TestAccessibility::agentSpokenNames()
{
    QFETCH(QString, status);
    QFETCH(QString, title);
    QFETCH(QString, project);
    QFETCH(QString, machine);
    QFETCH(QString, spoken);
    Agent a;
    a.id = "a1";
    a.name = "heron";
    a.title = title;
    a.status = status;
    // A fixed now keeps the spoken age stable, since since is 60,000 ms earlier, exactly one
    // minute.
    const qint64 now = 1'780'000'000'000;
    a.since = now - 60'000;
    QCOMPARE(agentSpokenName(a, project, machine, now), spoken);
}

// The list is a tree whatever the pointer does: machines hold projects,
// projects hold agents; a machine says whether it is folded and folds on its
// action; a row offers every action its buttons offer on hover.
void TestAccessibility::agentsListReadsAsATreeAndFolds()
{
    AgentsList list(m_model, &controller(), controller().listUI());
    list.setFixedSize(320, 500);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    QStringList rows;
    int base = -1;
    for (const a11y::Node& n : a11y::tree(&list)) {
        // Rows start at the tree node. Anything before it, and any node that is neither tree nor
        // tree item, is skipped, and depths are counted from the tree.
        if (n.role == "tree")
            base = n.depth;
        if (base < 0 || (n.role != "tree" && n.role != "tree item"))
            continue;
        // Ages move on: an agent's name is kept up to its status, without the age.
        const QString name = n.name.contains(" on ")
            ? n.name.section(", ", 0, 2).remove(QRegularExpression(" \\d+[smhd]( ago)?$"))
            : n.name;
        rows << QString("%1 %2 \"%3\" [%4] {%5}")
                    .arg(n.depth - base)
                    .arg(n.role, name, n.states.join(","), n.actions.join(","));
    }
    // Two machines: desk with three projects and build box with one, each project holding one
    // agent.
    const QStringList want{
        "0 tree \"Agents\" [] {}",
        "1 tree item \"desk\" [focusable,expandable,expanded] {Toggle}",
        "2 tree item \"api\" [focusable,expanded] {Start a new agent in api}",
        "3 tree item \"api, Fix flaky login test, waiting on you\" [focusable] {Press,Talk to api,Close api's tmux pane}",
        "2 tree item \"shop-web\" [focusable,expanded] {Start a new agent in shop-web}",
        "3 tree item \"pricing, Fix stale prices after a plan change, working\" [focusable] "
        "{Press,Talk to pricing,Stop pricing,Close pricing's tmux pane}",
        "2 tree item \"web\" [focusable,expanded] {Start a new agent in web}",
        "3 tree item \"web, Dark mode, working\" [focusable] {Press,Talk to web,Stop web,Close web's tmux pane}",
        "1 tree item \"build box\" [focusable,expandable,expanded] {Toggle}",
        "2 tree item \"ci\" [focusable,expanded] {Start a new agent in ci}",
        "3 tree item \"ci, Speed up the build, done\" [focusable] {Press,Talk to ci,Open in the Codex app}",
    };
    // Sizes are compared first, so a mismatch prints the whole list that was read.
    QVERIFY2(rows.size() == want.size(), qPrintable(rows.join("\n")));
    for (int i = 0; i < want.size(); ++i)
        QCOMPARE(rows[i], want[i]);

    // Folded through the accessibility interface: the state says so and its
    // projects leave the tree.
    QAccessibleInterface* desk = a11y::find(&list, "tree item", "desk");
    QVERIFY(desk && desk->actionInterface());
    // Toggled through the action interface as a screen reader would do. The QTRY checks wait for
    // the list to rebuild.
    desk->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QTRY_VERIFY(desk->state().collapsed && !desk->state().expanded);
    QTRY_COMPARE(desk->childCount(), 0);
    desk->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QTRY_VERIFY(desk->state().expanded);
    // Unfolded, desk holds its three projects again.
    QTRY_COMPARE(desk->childCount(), 3);
}

void TestAccessibility::listKeysMoveActAndLeave()
{
    QList<QString> talkedTo;
    // Hooked before the list is built, because the T key below must reach it.
    controller().onTalkTo = [&](const Agent& a) { talkedTo << a.name; };
    AgentsList list(m_model, &controller(), controller().listUI());
    list.setFixedSize(320, 500);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.activateWindow();
    // Key clicks need an active window for the stop to take focus.
    QVERIFY(QTest::qWaitForWindowActive(&list));
    QList<bool> left;
    // The callback gets the restore flag each time the keys leave the list. Escape is expected to
    // give true exactly once.
    ListKeys keys(&list, [&](bool restore) { left << restore; });
    keys.focusFirst();
    QTRY_VERIFY(keys.current());

    auto name = [&] { return QAccessible::queryAccessibleInterface(keys.current())->text(QAccessible::Name); };
    QCOMPARE(name(), QString("desk"));
    // The stop has the widget focus, which assistive technology follows.
    QVERIFY(keys.current()->hasFocus());
    QVERIFY(QAccessible::queryAccessibleInterface(keys.current())->state().focused);
    // Down steps one row, from the desk machine to the api project.
    QTest::keyClick(keys.current(), Qt::Key_Down);
    QCOMPARE(name(), QString("api"));
    // J also moves down one row, here onto api's agent row.
    QTest::keyClick(keys.current(), Qt::Key_J);
    QVERIFY2(name().startsWith("api, Fix flaky login test"), qPrintable(name()));
    QTest::keyClick(keys.current(), Qt::Key_End);
    QVERIFY2(name().startsWith("ci, "), qPrintable(name()));
    QTest::keyClick(keys.current(), Qt::Key_Down); // stays at the end
    QVERIFY2(name().startsWith("ci, "), qPrintable(name()));
    // T on ci's row asks the controller to talk to that agent.
    QTest::keyClick(keys.current(), Qt::Key_T);
    QTRY_COMPARE(talkedTo, QList<QString>{"ci"});
    QTest::keyClick(keys.current(), Qt::Key_Home);
    QCOMPARE(name(), QString("desk"));
    QTest::keyClick(keys.current(), Qt::Key_Escape);
    QTRY_COMPARE(left, QList<bool>{true});
}

void TestAccessibility::listKeyActions_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("action");
    QTest::newRow("Enter") << int(Qt::Key_Return) << 0 << QAccessibleActionInterface::pressAction();
    QTest::newRow("Space") << int(Qt::Key_Space) << 0 << QAccessibleActionInterface::pressAction();
    QTest::newRow("T") << int(Qt::Key_T) << 0 << "Talk to";
    QTest::newRow("O") << int(Qt::Key_O) << 0 << "Open in";
    QTest::newRow("S") << int(Qt::Key_S) << 0 << "Stop";
    QTest::newRow("X") << int(Qt::Key_X) << 0 << "Close";
    QTest::newRow("Shift+S") << int(Qt::Key_S) << int(Qt::ShiftModifier) << "Stop";
    // Shift keeps S meaning Stop, while Control makes it no list key. An empty action means the
    // key does not belong to the list.
    QTest::newRow("Ctrl+S is not for the list") << int(Qt::Key_S) << int(Qt::ControlModifier) << "";
    QTest::newRow("other letters") << int(Qt::Key_Q) << 0 << "";
}

void TestAccessibility::listKeyActions()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, action);
    QCOMPARE(listKeyAction(key, Qt::KeyboardModifiers(modifiers)), action);
}

// QTEST_MAIN builds the application object the widget tests need, then runs every test slot above.
QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
