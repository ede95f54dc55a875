/*
 * Tests the headless render mode, in three layers. The first is `parseCommandLine`, which turns an
 * argument list into an action with either render options or an error message. The second is
 * `loadScenarioView`, which reads a JSON file into a view and reports failures through an error
 * out-parameter. The last runs the built program as a child process and checks its exit code, its
 * `halyard:` error line and the image it writes.
 */
#include "app/CommandLine.h"
#include "app/RenderCommand.h"
#include "app/RenderRegistry.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;

class TestRenderCommand : public QObject {
    Q_OBJECT
private slots:
    void badArguments_data();
    void badArguments();
    void goodArguments();
    void scenarioFiles();
    void commandLine_data();
    void commandLine();
};

void TestRenderCommand::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    // `--render` with no value after it gets the parser's general missing-value message, not a
    // render-specific one.
    QTest::newRow("no view") << QStringList{"--render"} << "Missing value after '--render'. See halyard --help.";
    QTest::newRow("no out") << QStringList{"--render", "marks"} << "--out needs a file name";
    QTest::newRow("unknown view") << QStringList{"--render", "nope", "--out", "a.png"}
                                  << "unknown view \"nope\" (known: " + renderViewNames().join(", ") + ")";
    QTest::newRow("bad size") << QStringList{"--render", "marks", "--out", "a.png", "--size", "12by3"}
                              << "--size wants WIDTHxHEIGHT, got \"12by3\"";
    // A zero dimension is rejected with the same message as a malformed size.
    QTest::newRow("zero size") << QStringList{"--render", "marks", "--out", "a.png", "--size", "0x30"}
                               << "--size wants WIDTHxHEIGHT, got \"0x30\"";
    QTest::newRow("stray") << QStringList{"--render", "marks", "--out", "a.png", "--colour", "red"}
                           << "Unknown option 'colour'. See halyard --help.";
    // A render option given without `--render` fails with its own message and is not ignored.
    QTest::newRow("render option alone") << QStringList{"--out", "a.png"} << "--out needs --render";
}

void TestRenderCommand::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    // The arguments are passed as a full argv, with the program name first.
    const CommandLine c = parseCommandLine(QStringList{"halyard"} + args);
    QCOMPARE(c.action, CommandLine::Action::Fail);
    QCOMPARE(c.error, error);
}

void TestRenderCommand::goodArguments()
{
    const CommandLine c = parseCommandLine({"halyard", "--render", "agents", "--scenario", "s.json", "--theme",
                                            "tokyo-night", "--out", "a.png", "--size", "400x300"});
    QCOMPARE(c.action, CommandLine::Action::Render);
    QCOMPARE(c.render.view, QString("agents"));
    QCOMPARE(c.render.scenario, QString("s.json"));
    QCOMPARE(c.render.theme, QString("tokyo-night"));
    QCOMPARE(c.render.out, QString("a.png"));
    QCOMPARE(c.render.size, QSize(400, 300));
    // The program name alone means a normal run.
    QCOMPARE(parseCommandLine({"halyard"}).action, CommandLine::Action::Run);
}

void TestRenderCommand::scenarioFiles()
{
    QTemporaryDir dir;
    QString error;
    // A missing file returns nothing and sets the error, which begins with "cannot read ".
    QVERIFY(!loadScenarioView(dir.path() + "/missing.json", &error));
    QVERIFY(error.startsWith("cannot read "));

    QFile wrapped(dir.path() + "/wrapped.json");
    QVERIFY(wrapped.open(QIODevice::WriteOnly));
    QFile fixture(QStringLiteral(HALYARD_FIXTURES) + "/mesh_small.json");
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    const QByteArray mesh = fixture.readAll();
    // This puts the fixture's mesh under a "view" key inside a scenario object; the loader must
    // accept both forms and give the same view.
    wrapped.write("{\"name\": \"x\", \"view\": " + mesh + "}");
    wrapped.close();
    const auto plain = loadScenarioView(fixture.fileName(), &error);
    const auto inside = loadScenarioView(wrapped.fileName(), &error);
    QVERIFY(plain && inside);
    QCOMPARE(inside->me, plain->me);

    QFile other(dir.path() + "/other.json");
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("{\"hello\": 1}");
    other.close();
    // An object that holds neither form fails, and the error ends with "holds no mesh snapshot".
    QVERIFY(!loadScenarioView(other.fileName(), &error));
    QVERIFY(error.endsWith("holds no mesh snapshot"));

    // A connector scenario keeps its running subagents as a count.
    QFile scenario(dir.path() + "/scenario.json");
    QVERIFY(scenario.open(QIODevice::WriteOnly));
    scenario.write(R"({"machines": [{"id": "m"}], "agents": [
        {"id": "a", "status": "idle", "subagents": [{"description": "one"}, {"description": "two"}]},
        {"id": "b", "status": "idle", "subagents": 3},
        {"id": "c", "status": "idle"}]})");
    scenario.close();
    const auto view = loadScenarioView(scenario.fileName(), &error);
    QVERIFY2(view, qPrintable(error));
    const QList<Agent>& agents = view->machines[0].agents;
    // A subagents array becomes its length (2 here), a bare number is kept as it is (3), and a
    // missing field gives `std::nullopt`.
    QCOMPARE(agents[0].subagents, std::optional<qint64>(2));
    QCOMPARE(agents[1].subagents, std::optional<qint64>(3));
    QCOMPARE(agents[2].subagents, std::nullopt);
}

