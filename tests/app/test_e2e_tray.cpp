// Xvfb + trayer + the real cleat + the real halyard: the tray icon appears,
// its menu lists the mesh's agents, and Ctrl+Q quits cleanly.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "E2eSupport.h"

using namespace halyard::test;

class TestE2eTray : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void trayMenuListsAgentsAndCtrlQQuits();
    void cleanupTestCase();

private:
    QTemporaryDir m_dir;
    QProcess m_xvfb, m_trayer, m_cleat, m_halyard;
    QProcessEnvironment m_env;
    QString m_halyardOut;
};

void TestE2eTray::initTestCase()
{
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty())
        QSKIP("Xvfb is not installed");
    QVERIFY2(!QStandardPaths::findExecutable("trayer").isEmpty(), "trayer missing (scripts/bootstrap)");
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "xdotool missing (scripts/bootstrap)");

    int display = 0;
    m_env = xEnvironment(display);
    QVERIFY(startXvfb(m_xvfb, xvfb, display));
    m_env.insert("DISPLAY", QString(":%1").arg(display));

    QVERIFY(startTrayer(m_trayer, m_env));

    QStringList meshArgs{"--demo"};
    const QStringList scenarios = QDir(qEnvironmentVariable("HALYARD_SCENARIOS")).entryList({"*.json"}, QDir::Files, QDir::Name);
    if (!scenarios.isEmpty())
        meshArgs = {"--scenario", qEnvironmentVariable("HALYARD_SCENARIOS") + "/" + scenarios.first()};
    QVERIFY(startConnector(m_cleat, m_env, m_dir.path(), meshArgs));
}

void TestE2eTray::trayMenuListsAgentsAndCtrlQQuits()
{
    QStringList before = run("xdotool", {"search", "--class", "halyard"}, m_env).split('\n', Qt::SkipEmptyParts);
    QVERIFY(before.isEmpty());

    m_env.insert("HALYARD_PRINT_MENU", "1");
    m_halyard.setProcessEnvironment(m_env);
    m_halyard.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_halyard.start(qEnvironmentVariable("HALYARD_BIN"), {});
    QVERIFY(m_halyard.waitForStarted());

    // The tray icon is a small window of ours reparented into trayer.
    QString icon;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QStringList ids =
                run("xdotool", {"search", "--onlyvisible", "--class", "halyard"}, m_env).split('\n', Qt::SkipEmptyParts);
            for (const QString& id : ids) {
                const QString geometry = run("xdotool", {"getwindowgeometry", id}, m_env);
                const auto m = QRegularExpression("Geometry: (\\d+)x(\\d+)").match(geometry);
                if (m.hasMatch() && m.captured(1).toInt() <= 64 && m.captured(2).toInt() <= 64) {
                    icon = id;
                    return true;
                }
            }
            return false;
        }(),
        15000);
    const QString tree = run("xwininfo", {"-root", "-tree"}, m_env);
    QVERIFY2(tree.contains("trayer"), qPrintable(tree.left(2000)));

    // Wait until the snapshot has arrived, then open the menu.
    QStringList menu;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            run("xdotool", {"mousemove", "--window", icon, "8", "8", "click", "1"}, m_env);
            QTest::qWait(400);
            m_halyardOut += QString::fromUtf8(m_halyard.readAllStandardOutput());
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
            run("xdotool", {"key", "Escape"}, m_env);
            return false;
        }(),
        30000);

    QStringList agents;
    for (const QString& line : menu)
        if (line.contains("  —  "))
            agents << line;
    const auto header = QRegularExpression("^(\\d+) agents? · \\d+ waiting$").match(menu.first());
    QVERIFY2(header.hasMatch(), qPrintable(menu.join(" | ")));
    QVERIFY2(!agents.isEmpty(), qPrintable(menu.join(" | ")));
    QCOMPARE(agents.size(), header.captured(1).toInt());
    QCOMPARE(menu.last(), QString("Quit Halyard"));

    // The menu is on screen: a second visible window of ours.
    QTRY_VERIFY_WITH_TIMEOUT(
        run("xdotool", {"search", "--onlyvisible", "--class", "halyard"}, m_env).split('\n', Qt::SkipEmptyParts).size() >= 2,
        5000);

    run("xdotool", {"key", "ctrl+q"}, m_env);
    QVERIFY(m_halyard.waitForFinished(10000));
    QCOMPARE(m_halyard.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_halyard.exitCode(), 0);
}

void TestE2eTray::cleanupTestCase()
{
    stop(m_halyard);
    stop(m_cleat);
    stop(m_trayer);
    stop(m_xvfb);
}

QTEST_GUILESS_MAIN(TestE2eTray)
#include "test_e2e_tray.moc"
