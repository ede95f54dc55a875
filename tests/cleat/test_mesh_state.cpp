// The simulated mesh's rules for actions, on the state itself.

#include "MeshState.h"

#include <QJsonDocument>
#include <QTest>

using cleat::ActRequest;
using cleat::MeshState;

namespace {

// A fixed timestamp passed as now to every call, so results don't depend on the clock.
constexpr qint64 kNow = 1'750'000'000'000;

// Invalid JSON yields an empty object.
QJsonObject obj(const char* json) { return QJsonDocument::fromJson(json).object(); }

// Two agents on one machine; the first has a question and finished work.
MeshState twoAgents(const QString& firstName = QStringLiteral("otter"))
{
    MeshState s;
    // me matches the added machine's id, making that machine this one.
    s.me = QStringLiteral("local");
    s.addMachine(obj(R"({"id": "local", "name": "here"})"), true);
    QJsonObject a1 = obj(R"({"id": "a1", "cwd": "/w/app", "status": "working"})");
    a1.insert("name", firstName);
    s.addAgent(a1, kNow);
    s.addAgent(obj(R"({"id": "a2", "name": "heron", "cwd": "/w/app"})"), kNow);
    s.addItem(obj(R"({"id": "d1", "agent": "a1", "kind": "done", "title": "Done"})"), kNow, false);
    // q1 offers two options, so option 9 below is out of range.
    s.addItem(obj(R"({"id": "q1", "agent": "a1", "title": "Which store?", "options": ["Memory", "Disk"]})"), kNow,
              false);
    s.addItem(obj(R"({"id": "q2", "agent": "a2", "title": "Go on?"})"), kNow, false);
    return s;
}

// Collects item ids from every machine's inbox, in order.
QStringList itemIds(const MeshState& s)
{
    QStringList ids;
    for (const auto& m : s.machines)
        for (const auto& it : m.inbox)
            ids << it.id;
    return ids;
}

} // namespace

class TestMeshState : public QObject {
    Q_OBJECT
private slots:
    void killTakesTheAgentsWholeInbox()
    {
        MeshState s = twoAgents();
        // seq before the kill. It must be higher afterwards.
        const qint64 seq = s.machines[0].seq;
        // Killing a1 removes the agent along with both its items, d1 and q1.
        const auto out = s.act(ActRequest{QStringLiteral("kill"), QStringLiteral("a1")}, kNow);
        QVERIFY(out.ok);
        QVERIFY(!s.agent("a1"));
        QCOMPARE(itemIds(s), QStringList{"q2"}); // the other agent's question stays
        QVERIFY(s.machines[0].seq > seq);
    }

    void receiptTextsKeepNamesAsTheyAre_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "otter" << "otter offered no option 9.";
        // Names holding QString::arg placeholders must come out verbatim, and must not be filled
        // by later arguments of the receipt text.
        QTest::newRow("placeholders") << "%1 %2" << "%1 %2 offered no option 9.";
        QTest::newRow("later placeholder") << "fix %2 in %3" << "fix %2 in %3 offered no option 9.";
    }
    void receiptTextsKeepNamesAsTheyAre()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        MeshState s = twoAgents(name);
        // Answering q1 with option 9 gets a refusal that names the agent.
        ActRequest r{QStringLiteral("answer"), QStringLiteral("a1"), QStringLiteral("q1")};
        r.option = 9;
        const auto out = s.act(r, kNow);
        QVERIFY(!out.ok);
        QCOMPARE(out.text, expected);
        // The stop receipt must also carry the name unchanged.
        QCOMPARE(s.act(ActRequest{QStringLiteral("stop"), QStringLiteral("a1")}, kNow).text,
                 QStringLiteral("Stopped ") + name + QLatin1Char('.'));
    }
};

QTEST_GUILESS_MAIN(TestMeshState)
#include "test_mesh_state.moc"
