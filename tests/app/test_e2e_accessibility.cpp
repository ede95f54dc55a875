// Halyard as a screen reader and a keyboard user meet it: the real halyard
// and cleat under Xvfb, with a private session bus and accessibility bus,
// read through AT-SPI (atspi_probe.py, with pyatspi) and driven with keys
// only: the pointer never moves.

#include "E2eFixture.h"
#include "PrivateBus.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard::test;

// Slots run in declaration order and each one leaves state for the next: keyOpensListAsATree
// leaves the list open with the keyboard on workstation for arrowsAndEnterOpenAnAgent, and heron
// must still be working when the tree is compared, before
// rowActionThroughTheBusReachesTheConnector stops it.
class TestE2eAccessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void barControlsAreNamed();
    void keyOpensListAsATree();
    void arrowsAndEnterOpenAnAgent();
    void escapeGivesTheKeyboardBack();
    void rowActionThroughTheBusReachesTheConnector();
    void inboxAndTalkOpenWithTheKeyboardInTheirFirstControl();
    void cleanupTestCase();

private:
    // Rows of the probe: depth, role, name, states, actions.
    QList<QStringList> tree(const QString& window);
    // Runs the AT-SPI probe script with the fixture's environment, so it reaches the same private
    // session bus and accessibility bus as halyard. It returns stdout split into non-empty lines,
    // and the exit code only if the caller asks for it.
    QStringList probe(const QStringList& args, int* status = nullptr);
    QString focusedName(const QString& window);
    bool visible(const QString& title) { return m_e2e.visible(title); }
    void keys(const QStringList& names) { m_e2e.xdo(QStringList{"key", "--delay", "80"} + names); }
    QString focusedWindow() { return m_e2e.xdo({"getwindowfocus"}); }
    QString traces() { return m_e2e.traces(); }

    E2eFixture m_e2e;
    QString m_otherId;
};

