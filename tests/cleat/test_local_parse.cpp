// The pure parts of finding and reading local agents: tmux's pane list, /proc,
// discovery, screens, hook settings, session logs and socket owners.

#include "ClaudeHooks.h"
#include "Discovery.h"
#include "PeerUser.h"
#include "Procs.h"
#include "ScreenReading.h"
#include "SessionLog.h"
#include "Tmux.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <algorithm>

#include <sys/wait.h>
#include <unistd.h>

using namespace cleat;

namespace {

// Reads a screen fixture as lines. A missing fixture aborts the whole run through qFatal.
// Splitting on '\n' gives a final empty line when the file ends with a newline.
QStringList screen(const QString& name)
{
    QFile f(QStringLiteral(HALYARD_FIXTURES "/screens/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing screen fixture %s", qPrintable(name));
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
}

// Builds one record of tmux output: \x1e plus the nonce opens it, \x1f plus the nonce separates
// fields, and a newline ends it. With nonce "k" and fields {"a","b"} this gives
// "\x1ek\x1fka\x1fkb\n".
QByteArray paneRecord(const QString& nonce, const QStringList& fields)
{
    const QString sep = QStringLiteral("\x1f") + nonce;
    return (QStringLiteral("\x1e") + nonce + sep + fields.join(sep) + QLatin1Char('\n')).toUtf8();
}

// Thirteen fields with the id, pid, "900", session "work", five fixed values, then title and path
// last. The third field is the server pid that parsePanes reports as serverPid.
QStringList paneFields(const QString& id, qint64 pid, const QString& title, const QString& path)
{
    return {id, QString::number(pid), QStringLiteral("900"), QStringLiteral("work"), QStringLiteral("1"),
            QStringLiteral("0"), QStringLiteral("1700000000"), QStringLiteral("2"), QStringLiteral("5"),
            QStringLiteral("0"), QStringLiteral("40"), title, path};
}

// started is pid × 10, so every fake process gets its own start time. uid defaults to 1000, the
// uid that discovery passes to findAgents.
ProcInfo proc(qint64 pid, qint64 ppid, const QString& comm, const QStringList& argv, const QString& cwd = {},
              uint uid = 1000)
{
    ProcInfo p;
    p.pid = pid;
    p.ppid = ppid;
    p.started = quint64(pid) * 10;
    p.uid = uid;
    p.comm = comm;
    p.argv = argv;
    p.cwd = cwd;
    return p;
}

// Every pane shares one socket and server pid 900, matching the "tmux: server" process 900 in the
// discovery table.
TmuxPane pane(const QString& id, qint64 pid, const QString& title = QStringLiteral("host"))
{
    TmuxPane p;
    p.socket = QStringLiteral("/tmp/tmux-1000/default");
    p.serverPid = 900;
    p.id = id;
    p.pid = pid;
    p.session = QStringLiteral("work");
    p.title = title;
    p.path = QStringLiteral("/home/u");
    return p;
}

} // namespace

class TestLocalParse : public QObject {
    Q_OBJECT

private slots:
    void panesKeepOddTextInsideTheirFields()
    {
        const QString nonce = QStringLiteral("n0nce");
        QByteArray out;
        // The quotes in the title and the newline in the path must stay inside their fields.
        out += paneRecord(nonce, paneFields("%1", 101, "title \"quoted\" 'single'", "/home/u/we\nird"));
        // A title that tries to start a record of its own with a guessed marker.
        out += paneRecord(nonce, paneFields("%2", 102, "x\x1e" "guess\x1f" "guess%9", "/home/u/b"));
        // A line with no record marker is dropped.
        out += "garbage line\n";
        // A pane with pid 0 is dropped, which is why only two of the three records come back.
        out += paneRecord(nonce, paneFields("%3", 0, "no pid", "/"));
        const QList<TmuxPane> panes = parsePanes(out, nonce, QStringLiteral("/s"));
        QCOMPARE(panes.size(), 2);
        QCOMPARE(panes[0].path, QStringLiteral("/home/u/we\nird"));
        QCOMPARE(panes[0].title, QStringLiteral("title \"quoted\" 'single'"));
        QCOMPARE(panes[1].id, QStringLiteral("%2"));
        QCOMPARE(panes[1].title, QStringLiteral("x\x1eguess\x1fguess%9"));
        QCOMPARE(panes[1].socket, QStringLiteral("/s"));
        QCOMPARE(panes[1].serverPid, 900);
        // An empty nonce matches no records, so the same output yields no panes.
        QVERIFY(parsePanes(out, QString(), QStringLiteral("/s")).isEmpty());
    }

