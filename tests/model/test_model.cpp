/*
 * Exercises AppModel with a FakeConnector and a shared FakeClock. It covers snapshots applied
 * through applyView, the sorted inbox and overall status, and the undo window in which scheduled
 * actions can be taken back. It also covers the acts, chat routes and receipts that pass through
 * the connector. Each test builds a FakeConnector before its model and reads the model's requests
 * back through count() and at(). Every delay is driven by advancing the fake clock. Receipts may
 * come before or after the connector answers a request, and several tests check that the model
 * settles once either way.
 */
#include "model/AppModel.h"

#include "FakeConnector.h"
#include "base/Clock.h"

#include <QSignalSpy>
#include <QtTest>

using namespace halyard;
using halyard::test::FakeConnector;

namespace {

// Item factory: the title is the id, and created orders items within a kind in the inbox.
Item makeItem(const QString& id, const QString& kind, qint64 created, const QString& agent = "a1")
{
    Item i;
    i.id = id;
    i.agent = agent;
    i.kind = kind;
    i.title = id;
    i.created = created;
    return i;
}

// Every agent is placed on machine m1, the one machine mesh() builds.
Agent makeAgent(const QString& id, const QString& name, const QString& status = "idle")
{
    Agent a;
    a.id = id;
    a.machine = "m1";
    a.pane = "p";
    a.kind = "claude";
    a.name = name;
    a.title = name;
    a.cwd = "/work/app";
    a.status = status;
    return a;
}

// One-machine snapshot: m1 is both me and online, the view is connected, and it holds the given
// inbox and agents.
MeshView mesh(const QList<Item>& inbox, const QList<Agent>& agents = {})
{
    MeshView v;
    v.me = "m1";
    MachineState ms;
    ms.machine.id = "m1";
    ms.machine.name = "here";
    ms.agents = agents;
    ms.inbox = inbox;
    v.machines = {ms};
    v.online = {"m1"};
    v.connected = true;
    return v;
}

// Flattens items to their ids so order can be checked in one QCOMPARE.
QStringList ids(const QList<Item>& items)
{
    QStringList out;
    for (const auto& i : items)
        out << i.id;
    return out;
}

} // namespace

class TestModel : public QObject {
    Q_OBJECT

    FakeClock* clock = nullptr;

private slots:
    void init()
    {
        // The fake clock is made shared before any model exists. Models are locals of the test
        // slots, so they are gone before cleanup unsets and deletes it.
        clock = new FakeClock;
        Clock::setShared(clock);
    }
    void cleanup()
    {
        Clock::setShared(nullptr);
        delete clock;
    }

    void newItemsAreReportedBeforePublishing()
    {
        FakeConnector conn;
        AppModel model;
        QList<QStringList> reported;
        bool viewWasOld = false;
        // onNewItems runs before the new view is published: inside the callback, model.view()
        // still holds the previous inbox, which viewWasOld captures.
        model.onNewItems = [&](const QList<Item>& items) {
            reported << ids(items);
            viewWasOld = !model.view() || model.view()->machines[0].inbox.size() != 4;
        };
        const auto q = [](int n) { return makeItem(QString("q%1").arg(n), "question", n); };
        model.applyView(mesh({q(1), q(2), q(3)}));
        QVERIFY(reported.isEmpty()); // the first snapshot is never new
        // The first snapshot sets the baseline; q4 is the only id not seen before.
        model.applyView(mesh({q(1), q(2), q(3), q(4)}));
        QCOMPARE(reported, (QList<QStringList>{{"q4"}}));
        QVERIFY(viewWasOld);
        model.applyView(mesh({q(1), q(2), q(3)}));
        model.applyView(mesh({q(1), q(2), q(3), q(4)}));
        QCOMPARE(reported.size(), 2); // an item that went away and came back is new again
    }

    void inboxPutsQuestionsFirstThenNewest()
    {
        FakeConnector conn;
        AppModel model;
        // Questions come first, newest created first: q-new (40), then q-old (1). Then done items:
        // done-new (50), then done-old (10).
        model.applyView(mesh({makeItem("done-new", "done", 50), makeItem("q-old", "question", 1),
                              makeItem("done-old", "done", 10), makeItem("q-new", "question", 40)}));
        QCOMPARE(ids(model.inbox()), (QStringList{"q-new", "q-old", "done-new", "done-old"}));
        QCOMPARE(model.questionCount(), 2);
        QCOMPARE(model.overallStatus(), QString("blocked"));
    }

