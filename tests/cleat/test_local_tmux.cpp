// cleat serving this computer's agents: a real tmux server on a private
// socket, fake agent programs of ours in its panes, the real cleat.

#include "LocalWorld.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

using namespace cleattest;

class TestLocalTmux : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalWorld> w;
    std::unique_ptr<EventStream> events;
    // Folders under the world's root. The first two agents run in them, and later tests tell
    // agents apart by these paths as their cwd.
    QString alpha, beta;
    // tmux pane ids of the agents started in alpha and beta on server 0. Later tests reuse these
    // same agents and what earlier tests left on their screens, so the slots rely on Qt running
    // them in declaration order.
    QString claudePane, codexPane;

    // Waits until the newest view in the event stream satisfies pred, giving up after ms
    // milliseconds (6 s unless given), and returns whether it was met.
    bool waitView(const std::function<bool(const LocalView&)>& pred, int ms = 6000)
    {
        return events->waitFor([&](const EventStream::Events& evs) { return pred(lastView(evs)); }, ms);
    }
    // A snapshot of the latest view as it stands, without waiting.
    LocalView view() const { return lastView(events->events()); }
    // The agent in that pane, once it has been found.
    QString idOf(const QString& pane)
    {
        // The wait's result is ignored. If the agent never appears, the lookup below returns an
        // empty id, and the caller's later checks fail instead.
        waitView([&](const LocalView& v) { return !v.agentWithPane(pane).isEmpty(); });
        return view().agentWithPane(pane).value("id").toString();
    }
    // Polls the pane's screen on the given tmux server (0 unless stated) every 100 ms for up to 50
    // tries, about 5 s. On failure it logs the last screen so the mismatch can be seen.
    bool screenShows(const QString& pane, const QString& text, int server = 0)
    {
        for (int i = 0; i < 50; ++i) {
            if (w->screen(pane, server).contains(text))
                return true;
            QThread::msleep(100);
        }
        qWarning().noquote() << w->screen(pane, server);
        return false;
    }
    // Posts an action and returns its receipt.
    QJsonObject act(const QJsonObject& body)
    {
        // The POST answers at once with a request id. The outcome arrives later as a receipt event
        // carrying that same req.
        const Response r = w->cleat.postJson("/api/act", body);
        const std::string req = r.json().value("req").toString().toStdString();
        QJsonObject receipt;
        // Scans every event gathered so far, not only new ones, so a receipt delivered before the
        // wait begins is still found. If none matches within 5 s, the empty object is returned,
        // and its ok reads as false.
        events->waitFor(
            [&](const EventStream::Events& evs) {
                for (const auto& e : evs)
                    if (e.name == "receipt") {
                        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(e.data)).object();
                        if (o.value("req").toString().toStdString() == req) {
                            receipt = o;
                            return true;
                        }
                    }
                return false;
            },
            5000);
        return receipt;
    }