    // Two hundred records must all parse, keep their order, and give two hundred distinct agent
    // ids.
    void twoHundredPanes()
    {
        QByteArray out;
        for (int i = 0; i < 200; ++i)
            out += paneRecord(QStringLiteral("k"), paneFields(QStringLiteral("%%1").arg(i), 1000 + i, "t", "/p"));
        const QList<TmuxPane> panes = parsePanes(out, QStringLiteral("k"), QStringLiteral("/s"));
        QCOMPARE(panes.size(), 200);
        QCOMPARE(panes.last().id, QStringLiteral("%199"));
        QSet<QString> ids;
        for (const TmuxPane& p : panes)
            ids.insert(paneAgentId(p));
        QCOMPARE(ids.size(), 200);
    }

    // The name runs to the last ')', so "(my) (odd name)" yields "my) (odd name". ppid 17 is the
    // field right after the state. started is field 22 of the line, 987654.
    void statLines()
    {
        const auto p = parseStat("4242 (my) (odd name) S 17 4242 4242 34816 4242 4194304 1 0 0 0 3 1 0 0 20 0 1 0 "
                                 "987654 1 2 3\n");
        QVERIFY(p);
        QCOMPARE(p->pid, 4242);
        QCOMPARE(p->ppid, 17);
        QCOMPARE(p->comm, QStringLiteral("my) (odd name"));
        QCOMPARE(p->started, 987654u);
        QVERIFY(!p->exited);
        // State Z marks the process as exited.
        const auto zombie = parseStat("4243 (bash) Z 1 4243 4243 0 -1 4227148 1 0 0 0 0 0 0 0 20 0 1 0 987655 0 0 0\n");
        QVERIFY(zombie && zombie->exited);
        // Lines with too few fields, or no parentheses, give no result.
        QVERIFY(!parseStat("12 (short) S 1 2"));
        QVERIFY(!parseStat("no parens at all"));
        // Arguments are split on NUL, and the trailing NUL adds no empty argument. The length of
        // 30 is 5 + 16 + 9 bytes, counting each NUL.
        QCOMPARE(parseCmdline(QByteArray("node\0/usr/bin/claude\0--resume\0", 30)),
                 (QStringList{"node", "/usr/bin/claude", "--resume"}));
    }

