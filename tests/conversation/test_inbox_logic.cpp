/*
 * Table-driven tests for the inbox's pure decision functions: what a key press does, where the
 * selection goes when the list changes, the window height, empty-state and link texts, card parts,
 * numbered replies, prompt bodies, meta lines, relative times and agent heads. Each test builds
 * plain Item, Agent, MeshView or input structs with the helpers below and compares one function's
 * result with a literal, so the data rows spell out the rules those functions keep. No widgets or
 * application object take part, which is why the runner is the appless one.
 */
#include "conversation/InboxLogic.h"

#include <QtTest>

using namespace halyard;
using namespace halyard::inbox;

namespace {

// A question item for agent a1 with options numbered from 1; zero or fewer options leaves the
// options field unset rather than an empty list.
Item question(const QString& id, int options)
{
    Item i;
    i.id = id;
    i.agent = "a1";
    i.kind = "question";
    i.title = "Which store?";
    if (options > 0) {
        QList<Option> opts;
        for (int n = 1; n <= options; ++n)
            opts << Option{n, QString("option %1").arg(n), std::nullopt};
        i.options = opts;
    }
    return i;
}

// A finished-work item for a1; replies are only set when some are given, so an empty list leaves
// the field unset.
Item finished(const QString& id, const QStringList& replies = {})
{
    Item i;
    i.id = id;
    i.agent = "a1";
    i.kind = "done";
    i.title = "Tests pass";
    if (!replies.isEmpty())
        i.replies = replies;
    return i;
}

// Every agent made here shares one cwd ending in a slash, from which metaLines expects the folder
// "billing-api".
Agent agent(const QString& id, const QString& status, const QString& machine = "m1")
{
    Agent a;
    a.id = id;
    a.name = id;
    a.machine = machine;
    a.status = status;
    a.cwd = "/home/dev/src/billing-api/";
    return a;
}

} // namespace

// Lets QFETCH and addColumn carry KeyAction as a column type in the keys table.
Q_DECLARE_METATYPE(halyard::inbox::KeyAction)

class TestInboxLogic : public QObject {
    Q_OBJECT
private slots:
    // One row per key situation: the key (text, special key code, modifiers), the window state
    // (pending undo, detail shown, field being edited, item count and selected index, kind of
    // current item and whether it was selected just now) and the expected action, target index and
    // digit.
    void keys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("special"); // 1 escape, 2 down, 3 up
        QTest::addColumn<bool>("modified");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("detail");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("current"); // "q" question, "d" finished work, "" none; "~": selected just now
        QTest::addColumn<KeyAction>("action");
        QTest::addColumn<int>("select");
        QTest::addColumn<int>("digit");