private slots:
    void initTestCase()
    {
        // Every test drives a real tmux server, so the whole case is skipped without tmux.
        if (QStandardPaths::findExecutable("tmux").isEmpty())
            QSKIP("tmux isn't installed");
        w = std::make_unique<LocalWorld>();
        alpha = w->folder("alpha");
        beta = w->folder("beta");
        // If cleat fails to start, its own output becomes the failure message.
        QVERIFY2(w->startCleat(2), w->cleat.output().constData());
        // The stream opens before any agent is started, so it gathers the views from their
        // discovery onward.
        events = std::make_unique<EventStream>(w->cleat);
        claudePane = w->agent("claude", alpha);
        codexPane = w->agent("codex", beta);
        // tmux pane ids begin with '%'. Anything else means the agent's pane wasn't made.
        QVERIFY(claudePane.startsWith('%') && codexPane.startsWith('%'));
    }

    void findsAgentsInPanesWindowsAndSessions()
    {
        // A second agent of the same kind in the same folder, on server 0 in a new session named
        // other, whose name must therefore differ from the first one's.
        const QString second = w->agent("claude", alpha, 0, "other");
        // Two windows that aren't agents: a plain sleep, and a sleep renamed with exec -a so its
        // process name merely begins with an agent kind. Neither may be counted as an agent.
        w->window({"sleep", "600"}, beta);
        w->window({"bash", "-c", "exec -a claude-helper sleep 600"}, beta);
        QVERIFY(waitView([&](const LocalView& v) { return !v.agentWithPane(second).isEmpty() && !v.agentWithPane(codexPane).isEmpty()
                                                          && !v.agentWithPane(claudePane).isEmpty(); }));
        LocalView v = view();
        int ours = 0;
        // Other agents on this computer may also be found, so only agents whose cwd lies under the
        // world's root count. Exactly three means neither decoy window was taken for an agent.
        for (const QJsonValue& a : v.agents)
            ours += a.toObject().value("cwd").toString().startsWith(w->root());
        QCOMPARE(ours, 3);
        const QJsonObject first = v.agentWithPane(claudePane);
        QCOMPARE(first.value("kind").toString(), QString("claude"));
        QCOMPARE(first.value("cwd").toString(), alpha);
        QCOMPARE(first.value("status").toString(), QString("idle"));
        // A local agent carries neither read_only nor source.
        QVERIFY(!first.contains("read_only") && !first.contains("source"));
        QCOMPARE(v.agentWithPane(codexPane).value("kind").toString(), QString("codex"));
        QCOMPARE(v.agentWithPane(codexPane).value("name").toString(), QString("beta"));
        // Two agents in one folder get the folder's name and the folder's name followed by 2.
        // Which agent gets which isn't fixed, so the names are compared as a set.
        QSet<QString> names{first.value("name").toString(), v.agentWithPane(second).value("name").toString()};
        QCOMPARE(names, (QSet<QString>{"alpha", "alpha 2"}));

        // Ids and names hold across polls.
        const QString id = first.value("id").toString();
        QTest::qWait(2500);
        QCOMPARE(idOf(claudePane), id);
        QCOMPARE(view().agentWithPane(claudePane).value("name").toString(), first.value("name").toString());
        // Killing the session removes the second agent's pane, and the view must then drop that
        // agent.
        w->tmux(w->socket(), {"kill-session", "-t", "other"});
        QVERIFY(waitView([&](const LocalView& v) { return v.agentWithPane(second).isEmpty(); }));
    }

    void promptTypesTextLiterally()
    {
        // Mixes tmux key names, escape notation, shell substitutions, backticks, both quote kinds
        // and a raw escape byte. Each must reach the agent as plain typed text.
        const QString text = "C-c Enter Escape \\e[A $(touch pwned) `id`; \"double\" 'single' \x1b[31m end";
        const QJsonObject receipt = act({{"action", "prompt"}, {"agent", idOf(codexPane)}, {"text", text}});
        QVERIFY2(receipt.value("ok").toBool(), qPrintable(receipt.value("text").toString()));
        // The fake agent echoes what it received. Everything appears word for word except the raw
        // escape byte, which doesn't show on the screen.
        QVERIFY(screenShows(codexPane, "You said: C-c Enter Escape \\e[A $(touch pwned) `id`; \"double\" 'single' [31m end"));
        // Had the text passed through a shell, the substitution would have created this file in
        // the agent's folder.
        QVERIFY(!QFile::exists(beta + "/pwned"));
    }

    void questionFromTheScreenAnsweredWithADigit()
    {
        const QString id = idOf(claudePane);
        // The fake agent answers the prompt ask by drawing a question on its screen.
        QVERIFY(act({{"action", "prompt"}, {"agent", id}, {"text", "ask"}}).value("ok").toBool());
        QVERIFY(waitView([&](const LocalView& v) { return v.itemOf(id).value("kind") == "question"; }));
        const LocalView v = view();
        QCOMPARE(v.agentWithPane(claudePane).value("status").toString(), QString("blocked"));
        const QJsonObject item = v.itemOf(id);
        QCOMPARE(item.value("title").toString(), QString("Do you want to make this edit to main.c?"));
        const QJsonArray options = item.value("options").toArray();
        QCOMPARE(options.size(), 3);
        // Options are indexed from 0 in the array, but answers count from 1. So option 2 below
        // picks options[1], the recommended one, as the receipt text confirms.
        QCOMPARE(options[1].toObject().value("label").toString(), QString("Yes, allow all edits this session"));
        QCOMPARE(options[1].toObject().value("recommended").toBool(), true);

        // Option 9 lies beyond the three offered and is refused.
        QCOMPARE(act({{"action", "answer"}, {"agent", id}, {"item", item.value("id")}, {"option", 9}}).value("ok").toBool(), false);
        const QJsonObject receipt = act({{"action", "answer"}, {"agent", id}, {"item", item.value("id")}, {"option", 2}});
        QVERIFY2(receipt.value("ok").toBool(), qPrintable(receipt.value("text").toString()));
        QVERIFY(receipt.value("text").toString().contains("Yes, allow all edits this session"));
        // The fake agent echoes the digit it was sent.
        QVERIFY(screenShows(claudePane, "Answered 2"));
        QVERIFY(waitView([&](const LocalView& v) { return v.itemOf(id).value("kind") != "question"; }));
    }

    // Answered in the terminal, the question leaves the screen while the
    // agent reads on: a digit from Halyard is refused, not typed.
    void answerRefusedOnceTheQuestionHasLeftTheScreen()
    {
        const QString id = idOf(claudePane);
        QVERIFY(act({{"action", "prompt"}, {"agent", id}, {"text", "askread"}}).value("ok").toBool());
        // Three options in the item show the question has been read off the screen.
        QVERIFY(waitView([&](const LocalView& v) { return v.itemOf(id).value("options").toArray().size() == 3; }));
        const QJsonValue item = view().itemOf(id).value("id");
        // Answers 3 directly in the terminal, bypassing cleat. The fake agent then moves on to
        // reading.
        w->tmux(w->socket(), {"send-keys", "-t", claudePane, "3"});
        QVERIFY(screenShows(claudePane, "Reading Makefile"));

        // The item named here is now stale. The answer must be refused, not typed as a digit into
        // whatever the screen shows now.
        const QJsonObject receipt = act({{"action", "answer"}, {"agent", id}, {"item", item}, {"option", 1}});
        QCOMPARE(receipt.value("ok").toBool(), false);
        QCOMPARE(receipt.value("text").toString(),
                 view().agentWithPane(claudePane).value("name").toString() + " isn't asking that any more, so Halyard typed nothing.");
        QVERIFY(waitView([&](const LocalView& v) { return v.itemOf(id).isEmpty(); }));
        // Enter lets the fake agent go on. Went on with [] shows that no stray digit from cleat
        // reached it.
        w->tmux(w->socket(), {"send-keys", "-t", claudePane, "Enter"});
        QVERIFY(screenShows(claudePane, "Went on with []"));
    }

    void stopInterrupts()
    {
        const QString id = idOf(codexPane);
        // The fake agent answers work by staying busy, which must show as working with that
        // activity text.
        act({{"action", "prompt"}, {"agent", id}, {"text", "work"}});
        QVERIFY(waitView([&](const LocalView& v) { return v.agentWithPane(codexPane).value("status") == "working"
                                                          && v.agentWithPane(codexPane).value("activity") == "Working…"; }));
        // stop sends Escape, as the receipt text states, and the fake agent reports the interrupt.
        const QJsonObject receipt = act({{"action", "stop"}, {"agent", id}});
        QVERIFY(receipt.value("ok").toBool());
        QCOMPARE(receipt.value("text").toString(), QString("Sent Escape to beta."));
        QVERIFY(screenShows(codexPane, "Interrupted by user"));
        // Work that ends on the screen is finished work.
        QVERIFY(waitView([&](const LocalView& v) { return v.agentWithPane(codexPane).value("status") == "done"; }));
    }

    void hooksRaiseQuestionsAndFinishWork()
    {
        const QString id = idOf(claudePane);
        // This question is expected to arrive through the hook rather than only the screen. Its
        // title, its three options and the session fake-session are all checked.
        act({{"action", "prompt"}, {"agent", id}, {"text", "hookask"}});
        QVERIFY(waitView([&](const LocalView& v) {
            return v.itemOf(id).value("title") == "Claude needs your permission to use Bash"
                && v.itemOf(id).value("options").toArray().size() == 3;
        }));
        QCOMPARE(view().agentWithPane(claudePane).value("status").toString(), QString("blocked"));
        QCOMPARE(view().agentWithPane(claudePane).value("session").toString(), QString("fake-session"));
        const QJsonObject item = view().itemOf(id);
        QVERIFY(act({{"action", "answer"}, {"agent", id}, {"item", item.value("id")}, {"option", 1}}).value("ok").toBool());
        QVERIFY(screenShows(claudePane, "Answered 1"));
        // After answer 1 the agent is working again.
        QVERIFY(waitView([&](const LocalView& v) { return v.agentWithPane(claudePane).value("status") == "working"; }));

        // Refused in the terminal itself: no hook follows, the prompt comes back.
        act({{"action", "prompt"}, {"agent", id}, {"text", "hookask"}});
        QVERIFY(waitView([&](const LocalView& v) { return v.agentWithPane(claudePane).value("status") == "blocked"; }));
        QTest::qWait(2100);
        // Refusing with 3 in the terminal sends no hook. cleat must see from the screen alone that
        // the question is gone and the agent idle.
        w->tmux(w->socket(), {"send-keys", "-t", claudePane, "3"});
        QVERIFY(waitView([&](const LocalView& v) {
            return v.agentWithPane(claudePane).value("status") == "idle" && v.itemOf(id).isEmpty();
        }));

        // hookdone finishes the work, and the done item's body carries the last message.
        act({{"action", "prompt"}, {"agent", id}, {"text", "hookdone"}});
        QVERIFY(waitView([&](const LocalView& v) {
            return v.agentWithPane(claudePane).value("status") == "done" && v.itemOf(id).value("body") == "All tests pass.";
        }));
    }

    // A hook's text with half a surrogate pair reaches the views as U+FFFD.
    void hookTextsCarryNoHalfPairs()
    {
        const QString id = idOf(claudePane);
        const std::string body = R"({"event":"Stop","pid":0,"payload":{"session_id":"fake-session",)"
                                 R"("last_assistant_message":"lone \ud800 end"}})";
        const Response r = w->cleat.post("/api/hook", body);
        QVERIFY2(r.status == 200, qPrintable(r.text()));
        // The lone half turns into U+FFFD in the done item's body.
        QVERIFY(waitView([&](const LocalView& v) { return v.itemOf(id).value("body") == QString("lone \uFFFD end"); }));
        // No event sent to the views may still carry an escaped high surrogate.
        for (const auto& e : events->events())
            QVERIFY(e.data.find("\\ud8") == std::string::npos);
    }

    void badHookEventsAreRefused()
    {
        // A well-formed Stop event, so that the header check below is the only thing that can
        // fail.
        const std::string good = R"({"event":"Stop","pid":1,"payload":{}})";
        // Bad JSON, a JSON array instead of an object, and an unknown event name are each answered
        // with 400.
        QCOMPARE(w->cleat.post("/api/hook", "{not json").status, 400);
        QCOMPARE(w->cleat.post("/api/hook", "[1,2]").status, 400);
        QCOMPARE(w->cleat.post("/api/hook", R"({"event":"Explode","payload":{}})").status, 400);
        // A wrong X-Cleat value gets 401 even with a valid body.
        QCOMPARE(w->cleat.post("/api/hook", good, httplib::Headers{{"X-Cleat", "wrong"}}).status, 401);
        // cleat hook itself says what went wrong in one line and never blocks the agent.
        CliRun r = w->cleat.runCli({"hook"});
        // Run without the input it needs, the hook subcommand exits 1 with a usage line.
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.output.startsWith("cleat: usage"));

        // Changing to another user needs root. Without root, setpriv or curl, the rest is skipped,
        // and the checks above still count.
        if (::getuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty() || QStandardPaths::findExecutable("curl").isEmpty())
            QSKIP("needs root, setpriv and curl to speak as another user");
        // Another user who somehow holds the token is still refused.
        QProcess p;
        // curl runs as uid and gid 65534 with no supplementary groups. It sends the correct token
        // and prints only the HTTP status code.
        p.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                            "-H", QString("X-Cleat: %1").arg(QString::fromStdString(w->cleat.token())), "-d", QString::fromStdString(good),
                            QString("http://127.0.0.1:%1/api/hook").arg(w->cleat.port())});
        QVERIFY(p.waitForFinished(10000));
        // 403 rather than 401: the token is right, but the calling user is refused.
        QCOMPARE(p.readAllStandardOutput(), QByteArray("403"));
    }

    void readPeekAndTools()
    {
        // A git HEAD written into alpha, so the peek reports the branch feature-x from it.
        QDir().mkpath(alpha + "/.git");
        QFile head(alpha + "/.git/HEAD");
        QVERIFY(head.open(QIODevice::WriteOnly));
        head.write("ref: refs/heads/feature-x\n");
        head.close();
        const QString id = idOf(claudePane);
        // Reads up to 200 lines of the pane, far enough back to still hold the Answered 1 from the
        // hook test.
        Response r = w->cleat.postJson("/api/read", {{"agent", id}, {"lines", 200}});
        QCOMPARE(r.status, 200);
        QVERIFY(r.json().value("text").toString().contains("Answered 1"));

        // The peek returns the branch, the model, the current screen and the messages. The last
        // message is the text from the hookdone run.
        r = w->cleat.postJson("/api/peek", {{"agent", id}, {"limit", 50}});
        QCOMPARE(r.status, 200);
        const QJsonObject peek = r.json();
        QCOMPARE(peek.value("branch").toString(), QString("feature-x"));
        QCOMPARE(peek.value("model").toString(), QString("fake-model-1"));
        QVERIFY(peek.value("screen").toString().contains("All tests pass."));
        const QJsonArray msgs = peek.value("messages").toArray();
        QVERIFY(msgs.size() >= 2);
        QCOMPARE(msgs.last().toObject().value("text").toString(), QString("All tests pass."));
        // An unknown agent id gets 404.
        QCOMPARE(w->cleat.postJson("/api/read", {{"agent", "nobody"}, {"lines", 5}}).status, 404);

        // Tools are listed by id with installed and version fields. The fake agent kind reports
        // 1.2.3, and a kind with no program reports installed as false.
        r = w->cleat.get("/api/tools");
        QCOMPARE(r.status, 200);
        QHash<QString, QJsonObject> tools;
        for (const QJsonValue& t : r.json().value("tools").toArray())
            tools.insert(t.toObject().value("id").toString(), t.toObject());
        QVERIFY(tools.value("tmux").value("installed").toBool());
        QVERIFY(!tools.value("tmux").value("version").toString().isEmpty());
        QCOMPARE(tools.value("claude").value("version").toString(), QString("1.2.3"));
        QCOMPARE(tools.value("gemini").value("installed").toBool(), false);
    }

    void focusAndStart()
    {
        // Focus succeeds even when no terminal shows tmux, and its text says so.
        QJsonObject receipt = act({{"action", "focus"}, {"agent", idOf(codexPane)}});
        QVERIFY2(receipt.value("ok").toBool(), qPrintable(receipt.value("text").toString()));
        QVERIFY(receipt.value("text").toString().contains("no terminal shows tmux"));

        const QString gamma = w->folder("gamma");
        // Starts a new agent in a fresh folder. The receipt names the new agent's id, which must
        // match the agent then found in gamma.
        receipt = act({{"action", "start"}, {"machine", "local"}, {"cwd", gamma}, {"agent_kind", "claude"}});
        QVERIFY2(receipt.value("ok").toBool(), qPrintable(receipt.value("text").toString()));
        const QString started = receipt.value("agent").toString();
        QVERIFY(!started.isEmpty());
        QVERIFY(waitView([&](const LocalView& v) { return v.agentIn(gamma).value("id") == started; }));
        QVERIFY(screenShows(view().agentIn(gamma).value("pane").toString(), "claude (fake) in " + gamma));

        // Each bad start paired with words its refusal must contain: a missing or relative folder,
        // an unknown kind, and a kind that isn't installed.
        struct Case {
            const char* cwd;
            const char* kind;
            const char* says;
        } cases[] = {
            {"/no/such/folder", "claude", "doesn't exist"},
            {"relative/path", "claude", "doesn't exist"},
            {"/tmp", "vim", "doesn't know the agent kind"},
            {"/tmp", "gemini", "isn't installed"},
        };
        for (const Case& c : cases) {
            receipt = act({{"action", "start"}, {"machine", "local"}, {"cwd", c.cwd}, {"agent_kind", c.kind}});
            QVERIFY2(!receipt.value("ok").toBool() && receipt.value("text").toString().contains(c.says),
                     qPrintable(receipt.value("text").toString()));
        }
    }

    void killClosesThePane()
    {
        const QString id = idOf(codexPane);
        const QJsonObject receipt = act({{"action", "kill"}, {"agent", id}});
        QVERIFY(receipt.value("ok").toBool());
        // act has already waited for the receipt, so by now the pane must be gone from tmux.
        QVERIFY(!w->tmux(w->socket(), {"list-panes", "-a", "-F", "#{pane_id}"}).out.split('\n').contains(codexPane));
        QVERIFY(waitView([&](const LocalView& v) { return v.agentWithPane(codexPane).isEmpty() && v.itemOf(id).isEmpty(); }, 3000));
        // Stopping an agent that has been killed is refused.
        QCOMPARE(act({{"action", "stop"}, {"agent", id}}).value("ok").toBool(), false);
    }

    void twoHundredPanes()
    {
        const QString delta = w->folder("delta");
        // On server 1 in session many: one agent among 199 plain windows, 200 panes in all.
        const QString agentPane = w->agent("claude", delta, 1, "many");
        for (int i = 0; i < 199; ++i)
            w->window({"sleep", "600"}, delta, 1, "many");
        // All 200 panes must exist before discovery is awaited, and discovery gets a longer 8 s.
        QCOMPARE(w->tmux(w->socket(1), {"list-panes", "-a", "-F", "#{pane_id}"}).out.trimmed().split('\n').size(), 200);
        // Pane ids repeat across servers; the folder tells this agent apart.
        QVERIFY(waitView([&](const LocalView& v) { return !v.agentIn(delta).isEmpty(); }, 8000));
        // The agent is reached by its folder's id, and its echo is then checked on server 1.
        QVERIFY(act({{"action", "prompt"}, {"agent", view().agentIn(delta).value("id")}, {"text", "hello"}}).value("ok").toBool());
        QVERIFY(screenShows(agentPane, "You said: hello", 1));
    }

    void tmuxDyingMidPoll()
    {
        QVERIFY(!view().agentIn(alpha).isEmpty());
        // Kills server 0 under a running cleat. The agents in alpha and beta must vanish, the one
        // on server 1 in delta must stay, and cleat must keep serving.
        w->killServer(w->socket());
        // On failure, prints the agents still listed.
        QVERIFY2(waitView([&](const LocalView& v) { return v.agentIn(alpha).isEmpty() && v.agentIn(beta).isEmpty(); }),
                 QJsonDocument(view().agents).toJson().constData());
        QVERIFY(!view().agentIn(w->folder("delta")).isEmpty());
        QCOMPARE(w->cleat.get("/api/status").status, 200);
        QVERIFY(w->cleat.running());
    }

    void cleanupTestCase()
    {
        // The stream reads from cleat, which the world owns, so the stream is dropped before the
        // world.
        events.reset();
        w.reset();
    }
};

QTEST_GUILESS_MAIN(TestLocalTmux)
#include "test_local_tmux.moc"