    void zombiesAreNotRunning()
    {
        // The forked child exits at once.
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        QVERIFY(child > 0);
        // Exited, and left unreaped until the end of the test.
        siginfo_t info{};
        // WNOWAIT waits until the child has exited but leaves it unreaped, so it is a zombie while
        // the process table is read.
        QCOMPARE(waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
        ProcTable table;
        const QList<ProcInfo> procs = table.read(getuid());
        const auto has = [&](qint64 pid) {
            return std::any_of(procs.begin(), procs.end(), [&](const ProcInfo& p) { return p.pid == pid; });
        };
        // The child is reaped only after procs was read, so the checks below see the table as it
        // stood during the zombie phase.
        waitpid(child, nullptr, 0);
        QVERIFY(has(getpid()));
        QVERIFY(!has(child));
    }

    // The kind comes from the program's name or from the script an interpreter runs. Shells with
    // no script, an editor given "claude" as an argument, a longer name, an unknown script and an
    // empty argv all give no kind.
    void kinds_data()
    {
        QTest::addColumn<QStringList>("argv");
        QTest::addColumn<QString>("kind");
        QTest::newRow("binary") << QStringList{"/usr/local/bin/claude"} << "claude";
        QTest::newRow("bare name") << QStringList{"codex", "--model", "x"} << "codex";
        QTest::newRow("node script") << QStringList{"node", "/home/u/.npm/bin/gemini"} << "gemini";
        QTest::newRow("node package file") << QStringList{"node", "--no-warnings", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"} << "claude";
        QTest::newRow("bun run") << QStringList{"bun", "run", "/opt/opencode/opencode.js"} << "opencode";
        QTest::newRow("shebang script") << QStringList{"/bin/bash", "/tmp/bin/pi"} << "pi";
        QTest::newRow("python") << QStringList{"python3.11", "/x/grok.py"} << "grok";
        QTest::newRow("interactive shell") << QStringList{"-bash"} << "";
        QTest::newRow("shell with options only") << QStringList{"bash", "-l"} << "";
        QTest::newRow("editor") << QStringList{"vim", "claude"} << "";
        QTest::newRow("similar name") << QStringList{"/usr/bin/claude-helper"} << "";
        QTest::newRow("node other") << QStringList{"node", "server.js"} << "";
        QTest::newRow("empty") << QStringList{} << "";
    }
    void kinds()
    {
        QFETCH(QStringList, argv);
        QFETCH(QString, kind);
        // No kind comes back as an empty optional; value_or turns it into "" to compare with the
        // empty rows.
        const auto found = agentKind(proc(1, 0, "x", argv));
        QCOMPARE(found.value_or(QString()), kind);
    }

    // Agents not found: vim in pane %2, the other user's claude (uid 1001), and claude 403 under
    // gemini 402. Pid 700, under listed server 900 but in no listed pane, is also not found.
    void discovery()
    {
        const QList<ProcInfo> procs{
            proc(100, 900, "bash", {"-bash"}, "/home/u"),
            proc(101, 100, "node", {"node", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"}, "/home/u/api"),
            proc(200, 900, "bash", {"-bash"}, "/home/u"),
            proc(201, 200, "vim", {"vim", "notes"}, "/home/u"),
            proc(300, 900, "bash", {"-bash"}, "/home/u"),
            proc(301, 300, "bash", {"bash", "/tmp/bin/codex"}, "/home/u/web"),
            proc(302, 301, "claude", {"claude", "-p", "sub"}, "/home/u/web"),
            proc(400, 1, "gnome-terminal-", {"/usr/libexec/gnome-terminal-server"}),
            proc(401, 400, "bash", {"bash"}, "/home/u"),
            proc(402, 401, "gemini", {"gemini"}, "/home/u/api"),
            proc(403, 402, "claude", {"claude"}, "/home/u/api"),
            proc(500, 1, "claude", {"claude"}, "/home/other", 1001),
            proc(600, 1, "tmux: server", {"tmux", "-L", "x"}),
            proc(601, 600, "bash", {"bash"}),
            proc(602, 601, "claude", {"claude"}, "/home/u/lib"),
            // The listed panes' server, with a pane opened after it was listed.
            proc(900, 1, "tmux: server", {"tmux"}),
            proc(700, 900, "bash", {"bash", "/tmp/bin/claude"}, "/home/u/new"),
        };
        const QList<TmuxPane> panes{pane("%1", 100, "✳ Fix login"), pane("%2", 200), pane("%3", 300, "host")};
        const QList<FoundAgent> found = findAgents(panes, procs, 1000, QStringLiteral("host"));
        // Found: one agent for each of panes %1 and %3, gemini in GNOME Terminal, and claude under
        // the unlisted tmux server 600.
        QCOMPARE(found.size(), 4);

        QCOMPARE(found[0].kind, QStringLiteral("claude"));
        QCOMPARE(found[0].pid, 101);
        QCOMPARE(found[0].cwd, QStringLiteral("/home/u/api"));
        // The leading marker and space are stripped from the pane title.
        QCOMPARE(found[0].title, QStringLiteral("Fix login"));
        QVERIFY(found[0].pane && found[0].readOnly.isEmpty());
        QCOMPARE(found[0].id, paneAgentId(panes[0]));

        // The agent nearest the pane, not the one it started; the title falls back to the session.
        QCOMPARE(found[1].kind, QStringLiteral("codex"));
        // Pane %3's title is "host", the same as the host name passed in, so the session name
        // "work" is used instead.
        QCOMPARE(found[1].title, QStringLiteral("work"));

        QCOMPARE(found[2].kind, QStringLiteral("gemini"));
        QCOMPARE(found[2].source, QStringLiteral("GNOME Terminal"));
        QVERIFY(!found[2].pane);
        QVERIFY(found[2].readOnly.contains(QLatin1String("GNOME Terminal")));

        QCOMPARE(found[3].pid, 602);
        QCOMPARE(found[3].source, QStringLiteral("tmux"));
        QVERIFY(found[3].readOnly.contains(QLatin1String("--tmux-socket")));

        // Same pane, same id; a new server behind the same socket starts over.
        TmuxPane again = panes[0];
        // A new changeKey keeps the same id, but a different server pid behind the same socket
        // gives a new one.
        again.changeKey = QStringLiteral("moved");
        QCOMPARE(paneAgentId(again), found[0].id);
        again.serverPid = 901;
        QVERIFY(paneAgentId(again) != found[0].id);
    }

    // The name is the last folder of cwd, with " 2", " 3" and so on added while it is taken. A
    // trailing slash is ignored, percent signs stay literal, and "/" falls back to the kind. In
    // the last row the newline becomes a space and the trailing \x01 does not survive.
    void names_data()
    {
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("name");
        QTest::newRow("folder") << "/home/u/api" << QStringList{} << "api";
        QTest::newRow("repeated") << "/srv/api" << QStringList{"api"} << "api 2";
        QTest::newRow("third") << "/x/api/" << QStringList{"api", "api 2"} << "api 3";
        QTest::newRow("percent signs") << "/src/fix %2 in %1" << QStringList{"fix %2 in %1"} << "fix %2 in %1 2";
        QTest::newRow("root") << "/" << QStringList{} << "claude";
        QTest::newRow("odd folder") << "/home/u/we\nird\x01" << QStringList{} << "we ird";
    }
    void names()
    {
        QFETCH(QString, cwd);
        QFETCH(QStringList, taken);
        QFETCH(QString, name);
        QCOMPARE(uniqueName(cwd, QStringLiteral("claude"), QSet<QString>(taken.begin(), taken.end())), name);
    }

    void screens_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text"); // question, activity or last message
        QTest::addColumn<QStringList>("options");
        QTest::newRow("permission in a box") << "permission-box.txt" << int(ScreenReading::Choice) << "Do you want to proceed?"
            << QStringList{"Yes", "Yes, and don't ask again for npm test commands", "No, and tell me what to do differently (esc)"};
        QTest::newRow("choice with descriptions") << "plan-choice.txt" << int(ScreenReading::Choice)
            << "Which database should the service use?" << QStringList{"PostgreSQL", "SQLite", "Something else"};
        QTest::newRow("working over a prompt") << "working-box.txt" << int(ScreenReading::Working) << "Pondering…" << QStringList{};
        QTest::newRow("working line") << "working-plain.txt" << int(ScreenReading::Working) << "Working" << QStringList{};
        QTest::newRow("idle after an answer") << "idle-answer.txt" << int(ScreenReading::Idle)
            << "⏺ I added README.md with the build steps\nand a short usage section." << QStringList{};
        QTest::newRow("a numbered list is no question") << "idle-after-list.txt" << int(ScreenReading::Idle)
            << "Here is what I changed:\n1. Fixed the parser\n2. Added two tests\n3. Updated the docs" << QStringList{};
        QTest::newRow("a shell") << "shell.txt" << int(ScreenReading::Unknown) << "" << QStringList{};
    }
    // Each row names a fixture, its expected state, and the text that state reports.
    void screens()
    {
        QFETCH(QString, file);
        QFETCH(int, state);
        QFETCH(QString, text);
        QFETCH(QStringList, options);
        const ScreenReading r = readScreen(screen(file));
        QCOMPARE(int(r.state), state);
        // Which field is compared depends on the state: the question for Choice, the activity for
        // Working, and the last message otherwise.
        const QString got = state == ScreenReading::Choice ? r.question
                          : state == ScreenReading::Working ? r.activity : r.lastMessage;
        QCOMPARE(got, text);
        QStringList labels;
        // Options must be numbered from 1 with no gaps, in screen order.
        for (qsizetype i = 0; i < r.options.size(); ++i) {
            QCOMPARE(r.options[i].n, i + 1);
            labels << r.options[i].label;
        }
        QCOMPARE(labels, options);
    }

    // recommended is an optional: true on the first option of the plan fixture, and unset, not
    // false, on the second. No lines, or only blank ones, read as Unknown.
    void recommendedOptionAndEmptyScreen()
    {
        const ScreenReading r = readScreen(screen(QStringLiteral("plan-choice.txt")));
        QCOMPARE(r.options[0].recommended, std::optional<bool>(true));
        QCOMPARE(r.options[1].recommended, std::nullopt);
        QCOMPARE(readScreen({}).state, ScreenReading::Unknown);
        QCOMPARE(readScreen({"", "   ", ""}).state, ScreenReading::Unknown);
    }

    // An answer is typed only while the screen still asks the question it answers.
    void stillAsksTheQuestion()
    {
        // With options asked, the screen must be a Choice with the same options. With none asked,
        // any Choice or an Unknown screen still counts, but Idle does not.
        const QList<halyard::Option> yesNo{{1, "Yes", {}}, {2, "No", {}}};
        const QList<halyard::Option> other{{1, "Yes", {}}, {2, "No", {}}, {3, "Never", {}}};
        const auto on = [](ScreenReading::State state, QList<halyard::Option> options = {}) {
            ScreenReading r;
            r.state = state;
            r.options = options;
            return r;
        };
        const struct {
            ScreenReading screen;
            QList<halyard::Option> asked;
            bool still;
        } cases[] = {
            {on(ScreenReading::Choice, yesNo), yesNo, true},
            {on(ScreenReading::Choice, other), yesNo, false},
            {on(ScreenReading::Idle), yesNo, false},
            {on(ScreenReading::Working), yesNo, false},
            {on(ScreenReading::Unknown), yesNo, false},
            {on(ScreenReading::Choice, other), {}, true},
            {on(ScreenReading::Unknown), {}, true},
            {on(ScreenReading::Idle), {}, false},
        };
        // The failure message shows the state number and how many options were asked, so a failing
        // case can be told apart.
        for (const auto& c : cases)
            QVERIFY2(stillAsks(c.screen, c.asked) == c.still, qPrintable(QString("state %1, %2 options asked")
                                                                             .arg(c.screen.state).arg(c.asked.size())));
    }

    // claude answers 2 with the key "2". gemini answers 12 with "1", "2" and then Enter. The stop
    // key differs by kind.
    void keys()
    {
        QCOMPARE(answerKeys("claude", 2), QStringList{"2"});
        QCOMPARE(answerKeys("gemini", 12), (QStringList{"1", "2", "Enter"}));
        QCOMPARE(stopKeys("claude"), QStringList{"Escape"});
        QCOMPARE(stopKeys("pi"), QStringList{"C-c"});
    }

    // typeableText drops the escape byte, bell and NUL, turns CRLF and lone CR into "\n", and
    // leaves key names, quotes and shell characters as they are. oneLine then joins the lines with
    // spaces.
    void textCleaning_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << "hello" << "hello" << "hello";
        QTest::newRow("key names stay words") << "C-c Enter Escape" << "C-c Enter Escape" << "C-c Enter Escape";
        QTest::newRow("escape byte dropped") << "a\x1b[31mb" << "a[31mb" << "a[31mb";
        QTest::newRow("line breaks") << "one\r\ntwo\rthree" << "one\ntwo\nthree" << "one two three";
        QTest::newRow("bell and nul") << QString("x\x07y") + QChar(0) + "z" << "xyz" << "xyz";
        QTest::newRow("quotes and shell") << "$(rm -rf ~) `id` \"q\" 's'" << "$(rm -rf ~) `id` \"q\" 's'" << "$(rm -rf ~) `id` \"q\" 's'";
    }
    void textCleaning()
    {
        QFETCH(QString, in);
        QFETCH(QString, typed);
        QFETCH(QString, line);
        QCOMPARE(typeableText(in), typed);
        QCOMPARE(oneLine(in), line);
    }

    // Valid rows gain our hooks. A hooks value that isn't an object, or an event that isn't a
    // list, is refused by both adding and removing.
    void hookSettings_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QByteArray("{}") << true;
        QTest::newRow("other settings") << QByteArray(R"({"model":"opus","env":{"A":"1"}})") << true;
        QTest::newRow("user hooks") << QByteArray(R"({"hooks":{"Stop":[{"matcher":"","hooks":[{"type":"command","command":"notify-send done"}]}],
            "PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"/usr/bin/audit"}]}],
            "SubagentStop":[{"hooks":[{"type":"command","command":"x"}]}]}})") << true;
        QTest::newRow("hooks not an object") << QByteArray(R"({"hooks":"none"})") << false;
        QTest::newRow("event not a list") << QByteArray(R"({"hooks":{"Stop":{"command":"x"}}})") << false;
    }
    void hookSettings()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, valid);
        const QJsonObject settings = QJsonDocument::fromJson(before).object();
        QString error;
        // The install path contains a space, so the expected command wraps it in single quotes.
        const auto added = withOurHooks(settings, QStringLiteral("/opt/hal yard/cleat"), &error);
        QCOMPARE(bool(added), valid);
        if (!valid) {
            QVERIFY(!error.isEmpty());
            QVERIFY(!withoutOurHooks(settings, &error));
            return;
        }
        // For each event, our group comes last, after any groups the user already had.
        for (const QString& event : claudeHookEvents()) {
            const QJsonArray groups = added->value("hooks").toObject().value(event).toArray();
            QCOMPARE(groups.last().toObject().value("hooks").toArray().first().toObject().value("command").toString(),
                     QStringLiteral("'/opt/hal yard/cleat' hook %1").arg(event));
        }
        // The user's entries come first and stay as they were.
        const QJsonObject userHooks = settings.value("hooks").toObject();
        for (auto it = userHooks.begin(); it != userHooks.end(); ++it)
            QCOMPARE(added->value("hooks").toObject().value(it.key()).toArray().first(), it.value().toArray().first());
        for (const QString& key : settings.keys())
            if (key != QLatin1String("hooks"))
                QCOMPARE(added->value(key), settings.value(key));
        // Installing again replaces ours; removing gives the file back as it was.
        QCOMPARE(*withOurHooks(*added, QStringLiteral("/opt/hal yard/cleat"), &error), *added);
        // Installing from another path must replace our Stop entry, so the number of Stop groups
        // stays the same.
        const auto moved = withOurHooks(*added, QStringLiteral("/usr/libexec/halyard/cleat"), &error);
        QCOMPARE(moved->value("hooks").toObject().value("Stop").toArray().size(),
                 added->value("hooks").toObject().value("Stop").toArray().size());
        // Removal after a move still gives back the original settings, so ours are recognized
        // whatever path was installed.
        QCOMPARE(*withoutOurHooks(*moved, &error), settings);
    }

    // Recognized: a hookCommand result and a bare "cleat hook …". Not recognized: cleat inside a
    // quoted argument, a program whose name only ends in cleat, or our command followed by more
    // shell.
    void ourCommands()
    {
        QVERIFY(isOurHookCommand(hookCommand("/usr/lib/halyard/cleat", "Stop")));
        QVERIFY(isOurHookCommand("cleat hook Notification"));
        QVERIFY(!isOurHookCommand("notify-send 'cleat hook Stop'"));
        QVERIFY(!isOurHookCommand("/usr/bin/mycleat hook Stop"));
        QVERIFY(!isOurHookCommand("'/x/cleat' hook Stop; rm -rf ~"));
    }

    // Rows follow the /proc/net/tcp layout, with hex ports after the colon. socketOwner gives the
    // uid of the row whose local port is the first number and remote port the second. Row 2, the
    // reverse direction, belongs to uid 0 and must not match.
    void socketOwners()
    {
        const QByteArray table =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
            "   0: 0100007F:1E2D 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 100\n"
            "   1: 0100007F:A1B2 0100007F:1E2D 01 00000000:00000000 00:00000000 00000000  1000        0 101\n"
            "   2: 0100007F:1E2D 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000     0        0 102\n"
            "   3: 0100007F:C3D4 0100007F:1E2D 01 00000000:00000000 00:00000000 00000000  1001        0 103\n";
        QCOMPARE(socketOwner(table, 0xA1B2, 0x1E2D), std::optional<uint>(1000));
        QCOMPARE(socketOwner(table, 0xC3D4, 0x1E2D), std::optional<uint>(1001));
        // No row with that pair of ports gives no owner, and so does text that isn't a table.
        QCOMPARE(socketOwner(table, 0x1111, 0x1E2D), std::nullopt);
        QCOMPARE(socketOwner("garbage", 1, 2), std::nullopt);
    }

    // The non-JSON line and the summary entry give no messages. The user line becomes role "me"
    // with its ISO timestamp in milliseconds, and the tool_use becomes "tool". model comes from
    // the last assistant line, m-2.
    void sessionLog()
    {
        const QByteArray log =
            R"({"type":"user","timestamp":"2026-01-02T03:04:05.000Z","message":{"role":"user","content":"fix it"}})" "\n"
            "not json\n"
            R"({"type":"assistant","message":{"role":"assistant","model":"m-1","content":[{"type":"tool_use","name":"Bash"}]}})" "\n"
            R"({"type":"summary","summary":"x"})" "\n"
            R"({"type":"assistant","message":{"role":"assistant","model":"m-2","content":[{"type":"text","text":"Fixed."}]}})" "\n";
        const SessionMessages all = parseClaudeLog(log, 10);
        QCOMPARE(all.messages.size(), 3);
        QCOMPARE(all.messages[0].toObject().value("role").toString(), QStringLiteral("me"));
        QCOMPARE(all.messages[0].toObject().value("ts").toInteger(), 1767323045000);
        QCOMPARE(all.messages[1].toObject().value("role").toString(), QStringLiteral("tool"));
        QCOMPARE(all.model, std::optional<QString>("m-2"));
        QCOMPARE(all.lastAgentText, QStringLiteral("Fixed."));
        // The second argument caps how many messages are kept, so 1 leaves a single one.
        QCOMPARE(parseClaudeLog(log, 1).messages.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestLocalParse)
#include "test_local_parse.moc"
