// Halyard as a screen reader and a keyboard user meet it: the real halyard
// and cleat under Xvfb, with a private session bus and accessibility bus,
// read through AT-SPI (atspi_probe.py, with pyatspi) and driven with keys
// only: the pointer never moves.

#include "E2eSupport.h"
#include "PrivateBus.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard::test;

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
    QStringList probe(const QStringList& args, int* status = nullptr);
    QString focusedName(const QString& window);
    bool visible(const QString& title) { return !windowRect(title, m_env).isEmpty(); }
    void keys(const QStringList& names) { run("xdotool", QStringList{"key", "--delay", "80"} + names, m_env); }
    QString focusedWindow() { return run("xdotool", {"getwindowfocus"}, m_env); }
    QString traces()
    {
        m_err += QString::fromUtf8(m_halyard.readAllStandardError());
        return m_err;
    }

    QTemporaryDir m_dir;
    QProcess m_xvfb, m_bus, m_cleat, m_halyard, m_other;
    QProcessEnvironment m_env;
    QString m_err;
    QString m_otherId;
};

QStringList TestE2eAccessibility::probe(const QStringList& args, int* status)
{
    QProcess p;
    p.setProcessEnvironment(m_env);
    p.start("/usr/bin/python3", QStringList{QStringLiteral(HALYARD_ATSPI_PROBE)} + args);
    p.waitForFinished(20000);
    if (status)
        *status = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QList<QStringList> TestE2eAccessibility::tree(const QString& window)
{
    QList<QStringList> rows;
    for (const QString& line : probe({"tree", "halyard", window}))
        rows << line.split('\t');
    return rows;
}

QString TestE2eAccessibility::focusedName(const QString& window)
{
    for (const QStringList& r : tree(window))
        if (r.size() >= 4 && r[3].split(',').contains("focused") && r[1] != "filler")
            return r[2];
    return {};
}

void TestE2eAccessibility::initTestCase()
{
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty())
        QSKIP("Xvfb is not installed");
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "xdotool missing (scripts/bootstrap)");
    QVERIFY2(QFile::exists("/usr/libexec/at-spi-bus-launcher"), "at-spi2-core missing (scripts/bootstrap)");
    QProcess check;
    check.start("/usr/bin/python3", {"-c", "import pyatspi"});
    QVERIFY2(check.waitForFinished(20000) && check.exitCode() == 0, "python3-pyatspi missing (scripts/bootstrap)");

    int display = 0;
    QVERIFY(startXvfb(m_xvfb, xvfb, display));
    m_env = xEnvironment(display);
    // The private session bus of this test: the accessibility bus is found through it.
    m_env.insert("DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    m_env.insert("NO_AT_BRIDGE", "0");
    m_bus.setProcessEnvironment(m_env);
    m_bus.setStandardErrorFile(QProcess::nullDevice());
    m_bus.start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
    QVERIFY(m_bus.waitForStarted());

    QVERIFY(startConnector(m_cleat, m_env, m_dir.path(),
                           {"--scenario", QStringLiteral(HALYARD_SCENARIOS) + "/small.json"}));

    // The window the user was in before asking for the agents list.
    m_other.setProcessEnvironment(m_env);
    m_other.start("xmessage", {"-name", "other", "-title", "Other window", "an editor"});
    QVERIFY(m_other.waitForStarted());
    QVERIFY(waitUntil([&] { return visible("Other window"); }, 20000));
    m_otherId = run("xdotool", {"search", "--onlyvisible", "--name", "^Other window$"}, m_env).section('\n', 0, 0);

    m_env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    m_env.insert("HALYARD_TRACE", "1");
    m_halyard.setProcessEnvironment(m_env);
    m_halyard.start(QStringLiteral(HALYARD_BIN), {});
    QVERIFY(m_halyard.waitForStarted());
    QTRY_VERIFY2_WITH_TIMEOUT(visible("Halyard bar"), qPrintable("no bar window; halyard said:\n" + traces()), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(traces().contains("halyard: agents list machines: workstation, travel-mbp"),
                              qPrintable(traces()), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!tree("Halyard bar").isEmpty(), 20000);
}

void TestE2eAccessibility::barControlsAreNamed()
{
    QStringList unnamed;
    QStringList buttons;
    for (const QStringList& r : tree("Halyard bar")) {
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
    run("xdotool", {"windowfocus", "--sync", m_otherId}, m_env);
    keys({"ctrl+alt+a"});
    QTRY_VERIFY_WITH_TIMEOUT(visible("Halyard agents"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(run("xdotool", {"getwindowfocus", "getwindowname"}, m_env), QString("Halyard agents"),
                              10000);
    QTRY_COMPARE_WITH_TIMEOUT(focusedName("Halyard agents"), QString("workstation"), 10000);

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
         "Press,Talk to otter,Close otter's tarn pane"},
        {2, "table cell", "billing-api", "focusable,expanded", "Start a new agent in billing-api"},
        {3, "table cell", "heron, Add CSV export, ", "focusable", // its activity moves on
         "Press,Talk to heron,Stop heron,Close heron's tarn pane"},
        {1, "table cell", "travel-mbp", "focusable,expandable,expanded", "Toggle"},
        {2, "table cell", "site", "focusable,expanded", "Start a new agent in site"},
        {3, "table cell", "lynx, Update onboarding copy, done ", "focusable", "Press,Talk to lynx,Close lynx's tarn pane"},
        {3, "table cell", "wren, New session, idle ", "focusable", "Press,Talk to wren,Close wren's tarn pane"},
    };
    QList<QStringList> got;
    int base = -1;
    for (const QStringList& r : tree("Halyard agents")) {
        if (r.value(1) == "tree")
            base = r[0].toInt();
        if (base >= 0 && (r.value(1) == "tree" || r.value(1) == "table cell"))
            got << r;
    }
    QCOMPARE(got.size(), want.size());
    for (int i = 0; i < want.size(); ++i) {
        const QStringList& r = got[i];
        QCOMPARE(r.value(0).toInt() - base, want[i].depth);
        QCOMPARE(r.value(1), want[i].role);
        QVERIFY2(r.value(2).startsWith(want[i].name), qPrintable(r.value(2)));
        QCOMPARE(r.value(3), want[i].states);
        QCOMPARE(r.value(4), want[i].actions);
    }
}

void TestE2eAccessibility::arrowsAndEnterOpenAnAgent()
{
    QVERIFY(visible("Halyard agents"));
    keys({"Down", "Down"});
    QTRY_VERIFY_WITH_TIMEOUT(focusedName("Halyard agents").startsWith("otter, "), 10000);
    const qsizetype mark = traces().size();
    keys({"Return"});
    QTRY_VERIFY_WITH_TIMEOUT(traces().indexOf("halyard: open agent a1\n", mark) >= 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(visible("Inbox"), 10000); // the agent opens in the Inbox, with the keyboard
    QTRY_COMPARE_WITH_TIMEOUT(run("xdotool", {"getwindowfocus", "getwindowname"}, m_env), QString("Inbox"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!visible("Halyard agents"), 10000);
    keys({"Escape", "Escape", "Escape"});
    QTRY_VERIFY_WITH_TIMEOUT(!visible("Inbox"), 10000);
}

void TestE2eAccessibility::escapeGivesTheKeyboardBack()
{
    run("xdotool", {"windowfocus", "--sync", m_otherId}, m_env);
    keys({"ctrl+alt+a"});
    QTRY_VERIFY_WITH_TIMEOUT(visible("Halyard agents"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(focusedWindow() != m_otherId, 10000);
    keys({"End", "Up"});
    QTRY_VERIFY_WITH_TIMEOUT(focusedName("Halyard agents").startsWith("lynx, "), 10000);
    keys({"Escape"});
    QTRY_VERIFY_WITH_TIMEOUT(!visible("Halyard agents"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), m_otherId, 10000);
}

void TestE2eAccessibility::rowActionThroughTheBusReachesTheConnector()
{
    keys({"ctrl+alt+a"});
    QTRY_VERIFY_WITH_TIMEOUT(visible("Halyard agents"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(focusedName("Halyard agents") == "workstation", 10000);
    int status = -1;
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
    QTRY_COMPARE_WITH_TIMEOUT(run("xdotool", {"getwindowfocus", windowName}, m_env), QString("Inbox"), 10000);
    // The selected card has the focus: the item the plain keys act on.
    const QStringList titles{"Which token store should the test use?", "CSV export is ready"};
    QTRY_VERIFY2_WITH_TIMEOUT(titles.contains(focusedName("Inbox")), qPrintable(probe({"tree", "halyard", "Inbox"}).join("\n")), 10000);
    keys({"Escape", "Escape"});
    QTRY_VERIFY_WITH_TIMEOUT(!visible("Inbox"), 10000);

    keys({"alt+space"});
    QTRY_COMPARE_WITH_TIMEOUT(run("xdotool", {"getwindowfocus", windowName}, m_env), QString("Talk"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(focusedName("Talk"), QString("Talk text"), 10000);
    keys({"Escape"});
    QTRY_VERIFY_WITH_TIMEOUT(!visible("Talk"), 10000);
}

void TestE2eAccessibility::cleanupTestCase()
{
    stop(m_halyard);
    stop(m_other);
    stop(m_cleat);
    stop(m_bus);
    stop(m_xvfb);
}

HALYARD_PRIVATE_BUS_MAIN(TestE2eAccessibility)
#include "test_e2e_accessibility.moc"