        using A = KeyAction;
        // Escape: pending first, even while editing; then the detail, then editing, then close.
        QTest::newRow("esc takes back while editing") << "" << 1 << false << true << true << true << 2 << 0 << "q" << A::TakeBack << 0 << 0;
        // With nothing pending, Escape leaves the detail even though editing is also true, before
        // ending editing or closing.
        QTest::newRow("esc leaves detail") << "" << 1 << false << false << true << true << 2 << 0 << "q" << A::LeaveDetail << 0 << 0;
        QTest::newRow("esc ends editing") << "" << 1 << false << false << false << true << 2 << 0 << "q" << A::EndEditing << 0 << 0;
        QTest::newRow("esc closes") << "" << 1 << false << false << false << false << 2 << 0 << "q" << A::Close << 0 << 0;
        // Typing goes to the field; shortcuts with modifiers are not ours.
        QTest::newRow("j while editing") << "j" << 0 << false << false << false << true << 3 << 0 << "q" << A::None << 0 << 0;
        QTest::newRow("ctrl-j") << "j" << 0 << true << false << false << false << 3 << 0 << "q" << A::None << 0 << 0;
        // Selection clamps.
        QTest::newRow("j on last stays") << "j" << 0 << false << false << false << false << 3 << 2 << "q" << A::Select << 2 << 0;
        // A stale selection of 9 in a three-item list is clamped to the last index 2 before
        // moving, so j lands on 2, not 10.
        QTest::newRow("j past the end clamps first") << "j" << 0 << false << false << false << false << 3 << 9 << "q" << A::Select << 2 << 0;
        QTest::newRow("down moves") << "" << 2 << false << false << false << false << 3 << 0 << "q" << A::Select << 1 << 0;
        QTest::newRow("k on first stays") << "k" << 0 << false << false << false << false << 3 << 0 << "q" << A::Select << 0 << 0;
        QTest::newRow("up moves") << "" << 3 << false << false << false << false << 3 << 2 << "q" << A::Select << 1 << 0;
        // With no items j expects index -1 (one past nothing, clamped to count − 1) while k
        // expects 0, so the two directions clamp differently on an empty list.
        QTest::newRow("j without items") << "j" << 0 << false << false << false << false << 0 << 0 << "" << A::Select << -1 << 0;
        QTest::newRow("k without items") << "k" << 0 << false << false << false << false << 0 << 0 << "" << A::Select << 0 << 0;
        QTest::newRow("shifted J is not j") << "J" << 0 << false << false << false << false << 3 << 0 << "q" << A::None << 0 << 0;
        // Item keys.
        QTest::newRow("e clears") << "e" << 0 << false << false << false << false << 1 << 0 << "q" << A::Clear << 0 << 0;
        // e and o on no item are still consumed, while a digit on no item passes through as None.
        QTest::newRow("e without item") << "e" << 0 << false << false << false << false << 0 << 0 << "" << A::Consume << 0 << 0;
        QTest::newRow("r focuses reply") << "r" << 0 << false << false << false << false << 1 << 0 << "q" << A::FocusReply << 0 << 0;
        QTest::newRow("slash focuses reply") << "/" << 0 << false << false << false << false << 1 << 0 << "q" << A::FocusReply << 0 << 0;
        QTest::newRow("o opens agent") << "o" << 0 << false << false << false << false << 1 << 0 << "q" << A::OpenAgent << 0 << 0;
        QTest::newRow("o without item") << "o" << 0 << false << false << false << false << 0 << 0 << "" << A::Consume << 0 << 0;
        QTest::newRow("digit answers a question") << "2" << 0 << false << false << false << false << 1 << 0 << "q" << A::Answer << 0 << 2;
        QTest::newRow("digit replies to work") << "1" << 0 << false << false << false << false << 1 << 0 << "d" << A::Reply << 0 << 1;
        // A digit on a card that has just been selected is swallowed rather than answering,
        // guarding against a keystroke meant for the card before it.
        QTest::newRow("digit on a card selected just now is swallowed") << "2" << 0 << false << false << false << false << 1 << 0 << "q~" << A::Consume << 0 << 0;
        QTest::newRow("digit on work selected just now is swallowed") << "1" << 0 << false << false << false << false << 1 << 0 << "d~" << A::Consume << 0 << 0;
        QTest::newRow("digit without item passes") << "3" << 0 << false << false << false << false << 0 << 0 << "" << A::None << 0 << 0;
        // Only 1 to 9 count as digit keys; 0 falls through as None.
        QTest::newRow("zero is not a digit key") << "0" << 0 << false << false << false << false << 1 << 0 << "q" << A::None << 0 << 0;
        QTest::newRow("other keys pass") << "x" << 0 << false << false << false << false << 1 << 0 << "q" << A::None << 0 << 0;
    }
    // Builds KeyPress and KeyState from the row, then checks the action and that consumed() is
    // true for every action but None; select and digit are only compared where the row makes them
    // meaningful.
    void keys()
    {
        QFETCH(QString, text);
        QFETCH(int, special);
        QFETCH(bool, modified);
        QFETCH(bool, pending);
        QFETCH(bool, detail);
        QFETCH(bool, editing);
        QFETCH(int, count);
        QFETCH(int, selected);
        QFETCH(QString, current);
        QFETCH(KeyAction, action);
        QFETCH(int, select);
        QFETCH(int, digit);

        KeyPress key{text, special == 1, special == 2, special == 3, modified};
        KeyState state{pending, detail, editing, count, selected, std::nullopt};
        if (current.startsWith("q"))
            state.current = question("q1", 2);
        else if (current.startsWith("d"))
            state.current = finished("d1");
        // A trailing "~" in the current column marks the item as not yet settled.
        state.settled = !current.endsWith("~");
        const KeyOutcome out = keyOutcome(key, state);
        QCOMPARE(out.action, action);
        QCOMPARE(out.consumed(), action != KeyAction::None);
        if (action == KeyAction::Select)
            QCOMPARE(out.select, select);
        if (digit)
            QCOMPARE(out.digit, qint64(digit));
    }

    // Each row gives the previous ids, the chosen id and its index, the new ids and the index the
    // selection should land on.
    void selectionFollowsTheChosenItem_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("now");
        QTest::addColumn<int>("expected");
        const QStringList abc{"a", "b", "c"};
        QTest::newRow("an item arrives above") << abc << "b" << 1 << QStringList{"n", "a", "b", "c"} << 2;
        QTest::newRow("an item arrives below") << abc << "b" << 1 << QStringList{"a", "b", "c", "n"} << 1;
        // b is gone from n, a, c; the item after it, c, now sits at index 2, so the selection
        // moves there.
        QTest::newRow("the chosen item goes: the next takes it")
            << abc << "b" << 1 << QStringList{"n", "a", "c"} << 2;
        // c was last; with nothing after it the selection takes the one above, index 1 in a, b.
        QTest::newRow("the last goes: the one above") << abc << "c" << 2 << QStringList{"a", "b"} << 1;
        // None of the old ids remain, so the old index 1 is kept as it fits in x, y.
        QTest::newRow("everything is new") << abc << "b" << 1 << QStringList{"x", "y"} << 1;
        QTest::newRow("nothing chosen yet") << QStringList{} << "" << 0 << abc << 0;
        QTest::newRow("the chosen item comes back") << QStringList{} << "b" << 0 << abc << 1;
        // An empty list yields 0, not −1.
        QTest::newRow("empty list") << abc << "b" << 1 << QStringList{} << 0;
    }
    void selectionFollowsTheChosenItem()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, chosen);
        QFETCH(int, index);
        QFETCH(QStringList, now);
        QFETCH(int, expected);
        QCOMPARE(followSelection(before, chosen, index, now), expected);
    }

    // Heights in the rows below follow 64 for the header, 70 at the foot, 64 more while an undo is
    // pending, and a measured content height plus 48 when one is given.
    void height_data()
    {
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("detail");
        QTest::addColumn<int>("questions"); // questions with two options
        QTest::addColumn<int>("work");      // finished items
        QTest::addColumn<double>("content");
        QTest::addColumn<bool>("bar");
        QTest::addColumn<double>("height");

        // Empty: 64 + 70 = 134; with pending 134 + 64 = 198.
        QTest::newRow("empty") << false << false << 0 << 0 << 0.0 << true << 134.0;
        QTest::newRow("empty with pending") << true << false << 0 << 0 << 0.0 << true << 198.0;
        QTest::newRow("detail") << false << true << 1 << 0 << 300.0 << true << 564.0;
        QTest::newRow("detail with pending") << true << true << 1 << 0 << 300.0 << true << 628.0;
        // Measured content of 300 gives 300 + 48 = 348; pending adds 64 for 412.
        QTest::newRow("measured") << false << false << 1 << 0 << 300.0 << true << 348.0;
        QTest::newRow("measured with pending") << true << false << 1 << 0 << 300.0 << true << 412.0;
        // Unmeasured: 64 + (142 + 2 × 40) + 162 + 70.
        QTest::newRow("estimated") << false << false << 1 << 1 << 0.0 << true << 518.0;
        // Eight questions measured at 2000 stop at 680 while a bar exists; without a bar the same
        // input is 2000 + 48 = 2048.
        QTest::newRow("capped beside the bar") << false << false << 8 << 0 << 2000.0 << true << 680.0;
        // Unmeasured, only the first six items count, each question with two options costing 142 +
        // 2 × 40 = 222: 64 + 1332 + 70 = 1466.
        QTest::newRow("estimate takes six items") << false << false << 10 << 0 << 0.0 << false << 64.0 + 6 * 222 + 70;
        QTest::newRow("uncapped without a bar") << false << false << 8 << 0 << 2000.0 << false << 2048.0;
    }
    // Fills HeightInput with the given numbers of two-option questions and finished items, then
    // compares windowHeight exactly.
    void height()
    {
        QFETCH(bool, pending);
        QFETCH(bool, detail);
        QFETCH(int, questions);
        QFETCH(int, work);
        QFETCH(double, content);
        QFETCH(bool, bar);
        QFETCH(double, height);
        HeightInput in;
        in.hasPending = pending;
        in.detailShown = detail;
        for (int i = 0; i < questions; ++i)
            in.items << question(QString("q%1").arg(i), 2);
        for (int i = 0; i < work; ++i)
            in.items << finished(QString("d%1").arg(i));
        in.contentHeight = content;
        in.barExists = bar;
        QCOMPARE(windowHeight(in), height);
    }

    // A question with no options costs only the 142 base in the estimate: 64 + 142 + 70 = 276.
    void questionWithoutOptionsIsEstimatedAlone()
    {
        HeightInput in;
        in.items << question("q", 0);
        QCOMPARE(windowHeight(in), 64.0 + 142 + 70);
    }

    // The second line depends on the link state first, then on how many agents have status
    // "working", with singular and plural wording for one and two.
    void emptyStates_data()
    {
        QTest::addColumn<int>("link");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("line");
        QTest::newRow("offline") << int(LinkState::Offline) << QStringList{"working"} << "Can't reach the connector."
                                 << "Start it from Settings, or run `cleat up`.";
        QTest::newRow("one working") << int(LinkState::Online) << QStringList{"working", "idle"} << "Nothing needs you."
                                     << "Smells like progress. 1 agent at work. You'll hear from them here.";
        QTest::newRow("two working") << int(LinkState::Online) << QStringList{"working", "working"} << "Nothing needs you."
                                     << "Smells like progress. 2 agents at work. You'll hear from them here.";
        QTest::newRow("quiet") << int(LinkState::Online) << QStringList{"idle"} << "Nothing needs you."
                               << "All quiet. Questions and finished work show up here.";
        QTest::newRow("no agents") << int(LinkState::Online) << QStringList{} << "Nothing needs you."
                                   << "No agents running yet. Start one in tmux.";
    }
    void emptyStates()
    {
        QFETCH(int, link);
        QFETCH(QStringList, statuses);
        QFETCH(QString, title);
        QFETCH(QString, line);
        QList<Agent> agents;
        for (const QString& s : statuses)
            agents << agent(QString("a%1").arg(agents.size()), s);
        QCOMPARE(emptyState(LinkState(link), agents), (EmptyState{title, line}));
    }

    // An Online link is only "Connected" when a snapshot exists and says connected; no snapshot
    // reads like a disconnected one, and a Connecting link reports the connector as not running
    // whatever the snapshot says.
    void linkDots()
    {
        MeshView connected;
        connected.connected = true;
        MeshView alone;
        QCOMPARE(linkDot(LinkState::Online, connected), (LinkDot{true, "Connected"}));
        QCOMPARE(linkDot(LinkState::Online, alone), (LinkDot{false, "Relay unreachable; only this computer's agents"}));
        QCOMPARE(linkDot(LinkState::Online, std::nullopt), (LinkDot{false, "Relay unreachable; only this computer's agents"}));
        QCOMPARE(linkDot(LinkState::Connecting, connected), (LinkDot{false, "Connector not running"}));
    }

    // Questions get option buttons and never quick replies even when replies are set; finished
    // work offers at most the first two of its replies, with a different placeholder and no body
    // here.
    void cardPartsByKind()
    {
        const CardParts q = cardParts(question("q", 3));
        QCOMPARE(q.options.size(), 3);
        QVERIFY(q.quickReplies.isEmpty());
        QCOMPARE(q.placeholder, QString("Tell it something else…"));

        Item asked = question("q", 0);
        asked.replies = QStringList{"yes"};
        const CardParts bare = cardParts(asked);
        QVERIFY(bare.options.isEmpty());
        QVERIFY(bare.quickReplies.isEmpty()); // questions never offer quick replies
        QCOMPARE(bare.placeholder, QString("Tell it something else…"));

        const CardParts done = cardParts(finished("d", {"Ship it", "Add tests", "Revert"}));
        QVERIFY(done.options.isEmpty());
        QCOMPARE(done.quickReplies, (QStringList{"Ship it", "Add tests"}));
        QCOMPARE(done.placeholder, QString("Reply…"));
        QVERIFY(!done.hasBody);
    }

    // Replies are numbered from 1 and trimmed; a reply that trims to nothing, a number past the
    // end and an item without replies all give nullopt.
    void repliesByNumber()
    {
        const Item item = finished("d", {"  Ship it \n", "Add tests", "   "});
        QCOMPARE(replyByNumber(item, 1), std::optional<QString>("Ship it"));
        QCOMPARE(replyByNumber(item, 2), std::optional<QString>("Add tests"));
        QCOMPARE(replyByNumber(item, 3), std::nullopt); // blank
        QCOMPARE(replyByNumber(item, 4), std::nullopt);
        QCOMPARE(replyByNumber(finished("x"), 1), std::nullopt);
    }

    // The label names the agent or falls back to "agent"; the prompt body carries "item" only when
    // an item id is given.
    void sending()
    {
        QCOMPARE(sendingLabel(agent("otter", "idle"), "go"), QString("Sending to otter: go"));
        QCOMPARE(sendingLabel(std::nullopt, "go"), QString("Sending to agent: go"));
        const QJsonObject body = promptBody("a1", "go", QString("q1"));
        QCOMPARE(body, (QJsonObject{{"action", "prompt"}, {"agent", "a1"}, {"text", "go"}, {"item", "q1"}}));
        QVERIFY(!promptBody("a1", "go", std::nullopt).contains("item"));
    }

    // The meta line starts with a verb chosen by kind, then the age and the cwd's last folder, and
    // adds "on <machine>" only for a machine that is found and not primary.
    void metaLines_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<int>("machines");
        QTest::addColumn<QString>("meta");
        QTest::newRow("question, one machine") << "question" << "m1" << 1 << "Asked 5m ago · billing-api";
        QTest::newRow("health") << "health" << "m1" << 1 << "Noticed 5m ago · billing-api";
        QTest::newRow("done on another machine") << "done" << "m2" << 2 << "Finished 5m ago · billing-api on studio";
        QTest::newRow("primary machine shows only the folder") << "done" << "m1" << 2 << "Finished 5m ago · billing-api";
        QTest::newRow("machine not found") << "done" << "m9" << 2 << "Finished 5m ago · billing-api";
    }
    void metaLines()
    {
        QFETCH(QString, kind);
        QFETCH(QString, machine);
        QFETCH(int, machines);
        QFETCH(QString, meta);
        MeshView view;
        for (int i = 1; i <= machines; ++i) {
            MachineState ms;
            ms.machine.id = QString("m%1").arg(i);
            ms.machine.name = i == 1 ? "laptop" : "studio";
            ms.machine.primary = i == 1;
            view.machines << ms;
        }
        Item item = finished("d");
        item.kind = kind;
        // created is five minutes and 10 ms before now, which still reads as "5m ago".
        const qint64 now = 1'780'000'000'000;
        item.created = now - 5 * 60 * 1000 - 10;
        QCOMPARE(metaLine(item, agent("a1", "idle", machine), view, now), meta);
        // No item and no agent yield an empty line.
        QCOMPARE(metaLine(std::nullopt, std::nullopt, view, now), QString());
    }

    // Times up to a few seconds in the future read as "now"; older ones use the largest unit among
    // seconds, hours and days shown here.
    void relativeTimes()
    {
        const qint64 now = 1'000'000'000;
        QCOMPARE(relativeTime(now, now), QString("now"));
        QCOMPARE(relativeTime(now + 5'000, now), QString("now"));
        QCOMPARE(relativeTime(now - 12'000, now), QString("12s ago"));
        QCOMPARE(relativeTime(now - 3 * 3600'000, now), QString("3h ago"));
        QCOMPARE(relativeTime(now - 2 * 86400'000, now), QString("2d ago"));
    }

    // headTitle prefers the agent's title over its name, while headTip keeps using the name; with
    // no agent both fall back to fixed words.
    void heads()
    {
        Agent a = agent("otter", "idle");
        QCOMPARE(headTitle(a), QString("otter"));
        a.title = "Fix the login";
        QCOMPARE(headTitle(a), QString("Fix the login"));
        QCOMPARE(headTip(a), QString("Open otter"));
        QCOMPARE(headTitle(std::nullopt), QString("Agent"));
        QCOMPARE(headTip(std::nullopt), QString("Open"));
    }
};

QTEST_APPLESS_MAIN(TestInboxLogic)
#include "test_inbox_logic.moc"