    void overallStatus_data()
    {
        QTest::addColumn<QList<Item>>("inbox");
        QTest::addColumn<QString>("agentStatus");
        QTest::addColumn<QString>("expected");
        // The rows show the order: any question gives blocked, otherwise a working agent gives
        // working, otherwise a done item gives done, else idle.
        QTest::newRow("question wins") << QList<Item>{makeItem("q", "question", 1)} << "working" << "blocked";
        QTest::newRow("working agent") << QList<Item>{makeItem("d", "done", 1)} << "working" << "working";
        QTest::newRow("finished work") << QList<Item>{makeItem("d", "done", 1)} << "idle" << "done";
        QTest::newRow("nothing") << QList<Item>{} << "idle" << "idle";
    }
    void overallStatus()
    {
        QFETCH(QList<Item>, inbox);
        QFETCH(QString, agentStatus);
        QFETCH(QString, expected);
        FakeConnector conn;
        AppModel model;
        // The single agent a1 owns every item here and carries the row's status.
        model.applyView(mesh(inbox, {makeAgent("a1", "x", agentStatus)}));
        QCOMPARE(model.overallStatus(), expected);
    }

    void agentsSortLikeAFileBrowser()
    {
        FakeConnector conn;
        AppModel model;
        // Names sort case-insensitively with digits compared by value. That gives A, Agent08,
        // agent9, agent10, b: 8 < 9 < 10 rather than character by character.
        model.applyView(mesh({}, {makeAgent("1", "b"), makeAgent("2", "agent10"), makeAgent("3", "A"),
                                  makeAgent("4", "agent9"), makeAgent("5", "Agent08")}));
        QStringList names;
        for (const auto& a : model.agents())
            names << a.name;
        QCOMPARE(names, (QStringList{"A", "Agent08", "agent9", "agent10", "b"}));
        // agent() and machine() look up by id and come back empty for an unknown id.
        QCOMPARE(model.agent("4")->name, QString("agent9"));
        QVERIFY(!model.agent("nope"));
        QCOMPARE(model.machine("m1")->name, QString("here"));
    }

    void clearHidesAtOnceAndTakeBackSendsNothing()
    {
        FakeConnector conn;
        AppModel model;
        const Item q = makeItem("q1", "question", 1);
        model.applyView(mesh({q}));
        // clearItem hides q1 at once and schedules the clear. takeBack within the window restores
        // it, so the connector never receives a request.
        model.clearItem(q);
        QVERIFY(model.inbox().isEmpty());
        clock->advance(1.5);
        QVERIFY(model.takeBack());
        QCOMPARE(ids(model.inbox()), QStringList{"q1"});
        clock->advance(5);
        QCOMPARE(conn.count(), 0);
    }

    void clearRunsAfterTwoSeconds()
    {
        FakeConnector conn;
        AppModel model;
        const Item q = makeItem("q1", "question", 1);
        model.applyView(mesh({q}));
        model.clearItem(q);
        // The undo window is 2 s. At 1.9 s the clear is still pending; at 2.0 s it runs and sends
        // one request.
        clock->advance(1.9);
        QCOMPARE(model.pending().size(), 1);
        clock->advance(0.1);
        QVERIFY(model.pending().isEmpty());
        QTRY_COMPARE(conn.count(), 1);
        // The request goes to /api/act with the fake's token and a clear body naming the item.
        const auto r = conn.at(0);
        QCOMPARE(r.path, std::string("/api/act"));
        QCOMPARE(r.token, std::string("secret-token"));
        QCOMPARE(r.body, (QJsonObject{{"action", "clear"}, {"item", "q1"}}));
    }

    void takeBackRemovesNewestFirst()
    {
        FakeConnector conn;
        AppModel model;
        QStringList undone;
        // The second argument is left empty, so these pending entries have no chat line.
        model.schedule("first", std::nullopt, [] {}, [&] { undone << "first"; });
        model.schedule("second", std::nullopt, [] {}, [&] { undone << "second"; });
        // takeBack undoes the newest pending first and returns false once none remain.
        QVERIFY(model.takeBack());
        QVERIFY(model.takeBack());
        QVERIFY(!model.takeBack());
        QCOMPARE(undone, (QStringList{"second", "first"}));
        clock->advance(3);
        QVERIFY(model.pending().isEmpty());
    }

