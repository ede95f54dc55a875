// The connector's cached snapshot writer against the app's own encoder and
// decoder: same bytes, same decoded view, after every kind of change.

#include "ViewEncoder.h"

#include <QTest>

using halyard::Agent;
using halyard::Item;
using halyard::MachineState;
using halyard::MeshView;

namespace {

// Builds agent `n` so that optional fields vary with `n`: odd numbers are "codex", multiples of 3
// get an activity, of 4 subagents, of 5 a readOnly note. For example, machine 1's third agent has
// n = 1002, which is even and divisible by 3, so it is "claude" with an activity. The "status"
// change below relies on that when it clears the activity.
Agent makeAgent(const QString& id, const QString& machine, int n)
{
    Agent a;
    a.id = id;
    a.machine = machine;
    a.pane = QStringLiteral("%%1").arg(n);
    a.kind = n % 2 ? QStringLiteral("codex") : QStringLiteral("claude");
    a.name = QStringLiteral("agent-%1").arg(n);
    // Quotes, backslashes, a tab, accented letters and a character outside the BMP, so any
    // escaping the encoder does by itself has to match the reference byte for byte.
    a.title = QStringLiteral("Fix \"quotes\", back\\slashes,\ttabs and \u00e9t\u00e9 \U0001F680 #%1").arg(n);
    a.cwd = QStringLiteral("/home/dev/p%1").arg(n % 7);
    a.status = QStringLiteral("working");
    a.since = 1700000000000 + n;
    if (n % 3 == 0)
        a.activity = QStringLiteral("Running tests");
    if (n % 4 == 0)
        a.subagents = 2;
    if (n % 5 == 0)
        a.readOnly = QStringLiteral("started outside tarn");
    return a;
}

Item makeItem(const QString& id, const QString& agent, bool question)
{
    Item it;
    it.id = id;
    it.agent = agent;
    it.kind = question ? QStringLiteral("question") : QStringLiteral("done");
    // A closing script tag and a literal backslash-u sequence in the text, which JSON escaping
    // must carry through unchanged.
    it.title = QStringLiteral("Which way, </script> or \\u0000?");
    it.created = 1700000000500;
    if (question)
        it.options = QList<halyard::Option>{{1, QStringLiteral("Yes"), true}, {2, QStringLiteral("No"), std::nullopt}};
    else
        it.replies = QStringList{QStringLiteral("Open a PR"), QString()};
    it.body = QStringLiteral("line one\nline two");
    return it;
}

// Builds `machines` machines, each with `agentsPerMachine` agents, numbered m * 1000 + i so that
// ids and numbers stay distinct across machines. Only machine 0 routes and is primary, and only
// machine 1 has folders.
MeshView makeView(int machines, int agentsPerMachine)
{
    MeshView v;
    v.me = QStringLiteral("m0");
    v.connected = true;
    v.primary = true;
    v.brain = QStringLiteral("claude");
    for (int m = 0; m < machines; ++m) {
        MachineState s;
        s.seq = 1;
        s.machine.id = QStringLiteral("m%1").arg(m);
        s.machine.name = QStringLiteral("machine \"%1\"").arg(m);
        s.machine.os = QStringLiteral("linux");
        s.machine.canRoute = m == 0;
        s.machine.primary = m == 0;
        s.machine.tarn = true;
        s.machine.version = QStringLiteral("0.1.0");
        if (m == 1)
            s.machine.folders = QStringList{QStringLiteral("/srv"), QStringLiteral("/home/dev")};
        for (int i = 0; i < agentsPerMachine; ++i)
            s.agents << makeAgent(QStringLiteral("a%1-%2").arg(m).arg(i), s.machine.id, m * 1000 + i);
        // `first()` and `last()` need at least one agent, so machines without agents get an empty
        // inbox. With agents, the inbox holds a question for the first agent and a done item for
        // the last.
        if (agentsPerMachine > 0)
            s.inbox << makeItem(QStringLiteral("q%1").arg(m), s.agents.first().id, true)
                    << makeItem(QStringLiteral("d%1").arg(m), s.agents.last().id, false);
        v.machines << s;
        v.online << s.machine.id;
    }
    return v;
}

// The changes a mesh goes through; every one but "unbumped" bumps seq as a source does.
void change(MeshView& v, const QString& what)
{
    // Every change except "machine joined", "machine gone" and "relay down" works on machines[1],
    // so the view needs at least two machines. "item added" also needs a fourth agent there. The
    // caller's makeView(4, 6) meets both.
    MachineState& m1 = v.machines[1];
    const auto bump = [](MachineState& m) { ++m.seq; };
    if (what == QLatin1String("status")) {
        m1.agents[2].status = QStringLiteral("idle");
        m1.agents[2].activity.reset();
        bump(m1);
    } else if (what == QLatin1String("unbumped")) {
        // No seq bump, yet the test still demands identical bytes, so the encoder cannot trust seq
        // alone to tell that a machine is unchanged.
        m1.agents[2].title = QStringLiteral("changed behind the source's back");
    } else if (what == QLatin1String("agent added")) {
        m1.agents.insert(1, makeAgent(QStringLiteral("new"), m1.machine.id, 77));
        bump(m1);
    } else if (what == QLatin1String("agent removed")) {
        m1.agents.removeAt(0);
        bump(m1);
    } else if (what == QLatin1String("agents reordered")) {
        m1.agents.move(0, m1.agents.size() - 1);
        bump(m1);
    } else if (what == QLatin1String("last agent gone")) {
        m1.agents.clear();
        m1.inbox.clear();
        bump(m1);
    } else if (what == QLatin1String("item added")) {
        m1.inbox << makeItem(QStringLiteral("q-new"), m1.agents[3].id, true);
        bump(m1);
    } else if (what == QLatin1String("item removed")) {
        m1.inbox.removeFirst();
        bump(m1);
    } else if (what == QLatin1String("machine renamed")) {
        m1.machine.name = QStringLiteral("renamed");
        m1.machine.folders.reset();
        bump(m1);
    } else if (what == QLatin1String("machine joined")) {
        // Takes machine "m4" from a bigger mesh. Its id is new to a 4-machine view, and no seq is
        // bumped because nothing of it was cached before.
        MeshView extra = makeView(5, 2);
        v.machines << extra.machines.last();
        v.online << extra.machines.last().machine.id;
    } else if (what == QLatin1String("machine gone")) {
        // Drops "m0", which is also `v.me`. Only the list shrinks; no remaining machine changes.
        v.machines.removeFirst();
        v.online.removeFirst();
    } else if (what == QLatin1String("relay down")) {
        // Changes only top-level fields and leaves every machine as it was.
        v.connected = false;
        v.relayError = QStringLiteral("The relay isn't answering.");
        v.online = QStringList{v.me};
        v.claudeHooks = true;
        v.brain.reset();
    } else if (what == QLatin1String("nothing")) {
    } else {
        // QFAIL returns from this void helper, which ends the current test row.
        QFAIL(qPrintable(what));
    }
}

} // namespace

