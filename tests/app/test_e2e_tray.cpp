// Xvfb + trayer + the real cleat + the real halyard: the tray icon appears,
// its menu lists the mesh's agents, and Ctrl+Q quits cleanly.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "E2eFixture.h"

using namespace halyard::test;

// A single test that depends on initTestCase's display with trayer and on the running connector.
// m_halyardOut collects halyard's stdout across the repeated menu attempts.
class TestE2eTray : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void trayMenuListsAgentsAndCtrlQQuits();
    void cleanupTestCase();

private:
    QString xdo(const QStringList& args) { return m_e2e.xdo(args); }

    E2eFixture m_e2e;
    QString m_halyardOut;
};

void TestE2eTray::initTestCase()
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        QSKIP("Xvfb is not installed");
    // Unlike Xvfb, a missing trayer fails the test instead of skipping it.
    QVERIFY2(!QStandardPaths::findExecutable("trayer").isEmpty(), "trayer missing (scripts/bootstrap)");
    QVERIFY2(m_e2e.startDisplay(E2eFixture::Extras::Tray), m_e2e.error());

    // The connector runs with --demo unless the HALYARD_SCENARIOS directory holds .json files; in
    // that case the first file by name is used.
    QStringList meshArgs{"--demo"};
    const QStringList scenarios = QDir(qEnvironmentVariable("HALYARD_SCENARIOS")).entryList({"*.json"}, QDir::Files, QDir::Name);
    if (!scenarios.isEmpty())
        meshArgs = {"--scenario", qEnvironmentVariable("HALYARD_SCENARIOS") + "/" + scenarios.first()};
    QVERIFY2(m_e2e.startConnector(meshArgs), m_e2e.error());
}

void TestE2eTray::trayMenuListsAgentsAndCtrlQQuits()
{
    QStringList before = xdo({"search", "--class", "halyard"}).split('\n', Qt::SkipEmptyParts);
    // No halyard window exists before the start, so each window found later is one this test
    // launched.
    QVERIFY(before.isEmpty());

    // With this set, halyard prints each menu it shows between "menu: begin" and "menu: end"
    // lines, which is how the menu's entries are read below.
    m_e2e.env().insert("HALYARD_PRINT_MENU", "1");
    // The tray icon has no title to wait for: it is looked for below.
    QVERIFY2(m_e2e.startHalyard({.window = {}}), m_e2e.error());

    // The tray icon is a small window of ours reparented into trayer.
    QString icon;
    // Picks the first visible halyard window that is at most 64×64 px. A 22×22 window matches, for
    // example, while any larger window is passed over.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QStringList ids =
                xdo({"search", "--onlyvisible", "--class", "halyard"}).split('\n', Qt::SkipEmptyParts);
            for (const QString& id : ids) {
                const QString geometry = xdo({"getwindowgeometry", id});
                const auto m = QRegularExpression("Geometry: (\\d+)x(\\d+)").match(geometry);
                if (m.hasMatch() && m.captured(1).toInt() <= 64 && m.captured(2).toInt() <= 64) {
                    icon = id;
                    return true;
                }
            }
            return false;
        }(),
        15000);
    // The root window tree must show trayer, which shows the tray host exists on this display. On
    // failure, only the first 2000 characters are printed.
    const QString tree = run("xwininfo", {"-root", "-tree"}, m_e2e.env());
    QVERIFY2(tree.contains("trayer"), qPrintable(tree.left(2000)));

    // Wait until the snapshot has arrived, then open the menu.
    QStringList menu;
    // Each attempt clicks the icon and reads only the last begin/end pair. A begin after the last
    // end means a menu is still being printed. A header without " agent" means the snapshot hasn't
    // arrived, so Escape closes that menu and the next attempt clicks again.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            xdo({"mousemove", "--window", icon, "8", "8", "click", "1"});
            QTest::qWait(400);
            m_halyardOut += QString::fromUtf8(m_e2e.halyard().readAllStandardOutput());
            const qsizetype end = m_halyardOut.lastIndexOf("menu: end");
            const qsizetype begin = m_halyardOut.lastIndexOf("menu: begin");
            if (end < 0 || begin < 0 || begin > end)
                return false;
            menu.clear();
            for (const QString& line : m_halyardOut.mid(begin, end - begin).split('\n', Qt::SkipEmptyParts))
                if (line.startsWith("menu: ") && line != "menu: begin")
                    menu << line.mid(6);
            if (menu.value(0).contains(" agent"))
                return true;
            xdo({"key", "Escape"});
            return false;
        }(),
        30000);

    QStringList agents;
    for (const QString& line : menu)
        if (line.contains("  —  "))
            agents << line;
    // A header such as "4 agents · 1 waiting" captures 4, which must equal the number of agent
    // lines found.
    const auto header = QRegularExpression("^(\\d+) agents? · \\d+ waiting$").match(menu.first());
    QVERIFY2(header.hasMatch(), qPrintable(menu.join(" | ")));
    QVERIFY2(!agents.isEmpty(), qPrintable(menu.join(" | ")));
    QCOMPARE(agents.size(), header.captured(1).toInt());
    QCOMPARE(menu.last(), QString("Quit Halyard"));

    // The menu is on screen: a second visible window of ours.
    QTRY_VERIFY_WITH_TIMEOUT(
        xdo({"search", "--onlyvisible", "--class", "halyard"}).split('\n', Qt::SkipEmptyParts).size() >= 2,
        5000);

    // Ctrl+Q goes to the open menu. halyard must exit by itself within 10 s with status 0, not
    // crash or hang.
    xdo({"key", "ctrl+q"});
    QVERIFY(m_e2e.halyard().waitForFinished(10000));
    QCOMPARE(m_e2e.halyard().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_e2e.halyard().exitCode(), 0);
}

void TestE2eTray::cleanupTestCase()
{
    m_e2e.stop();
}

QTEST_GUILESS_MAIN(TestE2eTray)
#include "test_e2e_tray.moc"