QStringList TestE2eAccessibility::probe(const QStringList& args, int* status)
{
    QProcess p;
    p.setProcessEnvironment(m_e2e.env());
    p.start("/usr/bin/python3", QStringList{QStringLiteral(HALYARD_ATSPI_PROBE)} + args);
    // A probe that hangs on the bus is cut short and read as empty.
    p.waitForFinished(30000);
    if (status)
        *status = p.exitCode();
    // SkipEmptyParts drops the empty piece after the final newline, so a probe that prints nothing
    // gives an empty list.
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Each probe line becomes one row split on tabs. A row can be shorter than five columns, so
// callers index past column 2 only after a size check or through value().
QList<QStringList> TestE2eAccessibility::tree(const QString& window)
{
    QList<QStringList> rows;
    for (const QString& line : probe({"tree", "halyard", window}))
        rows << line.split('\t');
    return rows;
}

// Returns the name of the first row whose comma-separated states include "focused", passing over
// filler rows even when they report focus. An empty string means nothing is focused yet, which the
// QTRY callers treat as "keep waiting".
QString TestE2eAccessibility::focusedName(const QString& window)
{
    for (const QStringList& r : tree(window))
        if (r.size() >= 4 && r[3].split(',').contains("focused") && r[1] != "filler")
            return r[2];
    return {};
}

// Order matters here: the display first, then the session bus, the accessibility bus found through
// it, the connector, a plain window to come back to, and halyard last, so it starts against buses
// and a mesh that already exist.
void TestE2eAccessibility::initTestCase()
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        QSKIP("Xvfb is not installed");
    QProcess check;
    check.start("/usr/bin/python3", {"-c", "import pyatspi"});
    QVERIFY2(check.waitForFinished(60000), "python3 did not load pyatspi within 60 s");
    QVERIFY2(check.exitCode() == 0, "python3-pyatspi missing (scripts/bootstrap)");

    QVERIFY2(m_e2e.startDisplay(E2eFixture::Extras::None), m_e2e.error());
    // The private session bus of this test: the accessibility bus is found through it.
    QVERIFY2(m_e2e.useSessionBus(), m_e2e.error());
    QVERIFY2(m_e2e.startAccessibilityBus(), m_e2e.error());
    // The small mesh, held still: its timeline finishes heron's work 10 s in,
    // which a loaded machine can reach before the tests that need heron working.
    QFile small(QStringLiteral(HALYARD_SCENARIOS) + "/small.json");
    QVERIFY(small.open(QIODevice::ReadOnly));
    QJsonObject scenario = QJsonDocument::fromJson(small.readAll()).object();
    // Only the "timeline" key is dropped; machines, agents and inbox stay as small.json gives
    // them, and the copy is written to the fixture's directory for --scenario.
    scenario.remove("timeline");
    QFile still(m_e2e.path("still.json"));
    QVERIFY(still.open(QIODevice::WriteOnly));
    still.write(QJsonDocument(scenario).toJson());
    still.close();
    QVERIFY2(m_e2e.startConnector({"--scenario", still.fileName()}), m_e2e.error());

    // The window the user was in before asking for the agents list.
    QVERIFY2(m_e2e.spawn("xmessage", {"-name", "other", "-title", "Other window", "an editor"}), m_e2e.error());
    QVERIFY2(m_e2e.waitForWindow("Other window", 20000), m_e2e.error());
    // xdotool prints one id per line. The anchored pattern matches only the exact title, and the
    // first match is kept.
    m_otherId = m_e2e.xdo({"search", "--onlyvisible", "--name", "^Other window$"}).section('\n', 0, 0);

    QVERIFY2(m_e2e.startHalyard(), m_e2e.error());
    // This trace line shows halyard has a snapshot naming both machines; the next wait then makes
    // sure the bar is also readable over AT-SPI before any test runs.
    QTRY_VERIFY2_WITH_TIMEOUT(traces().contains("halyard: agents list machines: workstation, travel-mbp"),
                              qPrintable(traces()), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(!tree("Halyard bar").isEmpty(), "halyard's bar never showed on the accessibility bus", 20000);
}

// Fails on any push button or image whose name is blank or only whitespace. The bar must also have
// exactly one push button, whose name sums up the mesh: four agents (otter, heron, lynx, wren) on
// two machines, one of them waiting.
void TestE2eAccessibility::barControlsAreNamed()
{
    QStringList unnamed;
    QStringList buttons;
    for (const QStringList& r : tree("Halyard bar")) {
        // Guarantees that r[2] exists for the checks below.
        QVERIFY(r.size() >= 3);
        if ((r[1] == "push button" || r[1] == "image") && r[2].trimmed().isEmpty())
            unnamed << r.join(' ');
        if (r[1] == "push button")
            buttons << r[2];
    }
    QCOMPARE(unnamed, QStringList{});
    QCOMPARE(buttons, QStringList{"4 agents on 2 machines · 1 need you · drag to move"});
}

// Qt's bridge reports tree items as table cells; the nesting and the
// expanded states carry the tree.
void TestE2eAccessibility::keyOpensListAsATree()
{
    // The other window gets the focus first, so the checks below show the shortcut moves the
    // keyboard away from it: the X focus goes to "Halyard agents", and the AT-SPI focus goes to
    // the first machine row.
    m_e2e.xdo({"windowfocus", m_otherId});
    QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), m_otherId, 10000);
    keys({"ctrl+alt+a"});
    QTRY_VERIFY_WITH_TIMEOUT(visible("Halyard agents"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_e2e.xdo({"getwindowfocus", "getwindowname"}), QString("Halyard agents"),
                              10000);
    QTRY_COMPARE_WITH_TIMEOUT(focusedName("Halyard agents"), QString("workstation"), 10000);

    // depth is counted from the tree row, not from the window root, so changes in the frames
    // around the tree don't shift it.
    struct Want {
        int depth;
        QString role, name, states, actions;
    };
    // Agents' names end in their ages and activities, which move: compared up to there.
    const QList<Want> want{
        {0, "tree", "Agents", "", ""},
        {1, "table cell", "workstation", "focusable,focused,expandable,expanded", "Toggle"},
        {2, "table cell", "halyard", "focusable,expanded", "Start a new agent in halyard"},
        {3, "table cell", "otter, Fix flaky login test, waiting on you, halyard on workstation", "focusable",
         "Press,Talk to otter,Close otter's tmux pane"},
        {2, "table cell", "billing-api", "focusable,expanded", "Start a new agent in billing-api"},
        {3, "table cell", "heron, Add CSV export, ", "focusable", // its activity moves on
         "Press,Talk to heron,Stop heron,Close heron's tmux pane"},
        {1, "table cell", "travel-mbp", "focusable,expandable,expanded", "Toggle"},
        {2, "table cell", "site", "focusable,expanded", "Start a new agent in site"},
        {3, "table cell", "lynx, Update onboarding copy, done ", "focusable", "Press,Talk to lynx,Close lynx's tmux pane"},
        {3, "table cell", "wren, New session, idle ", "focusable", "Press,Talk to wren,Close wren's tmux pane"},
    };
    QList<QStringList> got;
    // base stays -1 until the tree row is seen, which drops the window and frame rows above it.
    // For example, a tree at probe depth 3 gives workstation, at depth 4, a relative depth of 1.
    int base = -1;
    for (const QStringList& r : tree("Halyard agents")) {
        if (r.value(1) == "tree")
            base = r[0].toInt();
        if (base >= 0 && (r.value(1) == "tree" || r.value(1) == "table cell"))
            got << r;
    }
    // The counts are compared first, so the loop below never reads past the end of got.
    QCOMPARE(got.size(), want.size());
    for (int i = 0; i < want.size(); ++i) {
        const QStringList& r = got[i];
        QCOMPARE(r.value(0).toInt() - base, want[i].depth);
        QCOMPARE(r.value(1), want[i].role);
        // A prefix match, because of the moving ages and activities. The failure message shows the
        // full name.
        QVERIFY2(r.value(2).startsWith(want[i].name), qPrintable(r.value(2)));
        // States and actions are compared whole, as comma-joined lists in the order the probe
        // reports them.
        QCOMPARE(r.value(3), want[i].states);
        QCOMPARE(r.value(4), want[i].actions);
    }
}