class TestViewEncoder : public QObject {
    Q_OBJECT

private slots:
    void sameAsEncodeAfterEachChange_data()
    {
        QTest::addColumn<QString>("what");
        // One row per change kind. Each name must match a branch of `change`, or the row fails.
        for (const char* what : {"nothing", "status", "unbumped", "agent added", "agent removed", "agents reordered",
                                 "last agent gone", "item added", "item removed", "machine renamed", "machine joined",
                                 "machine gone", "relay down"})
            QTest::newRow(what) << QString::fromLatin1(what);
    }

    void sameAsEncodeAfterEachChange()
    {
        QFETCH(QString, what);
        cleat::ViewEncoder encoder;
        // Four machines of six agents each, enough for every change kind.
        MeshView v = makeView(4, 6);
        // The first call fills the encoder's cache from nothing and must already match.
        QCOMPARE(encoder.encode(v), halyard::encode(v));

        change(v, what);
        const QByteArray fast = encoder.encode(v);
        const QByteArray reference = halyard::encode(v);
        QCOMPARE(fast, reference);
        // The bytes must also decode, to the same view as the reference bytes and to the changed
        // view itself.
        const auto decoded = halyard::decodeMeshView(fast.toStdString());
        QVERIFY(decoded);
        QCOMPARE(*decoded, *halyard::decodeMeshView(reference.toStdString()));
        QCOMPARE(*decoded, v);

        // And once more from the cache alone.
        QCOMPARE(encoder.encode(v), reference);
        // `lastEncoded()` counts the pieces the last call had to encode afresh. Encoding the same
        // view again must take everything from the cache.
        QCOMPARE(encoder.lastEncoded(), 0);
    }

    void emptyAndOddMeshes_data()
    {
        QTest::addColumn<int>("machines");
        QTest::addColumn<int>("agents");
        QTest::addColumn<bool>("duplicateMachine");
        QTest::newRow("no machines") << 0 << 0 << false;
        QTest::newRow("machines without agents") << 3 << 0 << false;
        // Machine 1 takes machine 0's id but gets a different first agent title, so two cache
        // entries share an id while their content differs.
        QTest::newRow("one machine twice") << 2 << 3 << true;
    }

    void emptyAndOddMeshes()
    {
        QFETCH(int, machines);
        QFETCH(int, agents);
        QFETCH(bool, duplicateMachine);
        MeshView v = makeView(machines, agents);
        if (duplicateMachine) {
            v.machines[1].machine.id = v.machines[0].machine.id;
            v.machines[1].agents[0].title = QStringLiteral("differs");
        }
        cleat::ViewEncoder encoder;
        // The second round runs against whatever the first round cached.
        for (int round = 0; round < 2; ++round)
            QCOMPARE(encoder.encode(v), halyard::encode(v));
    }

    void reencodesOnlyWhatChanged()
    {
        // The benchmark's mesh: 2000 agents on 5 machines.
        MeshView v = makeView(5, 400);
        cleat::ViewEncoder encoder;
        encoder.encode(v);
        // At least one piece per agent, 5 × 400, on the first call.
        QVERIFY(encoder.lastEncoded() >= 2000);

        MachineState& m = v.machines[3];
        m.agents[250].status = QStringLiteral("done");
        ++m.seq;
        QCOMPARE(encoder.encode(v), halyard::encode(v));
        // One agent changed, so exactly one piece is encoded again.
        QCOMPARE(encoder.lastEncoded(), 1);

        m.inbox.removeLast();
        m.agents.removeAt(10);
        ++m.seq;
        QCOMPARE(encoder.encode(v), halyard::encode(v));
        QCOMPARE(encoder.lastEncoded(), 0); // removals reuse every remaining piece

        // A repeat of an unchanged view encodes nothing.
        encoder.encode(v);
        QCOMPARE(encoder.lastEncoded(), 0);
    }
};

// Runs on a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestViewEncoder)
#include "test_view_encoder.moc"