void TestRenderCommand::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrStart");
    QTest::addColumn<QSize>("minSize");
    // `HALYARD_FIXTURES` is supplied at build time and names the fixtures directory.
    const QString fixture = QStringLiteral(HALYARD_FIXTURES) + "/mesh_small.json";
    QTest::newRow("status menu") << QStringList{"--render", "status-menu", "--scenario", fixture, "--theme",
                                                "cleat-black"}
                                 << 0 << QString() << QSize(150, 150);
    QTest::newRow("marks sized") << QStringList{"--render", "marks", "--theme", "cleat-black", "--size", "300x200"}
                                 << 0 << QString() << QSize(300, 200);
    QTest::newRow("inbox, light") << QStringList{"--render", "inbox", "--scenario", fixture, "--theme", "catppuccin-latte"}
                                  << 0 << QString() << QSize(460, 134);
    QTest::newRow("inbox agent") << QStringList{"--render", "inbox-agent", "--scenario", fixture} << 0 << QString()
                                 << QSize(460, 564);
    QTest::newRow("inbox agent before any item")
        << QStringList{"--render", "inbox-agent", "--scenario", QStringLiteral(HALYARD_FIXTURES) + "/inbox_questions.json"}
        << 0 << QString() << QSize(460, 564);
    QTest::newRow("heads-up") << QStringList{"--render", "headsup", "--scenario", fixture} << 0 << QString()
                              << QSize(360, 46);
    QTest::newRow("pending notice") << QStringList{"--render", "pending-notice", "--scenario", fixture}
                                    << 0 << QString() << QSize(360, 46);
    // Every failing row expects exit code 2 and the start of a single `halyard:` line.
    QTest::newRow("unknown view") << QStringList{"--render", "nope", "--scenario", fixture} << 2
                                  << "halyard: unknown view \"nope\"" << QSize();
    QTest::newRow("unreadable scenario") << QStringList{"--render", "status-menu", "--scenario", "/nonexistent.json"}
                                         << 2 << "halyard: cannot read /nonexistent.json" << QSize();
    QTest::newRow("unknown theme") << QStringList{"--render", "marks", "--theme", "plaid"} << 2
                                   << "halyard: unknown theme \"plaid\"" << QSize();
}

void TestRenderCommand::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrStart);
    QFETCH(QSize, minSize);
    QTemporaryDir dir;
    const QString out = dir.path() + "/out.png";
    QProcess p;
    // The program comes from `HALYARD_BIN`, and every row gets `--out` in a temporary directory,
    // so failing rows can check that nothing was written.
    p.start(qEnvironmentVariable("HALYARD_BIN"), args + QStringList{"--out", out});
    // The run may take up to 60 seconds before the test gives up.
    QVERIFY(p.waitForFinished(60000));
    // Our own complaint is one line; Qt may add warnings of its own.
    QStringList ours;
    for (const QString& line : QString::fromUtf8(p.readAllStandardError()).split('\n'))
        if (line.startsWith("halyard:"))
            ours << line;
    const QString err = ours.join('\n');
    QCOMPARE(p.exitCode(), exitCode);
    if (exitCode != 0) {
        // The filtered stderr is printed on mismatch to show what the program actually said.
        QVERIFY2(err.startsWith(stderrStart), qPrintable(err));
        // Exactly one `halyard:` line is allowed on failure.
        QCOMPARE(ours.size(), 1);
        QVERIFY(!QFile::exists(out));
        return;
    }
    const QImage image(out);
    QVERIFY2(!image.isNull(), qPrintable(err));
    // Only minimum dimensions are checked, so a larger image still passes.
    QVERIFY(image.width() >= minSize.width() && image.height() >= minSize.height());
}

QTEST_MAIN(TestRenderCommand)
#include "test_render_command.moc"