void TestE2eAccessibility::arrowsAndEnterOpenAnAgent()
{
    // The list is still open from keyOpensListAsATree. Two Downs move workstation → halyard →
    // otter.
    QVERIFY(visible("Halyard agents"));
    keys({"Down", "Down"});
    QTRY_VERIFY_WITH_TIMEOUT(focusedName("Halyard agents").startsWith("otter, "), 10000);
    // The trace size taken before Return makes indexOf look only at text written after the key, so
    // an older "open agent" line can't satisfy the wait.
    const qsizetype mark = traces().size();
    keys({"Return"});
    QTRY_VERIFY_WITH_TIMEOUT(traces().indexOf("halyard: open agent a1\n", mark) >= 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(visible("Inbox"), 10000); // the agent opens in the Inbox, with the keyboard
    QTRY_COMPARE_WITH_TIMEOUT(m_e2e.xdo({"getwindowfocus", "getwindowname"}), QString("Inbox"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!visible("Halyard agents"), 10000);
    // Escape is pressed until the Inbox is gone, and the check below confirms it closed.
    keys({"Escape", "Escape", "Escape"});
    QTRY_VERIFY_WITH_TIMEOUT(!visible("Inbox"), 10000);
}

void TestE2eAccessibility::escapeGivesTheKeyboardBack()
{
    m_e2e.xdo({"windowfocus", m_otherId});
    QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), m_otherId, 10000);
    keys({"ctrl+alt+a"});
    QTRY_VERIFY_WITH_TIMEOUT(visible("Halyard agents"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(focusedWindow() != m_otherId, 10000);
    // End jumps to the last row (wren), and Up moves back one row to lynx, whose name prefix is
    // checked.
    keys({"End", "Up"});
    QTRY_VERIFY_WITH_TIMEOUT(focusedName("Halyard agents").startsWith("lynx, "), 10000);
    keys({"Escape"});
    QTRY_VERIFY_WITH_TIMEOUT(!visible("Halyard agents"), 10000);
    // Escape must both hide the list and hand the X focus back to the window that had it before
    // the shortcut.
    QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), m_otherId, 10000);
}

void TestE2eAccessibility::rowActionThroughTheBusReachesTheConnector()
{
    // The keyboard is with the other window from the previous test. Waiting for workstation to be
    // focused shows the list is open and populated before the probe acts on it.
    keys({"ctrl+alt+a"});
    QTRY_VERIFY_WITH_TIMEOUT(visible("Halyard agents"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(focusedName("Halyard agents") == "workstation", 10000);
    int status = -1;
    // "act" finds the row in "Halyard agents" whose name starts with "heron, " and runs its "Stop
    // heron" action over AT-SPI. Success means the single output line "ok" and exit code 0.
    QCOMPARE(probe({"act", "halyard", "Halyard agents", "heron, ", "Stop heron"}, &status), QStringList{"ok"});
    QCOMPARE(status, 0);
    // The connector stopped it: the next snapshot shows heron idle, with
    // nothing left to stop.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QStringList& r : tree("Halyard agents"))
                if (r.value(2).startsWith("heron, Add CSV export, idle"))
                    return !r.value(4).contains("Stop heron");
            return false;
        }(),
        15000);
    keys({"Escape"});
    QTRY_VERIFY_WITH_TIMEOUT(!visible("Halyard agents"), 10000);
}

void TestE2eAccessibility::inboxAndTalkOpenWithTheKeyboardInTheirFirstControl()
{
    const QString windowName = "getwindowname";
    keys({"ctrl+alt+i"});
    // The X focus must land on the Inbox window itself, not just make it visible.
    QTRY_COMPARE_WITH_TIMEOUT(m_e2e.xdo({"getwindowfocus", windowName}), QString("Inbox"), 10000);
    // The selected card has the focus: the item the plain keys act on.
    const QStringList titles{"Which token store should the test use?", "CSV export is ready"};
    // Either card may be the selected one, so both titles are accepted. On failure, the whole
    // Inbox tree is dumped to show where the focus went.
    QTRY_VERIFY2_WITH_TIMEOUT(titles.contains(focusedName("Inbox")), qPrintable(probe({"tree", "halyard", "Inbox"}).join("\n")), 10000);
    keys({"Escape", "Escape"});
    QTRY_VERIFY_WITH_TIMEOUT(!visible("Inbox"), 10000);

    keys({"alt+space"});
    QTRY_COMPARE_WITH_TIMEOUT(m_e2e.xdo({"getwindowfocus", windowName}), QString("Talk"), 10000);
    // Talk must open with its text field focused, so the user can type at once.
    QTRY_COMPARE_WITH_TIMEOUT(focusedName("Talk"), QString("Talk text"), 10000);
    keys({"Escape"});
    QTRY_VERIFY_WITH_TIMEOUT(!visible("Talk"), 10000);
}

void TestE2eAccessibility::cleanupTestCase()
{
    m_e2e.stop();
}

HALYARD_PRIVATE_BUS_MAIN(TestE2eAccessibility)
#include "test_e2e_accessibility.moc"