    void receiptsKeepTheLastFortyAndReplaceInPlace()
    {
        FakeConnector conn;
        AppModel model;
        // 41 receipts push out r0, leaving r1 through r40 in arrival order.
        for (int i = 0; i < 41; ++i)
            model.applyReceipt(Receipt{QString("r%1").arg(i), true, std::nullopt, "ok"});
        QCOMPARE(model.receipts().size(), 40);
        QCOMPARE(model.receipts().first().req, QString("r1"));
        // A receipt whose req already exists replaces that entry in place. r5 stays at index 4,
        // and the count stays at 40.
        model.applyReceipt(Receipt{"r5", false, std::nullopt, "changed"});
        QCOMPARE(model.receipts().size(), 40);
        QCOMPARE(model.receipts().at(4).text, QString("changed"));
        QCOMPARE(model.notice(), std::optional<QString>("changed")); // a failure is always shown
    }

    void answerWithUnknownOptionDoesNothing()
    {
        FakeConnector conn;
        AppModel model;
        Item q = makeItem("q1", "question", 1);
        // answer ignores an option number that is not among the item's options, including when the
        // item has none.
        model.answer(q, 1); // no options at all
        q.options = QList<Option>{{1, "Yes", true}, {2, "No", std::nullopt}};
        model.answer(q, 3);
        QVERIFY(model.pending().isEmpty());
        // With a1 named Ada in the snapshot, the answer is labelled with her name and option, and
        // q1 leaves the inbox while it is pending.
        model.applyView(mesh({q}, {makeAgent("a1", "Ada")}));
        model.answer(q, 2);
        QCOMPARE(model.pending().size(), 1);
        QCOMPARE(model.pending().first().label, QString("Answering Ada · 2 No"));
        QVERIFY(model.inbox().isEmpty());
        clock->advance(2);
        QTRY_COMPARE(conn.count(), 1);
        // After the 2 s window the body names the agent, the item and the option number.
        QCOMPARE(conn.at(0).body,
                 (QJsonObject{{"action", "answer"}, {"agent", "a1"}, {"item", "q1"}, {"option", 2}}));
    }

    void actWithoutConnectorFailsAtOnce()
    {
        FakeConnector conn;
        // refuse makes the fake turn the request away. The receipt has no req, takes its agent
        // from the body, and the notice clears after 5 s.
        conn.refuse = true;
        AppModel model;
        std::optional<Receipt> got;
        model.act(QJsonObject{{"action", "stop"}, {"agent", "a7"}}, [&](const Receipt& r) { got = r; });
        QTRY_VERIFY(got.has_value());
        const QString sentence = "Halyard's connector isn't running on this computer.";
        QCOMPARE(*got, (Receipt{QString(), false, QString("a7"), sentence}));
        QCOMPARE(model.notice(), std::optional<QString>(sentence));
        clock->advance(5);
        QVERIFY(!model.notice());
    }

    void receiptBeforeAnswerConfirmsWithoutWaiting()
    {
        FakeConnector conn;
        AppModel model;
        std::optional<Receipt> got;
        model.act(QJsonObject{{"action", "focus"}, {"agent", "a1"}}, [&](const Receipt& r) { got = r; });
        // The receipt is applied before act's reply arrives. The act's callback still gets its
        // text, the confirmation shows, and nothing is left waiting.
        model.applyReceipt(Receipt{"r1", true, QString("a1"), "Focused."}); // the stream beat the answer
        QTRY_VERIFY(got.has_value());
        QCOMPARE(got->text, QString("Focused."));
        QCOMPARE(model.confirmation(), std::optional<QString>("Focused."));
        QCOMPARE(model.waitingActs(), 0);
    }

    void actReceiptOrTimeout()
    {
        FakeConnector conn;
        AppModel model;
        QList<Receipt> got;
        model.act(QJsonObject{{"action", "stop"}, {"agent", "a1"}}, [&](const Receipt& r) { got << r; });
        // QTRY waits until the fake's reply has reached the model before the act counts as
        // waiting.
        QTRY_COMPARE(model.waitingActs(), 1);
        model.act(QJsonObject{{"action", "stop"}, {"agent", "a2"}}, [&](const Receipt& r) { got << r; });
        QTRY_COMPARE(model.waitingActs(), 2);
        // r1 settles the first act. The second gets no receipt and fails when 130 s have passed,
        // with the fake's next id, r2, the no-answer text and a notice.
        model.applyReceipt(Receipt{"r1", true, QString("a1"), "Stopped."});
        QCOMPARE(model.confirmation(), std::optional<QString>("Stopped."));
        clock->advance(129);
        QCOMPARE(got.size(), 1);
        clock->advance(1);
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[1], (Receipt{"r2", false, QString("a2"), "No answer from the connector."}));
        QCOMPARE(model.notice(), std::optional<QString>("No answer from the connector."));
        QCOMPARE(model.waitingActs(), 0);
    }

    void startAgentConfirmsAndSends()
    {
        FakeConnector conn;
        AppModel model;
        // The confirmation names the last folder of cwd, ignoring the trailing slash. The request
        // goes out with no undo window, and the confirmation clears after 2.5 s.
        model.startAgent("m1", "/home/me/work/site/", "codex");
        QCOMPARE(model.confirmation(), std::optional<QString>("Starting a new codex agent in site…"));
        QTRY_COMPARE(conn.count(), 1);
        QCOMPARE(conn.at(0).body, (QJsonObject{{"action", "start"}, {"machine", "m1"},
                                               {"cwd", "/home/me/work/site/"}, {"agent_kind", "codex"}}));
        clock->advance(2.5);
        QVERIFY(!model.confirmation());
    }

    void messagesExpireOnlyIfUnchanged()
    {
        FakeConnector conn;
        AppModel model;
        // A notice lasts 5 s from its latest showing. "second" at 3 s is still there at 5.5 s and
        // clears at 8 s.
        model.showNotice("first");
        clock->advance(3);
        model.showNotice("second");
        clock->advance(2.5);
        QCOMPARE(model.notice(), std::optional<QString>("second"));
        clock->advance(2.5);
        QVERIFY(!model.notice());
        // showConfirmation takes its duration in seconds; clearConfirmation drops it early.
        model.showConfirmation("saved", 2.5);
        clock->advance(2.4);
        QVERIFY(model.confirmation());
        clock->advance(0.1);
        QVERIFY(!model.confirmation());
        model.showConfirmation("updating", 60);
        model.clearConfirmation();
        QVERIFY(!model.confirmation());
    }

    void chatFollowsTheReceipt_data()
    {
        QTest::addColumn<Receipt>("receipt");
        QTest::addColumn<int>("meState");
        QTest::addColumn<int>("answerState");
        using S = ChatEntry::State;
        // The rows differ in whether the second line is Ok or Answer; a failed receipt marks both
        // the sent line and the reply Failed.
        QTest::newRow("reached an agent") << Receipt{"r1", true, QString("a1"), "Sent to Ada."} << int(S::Ok) << int(S::Ok);
        QTest::newRow("started one") << Receipt{"r1", true, std::nullopt, "Started codex in site."} << int(S::Ok) << int(S::Ok);
        QTest::newRow("answered directly") << Receipt{"r1", true, std::nullopt, "Two agents are working."} << int(S::Ok) << int(S::Answer);
        QTest::newRow("failed") << Receipt{"r1", false, std::nullopt, "No such file."} << int(S::Failed) << int(S::Failed);
    }
    void chatFollowsTheReceipt()
    {
        QFETCH(Receipt, receipt);
        QFETCH(int, meState);
        QFETCH(int, answerState);
        FakeConnector conn;
        AppModel model;
        // sendChat trims the text, adds the line as Undoable and schedules the route behind the 2
        // s window.
        model.sendChat("  stop the tests \n");
        QCOMPARE(model.chat().size(), 1);
        QCOMPARE(model.chat()[0].text, QString("stop the tests"));
        QCOMPARE(model.chat()[0].state, ChatEntry::State::Undoable);
        QCOMPARE(model.pending().first().label, QString("Sending: stop the tests"));
        clock->advance(2);
        // When the window closes, the line turns Waiting and /api/route receives only the trimmed
        // text.
        QCOMPARE(model.chat()[0].state, ChatEntry::State::Waiting);
        QTRY_COMPARE(conn.count(), 1);
        QCOMPARE(conn.at(0).path, std::string("/api/route"));
        QCOMPARE(conn.at(0).body, (QJsonObject{{"text", "stop the tests"}}));
        QTRY_COMPARE(model.waitingRoutes(), 1);
        model.applyReceipt(receipt);
        // The receipt settles the user's line and appends a line in the Cleat role with the
        // receipt's text.
        QTRY_COMPARE(model.chat().size(), 2);
        QCOMPARE(int(model.chat()[0].state), meState);
        QCOMPARE(model.chat()[1].role, ChatEntry::Role::Cleat);
        QCOMPARE(model.chat()[1].text, receipt.text);
        QCOMPARE(int(model.chat()[1].state), answerState);
    }

    void closeAgentWaitsOutTheUndoWindow()
    {
        FakeConnector conn;
        AppModel model;
        // The name holds %2 and %3, so the label must be built without arg substitution.
        const Agent a = makeAgent("a1", "fix %2 in %3");
        model.applyView(mesh({}, {a}));
        model.closeAgent(a);
        QCOMPARE(model.pending().size(), 1);
        QCOMPARE(model.pending().first().label, QString("Closing fix %2 in %3"));
        // A close that is taken back sends nothing. A second close waits out the full 2 s and then
        // sends a kill action.
        QVERIFY(model.takeBack());
        clock->advance(3);
        model.closeAgent(a);
        clock->advance(1.9);
        QCOMPARE(conn.count(), 0);
        clock->advance(0.1);
        QTRY_COMPARE(conn.count(), 1);
        QCOMPARE(conn.at(0).body, (QJsonObject{{"action", "kill"}, {"agent", "a1"}}));
    }

    void answerLabelsAndImmediately_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("plain") << "Ada" << "Answering Ada · 1 Yes";
        // Names containing %n placeholders must come through verbatim in the label.
        QTest::newRow("placeholders in the name") << "fix %2 in %3" << "Answering fix %2 in %3 · 1 Yes";
        QTest::newRow("percent one") << "%1 %2" << "Answering %1 %2 · 1 Yes";
    }
    void answerLabelsAndImmediately()
    {
        QFETCH(QString, name);
        QFETCH(QString, label);
        FakeConnector conn;
        AppModel model;
        Item q = makeItem("q1", "question", 1);
        q.options = QList<Option>{{1, "Yes", true}, {2, "No %1", std::nullopt}};
        model.applyView(mesh({q}, {makeAgent("a1", name)}));
        model.answer(q, 1);
        QCOMPARE(model.pending().first().label, label);
        QVERIFY(model.takeBack());

        // The third argument sends at once: nothing is pending, q1 stays in the inbox, and the
        // request goes out without waiting.
        model.answer(q, 2, true);
        QVERIFY(model.pending().isEmpty());
        QCOMPARE(ids(model.inbox()), QStringList{"q1"}); // nothing hidden: it was sent at once
        QTRY_COMPARE(conn.count(), 1);
        QCOMPARE(conn.at(0).body,
                 (QJsonObject{{"action", "answer"}, {"agent", "a1"}, {"item", "q1"}, {"option", 2}}));
    }

    void changeSignalsFollowEveryChange()
    {
        FakeConnector conn;
        AppModel model;
        QSignalSpy pending(&model, &AppModel::pendingChanged);
        QSignalSpy chat(&model, &AppModel::chatChanged);
        QSignalSpy receipts(&model, &AppModel::receiptsChanged);
        QSignalSpy notice(&model, &AppModel::noticeChanged);

        // Scheduling emits one pendingChanged and one chatChanged; running emits one of each
        // again.
        model.sendChat("hello");
        QCOMPARE(pending.size(), 1); // scheduled
        QCOMPARE(chat.size(), 1);    // the undoable line
        clock->advance(2);
        QCOMPARE(pending.size(), 2); // ran
        QCOMPARE(chat.size(), 2);    // now waiting
        QTRY_COMPARE(model.waitingRoutes(), 1);

        model.applyReceipt(Receipt{"r1", true, QString("a1"), "Sent to Ada."});
        QCOMPARE(receipts.size(), 1);
        QCOMPARE(chat.size(), 4); // the line settled, the answer added
        QCOMPARE(notice.size(), 0);

        // A failed receipt also raises a notice. Showing the same notice again emits nothing, and
        // its expiry after 5 s emits once more.
        model.applyReceipt(Receipt{"r9", false, std::nullopt, "No such agent."});
        QCOMPARE(receipts.size(), 2);
        QCOMPARE(notice.size(), 1);
        model.showNotice("No such agent."); // unchanged: no signal
        QCOMPARE(notice.size(), 1);
        clock->advance(5);
        QCOMPARE(notice.size(), 2); // cleared

        model.schedule("later", std::nullopt, [] {});
        QCOMPARE(pending.size(), 3);
        QVERIFY(model.takeBack());
        QCOMPARE(pending.size(), 4);
        QVERIFY(!model.takeBack());
        QCOMPARE(pending.size(), 4);
        QCOMPARE(chat.size(), 4); // taking back a pending without a line leaves the chat alone
    }

    void earlyRoutedReceiptAppliesOnce()
    {
        FakeConnector conn;
        AppModel model;
        QSignalSpy receipts(&model, &AppModel::receiptsChanged);
        QSignalSpy notice(&model, &AppModel::noticeChanged);
        model.sendChat("stop the tests");
        clock->advance(2); // the route request is on its way
        // The stream beats the request's answer ("r1" is the fake's first id).
        model.applyReceipt(Receipt{"r1", false, std::nullopt, "No agent works on tests."});
        QCOMPARE(model.notice(), std::optional<QString>("No agent works on tests."));
        clock->advance(5);
        QVERIFY(!model.notice());
        // The route's own reply for r1 then arrives. No second reply line, receipt or notice
        // follows, and no timeout fires for it.
        QTRY_COMPARE(model.chat().size(), 2);
        QTest::qWait(50); // nothing more arrives
        QCOMPARE(model.chat().size(), 2);
        QCOMPARE(model.chat()[0].state, ChatEntry::State::Failed);
        QCOMPARE(model.chat()[1].text, QString("No agent works on tests."));
        QCOMPARE(receipts.size(), 1);
        QCOMPARE(notice.size(), 2); // shown once, cleared once
        QVERIFY(!model.notice());
        QCOMPARE(model.waitingRoutes(), 0);
        clock->advance(130);
        QCOMPARE(model.chat().size(), 2); // no late "No answer" either
    }

    void chatWithoutConnectorOrAnswer()
    {
        {
            FakeConnector conn;
            conn.refuse = true;
            AppModel model;
            // A screenshot path marks the line hasScreenshot. With refuse set, the route fails
            // with the connector-not-running text.
            model.sendChat("hello", QString("/tmp/shot.png"));
            QVERIFY(model.chat()[0].hasScreenshot);
            clock->advance(2);
            QTRY_COMPARE(model.chat().size(), 2);
            QCOMPARE(model.chat()[0].state, ChatEntry::State::Failed);
            QCOMPARE(model.chat()[1].text, QString("The connector on this computer isn't running."));
        }
        FakeConnector conn;
        AppModel model;
        model.sendChat("hello");
        clock->advance(2);
        QTRY_COMPARE(model.waitingRoutes(), 1);
        // A route times out 120 s after it is sent, at 122 s here: still one line at 121 s, two at
        // 122 s.
        clock->advance(119);
        QCOMPARE(model.chat().size(), 1);
        clock->advance(1);
        QCOMPARE(model.chat().size(), 2);
        QCOMPARE(model.chat()[0].state, ChatEntry::State::Failed);
        QCOMPARE(model.chat()[1].text, QString("No answer from the connector."));
    }

    void chatTakeBackAndCap()
    {
        FakeConnector conn;
        AppModel model;
        model.sendChat("   ");
        QVERIFY(model.chat().isEmpty());
        model.sendChat("oops");
        QVERIFY(model.takeBack());
        QVERIFY(model.chat().isEmpty());
        for (int i = 0; i < 61; ++i)
            model.sendChat(QString("line %1").arg(i));
        QCOMPARE(model.chat().size(), 60);
        QCOMPARE(model.chat().first().text, QString("line 1"));
    }
};

QTEST_GUILESS_MAIN(TestModel)
#include "test_model.moc"
