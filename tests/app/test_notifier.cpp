/*
 * Tests the notifier in two halves. First come the pure text functions, notifierContent and
 * freedesktopNotification, checked against data rows with no bus involved. Then comes Notifier
 * itself against TestNotificationServer on a private session bus; the server records each Notify
 * call as JSON and each closed id, and can press actions or send replies. Each test gets a fresh
 * AppModel and Notifier sharing one QSettings file. The server outlives the tests, so counts are
 * taken before each step and compared as differences. The last slot restarts the server with other
 * capabilities and so must stay last.
 */
#include "PrivateBus.h"
#include "TestNotificationServer.h"

#include "app/Notifier.h"
#include "app/NotifierContent.h"
#include "model/AppModel.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;

namespace {

// Every item has the title "Which store?". A non-zero options count n adds options 1..n labelled
// "Store n", while zero leaves options unset.
Item item(const QString& id, const QString& agent, const QString& kind, int options = 0)
{
    Item i;
    i.id = id;
    i.agent = agent;
    i.kind = kind;
    i.title = "Which store?";
    if (options) {
        QList<Option> opts;
        for (int n = 1; n <= options; ++n)
            opts << Option{n, QString("Store %1").arg(n), std::nullopt};
        i.options = opts;
    }
    return i;
}

// One machine, m1, with one agent, a1, named otter and blocked. The given items become that
// machine's inbox.
MeshView mesh(const QList<Item>& items)
{
    MeshView v;
    MachineState ms;
    ms.machine.id = "m1";
    Agent otter;
    otter.id = "a1";
    otter.machine = "m1";
    otter.name = "otter";
    otter.status = "blocked";
    ms.agents = {otter};
    ms.inbox = items;
    v.machines << ms;
    return v;
}

QStringList strings(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& s : v.toArray())
        out << s.toString();
    return out;
}

} // namespace

// Needed for Item to be used as a QTest data column in texts_data.
Q_DECLARE_METATYPE(halyard::Item)

class TestNotifier : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<QSettings> m_settings;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<Notifier> m_notifier;
    test::TestNotificationServer m_server;

    // Posts the items and waits until posted has fired once per item, then returns the id the
    // server gave in its last recorded call. Zero means a timeout or no new call; this works as a
    // failure value because the server's ids start at 1.
    uint postAndWait(const QList<Item>& items)
    {
        QSignalSpy posted(m_notifier.get(), &Notifier::posted);
        const int before = int(m_server.calls().size());
        m_notifier->postItems(items);
        if (!QTest::qWaitFor([&] { return posted.size() == items.size(); }, 5000))
            return 0;
        const QJsonArray calls = m_server.calls();
        return calls.size() > before ? uint(calls.last().toObject().value("id").toInt()) : 0;
    }

private slots:
    // --- Texts ---

    void texts_data()
    {
        QTest::addColumn<Item>("item");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("title");
        // "-" stands for no body.
        QTest::addColumn<QString>("body"); // "-" for none
        QTest::addColumn<QStringList>("buttons");

        Item q = item("q", "a1", "question", 5);
        q.body = "context";
        // Five options give only three buttons; the rest are left out. The body "context" isn't
        // shown, since the expected body is "-".
        QTest::newRow("question, five options") << q << true << "otter asks" << "-"
                                                << QStringList{"opt:1", "1. Store 1", "opt:2", "2. Store 2", "opt:3", "3. Store 3"};
        QTest::newRow("unlisted agent asks") << item("q", "gone", "question") << false << "An agent asks" << "-" << QStringList{};
        Item done = item("d", "a1", "done");
        done.body = QString(500, 'b');
        // A 500-character body comes back cut to its first 200 characters.
        QTest::newRow("done, long body") << done << true << "otter finished" << QString(200, 'b') << QStringList{};
        QTest::newRow("unlisted agent finished") << item("d", "gone", "done") << false << "An agent finished" << "-"
                                                 << QStringList{};
        QTest::newRow("health") << item("h", "a1", "health") << true << "Halyard noticed" << "-" << QStringList{};
        Item longLabel = item("l", "a1", "question");
        longLabel.options = QList<Option>{{1, QString(20, 'a') + "\n" + QString(29, 'c'), std::nullopt}};
        QTest::newRow("50-character label with a line feed")
            << longLabel << true << "otter asks" << "-"
            << QStringList{"opt:1", "1. " + QString(20, 'a') + " " + QString(18, 'c') + QChar(0x2026)};
    }
    void texts()
    {
        QFETCH(Item, item);
        QFETCH(bool, listed);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QStringList, buttons);
        std::optional<Agent> agent;
        // "listed" decides whether the agent is passed in, named otter. Without one, titles fall
        // back to the generic "An agent …" forms.
        if (listed) {
            agent = Agent{};
            agent->name = "otter";
        }
        const NotifierContent c = notifierContent(item, agent);
        QCOMPARE(c.title, title);
        QCOMPARE(c.subtitle, item.title);
        QCOMPARE(c.body.value_or("-"), body);
        QStringList flat;
        // The key/label pairs are flattened so that one QStringList comparison checks both the
        // order and the text.
        for (const auto& [key, label] : c.buttons)
            flat << key << label;
        QCOMPARE(flat, buttons);
    }

    void freedesktopFormHasNoControlCharacters()
    {
        Item i = item("d", "a1", "done");
        i.title = QString::fromUtf8("\x01tab\there\x1b[0m");
        i.body = "line one\nline\x07two";
        const auto n = freedesktopNotification(notifierContent(i, std::nullopt));
        // Each control character (0x01, tab, ESC, BEL) becomes a space, which leaves the printable
        // "[0m" behind. The title and body are joined by a line feed, and that line feed is kept.
        QCOMPARE(n.body, QString(" tab here [0m\nline one\nline two"));
        QCOMPARE(n.actions.first(), (QPair<QString, QString>{"default", "Open"}));
    }

    // --- Against the test server on the private bus ---

    void initTestCase()
    {
        // The settings file lives in the temporary directory for the whole run. The server starts
        // once and is shared by all slots.
        m_settings = std::make_shared<QSettings>(m_dir.filePath("halyard.conf"), QSettings::IniFormat);
        QVERIFY(m_server.start());
    }

    void init()
    {
        // Removing "notify" puts every test back to the state where notifications are posted;
        // notifyOffPostsNothingUntilTheKeyIsRemoved shows that an absent key means on.
        m_settings->remove("notify");
        m_model = std::make_unique<AppModel>();
        m_model->applyView(mesh({}));
        m_notifier = std::make_unique<Notifier>(*m_model, nullptr, m_settings);
    }

    void cleanup()
    {
        // The notifier is built on the model, so it is destroyed before the model.
        m_notifier.reset();
        m_model.reset();
    }

    void postsOneSilentNotificationPerItem()
    {
        const int before = int(m_server.calls().size());
        const uint id = postAndWait({item("q1", "a1", "question", 5), item("d1", "a1", "done")});
        QVERIFY(id);
        const QJsonArray calls = m_server.calls();
        // One Notify call per item. The question comes first and the done item second, in the
        // order given.
        QCOMPARE(calls.size(), before + 2);
        const QJsonObject q = calls[before].toObject();
        QCOMPARE(q.value("summary").toString(), QString("otter asks"));
        QCOMPARE(q.value("body").toString(), QString("Which store?"));
        // "default"/"Open" always leads, followed by only three option pairs although the item has
        // five.
        QCOMPARE(strings(q.value("actions")), (QStringList{"default", "Open", "opt:1", "1. Store 1", "opt:2",
                                                           "2. Store 2", "opt:3", "3. Store 3"}));
        QCOMPARE(q.value("hints").toObject().value("suppress-sound").toBool(), true);
        QCOMPARE(calls[before + 1].toObject().value("summary").toString(), QString("otter finished"));
        QCOMPARE(m_notifier->shown().size(), 2);
    }

    void keepOnlyWithdrawsWhatLeft()
    {
        const int closedBefore = int(m_server.closed().size());
        QSignalSpy posted(m_notifier.get(), &Notifier::posted);
        m_notifier->postItems({item("q1", "a1", "question", 2), item("q2", "a1", "question", 2)});
        QTRY_COMPARE(posted.size(), 2);
        const QJsonArray calls = m_server.calls();
        const int q2 = calls.last().toObject().value("id").toInt();
        m_notifier->keepOnly({"q1"});
        QTRY_COMPARE(m_server.closed().size(), closedBefore + 1);
        // The id closed is q2's: the id the server returned for the second post.
        QCOMPARE(m_server.closed().last().toInt(), q2);
        QCOMPARE(m_notifier->shown(), QList<QString>{"q1"});
        // Repeating the same set closes nothing; otherwise the count below would be closedBefore +
        // 3 instead of + 2.
        m_notifier->keepOnly({"q1"}); // unchanged set: nothing to do
        m_notifier->keepOnly({});
        QTRY_COMPARE(m_server.closed().size(), closedBefore + 2);
    }

    void itemGoneBeforeItsIdArrivesIsWithdrawn()
    {
        const int closedBefore = int(m_server.closed().size());
        QSignalSpy posted(m_notifier.get(), &Notifier::posted);
        m_notifier->postItems({item("q1", "a1", "question", 2), item("q2", "a1", "question", 2)});
        // keepOnly is called before either Notify reply is back. The notifier still withdraws q1
        // once its id arrives, and keeps only q2.
        m_notifier->keepOnly({"q2"}); // answered elsewhere while the post is on its way
        QTRY_COMPARE(posted.size(), 2);
        const QJsonArray calls = m_server.calls();
        const int q1 = calls[calls.size() - 2].toObject().value("id").toInt();
        QTRY_COMPARE(m_server.closed().size(), closedBefore + 1);
        QCOMPARE(m_server.closed().last().toInt(), q1);
        QCOMPARE(m_notifier->shown(), QList<QString>{"q2"});
    }

    void notifyOffPostsNothingUntilTheKeyIsRemoved()
    {
        m_settings->setValue("notify", false);
        QSignalSpy posted(m_notifier.get(), &Notifier::posted);
        m_notifier->postItems({item("q1", "a1", "question", 2)});
        // Checked at once without waiting: with notify set to false, postItems emits nothing at
        // all, not a failed post.
        QCOMPARE(posted.size(), 0);
        m_settings->remove("notify");
        QVERIFY(postAndWait({item("q1", "a1", "question", 2)}));
    }

    void suppressedWhileTheInboxHasTheKeyboard()
    {
        bool inboxKey = true;
        // The hook is read on each postItems call, so flipping inboxKey takes effect without
        // rebuilding the notifier.
        m_notifier->shouldSuppress = [&] { return inboxKey; };
        QSignalSpy posted(m_notifier.get(), &Notifier::posted);
        m_notifier->postItems({item("q1", "a1", "question", 2)});
        QCOMPARE(posted.size(), 0);
        inboxKey = false;
        QVERIFY(postAndWait({item("q1", "a1", "question", 2)}));
    }

    void buttonsAnswerAndAClickOpens()
    {
        const Item q = item("q1", "a1", "question", 3);
        m_model->applyView(mesh({q}));
        QString opened;
        m_notifier->onOpen = [&](const QString& id) { opened = id; };
        const uint id = postAndWait({q});
        QVERIFY(id);

        // An unknown id and a malformed option key are both ignored: exactly one pending answer
        // follows, and it is for option 2.
        m_server.invoke(id + 1000, "opt:2"); // not ours
        m_server.invoke(id, "opt:x");
        m_server.invoke(id, "opt:2");
        QTRY_COMPARE(m_model->pending().size(), 1);
        QCOMPARE(m_model->pending().first().label, QString("Answering otter · 2 Store 2"));
        QVERIFY(m_model->inbox().isEmpty()); // hidden at once
        // takeBack undoes the pending answer, so the "default" click below opens q1 with nothing
        // left pending.
        QVERIFY(m_model->takeBack());

        m_server.invoke(id, "default");
        QTRY_COMPARE(opened, QString("q1"));
        QCOMPARE(m_model->pending().size(), 0);
    }

    void noServerBlocksNothingAndARestartedServerIsUsedFresh()
    {
        QVERIFY(postAndWait({item("a", "a1", "done")}));
        m_server.stop();
        QSignalSpy posted(m_notifier.get(), &Notifier::posted);
        m_notifier->postItems({item("b", "a1", "done")});
        QTRY_COMPARE(posted.size(), 1);
        // Without a server, posted still fires once, with false as its second argument, so nothing
        // waits on the missing bus.
        QCOMPARE(posted.first().at(1).toBool(), false);

        QVERIFY(m_server.start()); // its ids start again at 1
        // Once the server is back, the ids given by the old server are dropped, so no later close
        // reaches the new server with a stale id.
        QTRY_VERIFY(m_notifier->shown().isEmpty()); // the old server's ids are forgotten
        const uint id = postAndWait({item("c", "a1", "done")});
        QCOMPARE(id, 1u);
        m_notifier->keepOnly({"c"});
        m_notifier->keepOnly({});
        // The new server's closed list starts empty, so exactly one close (id 1) is expected.
        QTRY_COMPARE(m_server.closed().size(), 1);
        QCOMPARE(m_server.closed().first().toInt(), 1);
    }

    // Last: it leaves a server that takes replies in the notification.
    void aServerWithReplyFieldsTakesTheReply()
    {
        m_server.stop();
        // The restarted server advertises inline-reply, which makes the notifier add reply fields
        // to each notification.
        QVERIFY(m_server.start({"--caps", "actions,body,inline-reply"}));
        const Item q = item("q1", "a1", "question", 2);
        const Item d = item("d1", "a1", "done");
        m_model->applyView(mesh({q, d}));
        const int before = int(m_server.calls().size());
        const uint id = postAndWait({q, d});
        QVERIFY(id);
        const QJsonArray calls = m_server.calls();
        QCOMPARE(calls.size(), before + 2);
        const QJsonObject asked = calls[before].toObject();
        // mid(6) skips "default"/"Open" and the two option pairs, leaving the reply action.
        QCOMPARE(strings(asked.value("actions")).mid(6), (QStringList{"inline-reply", "Reply"}));
        QCOMPARE(asked.value("hints").toObject().value("x-kde-reply-placeholder-text").toString(),
                 QString("Tell it something else…"));
        QCOMPARE(calls[before + 1].toObject().value("hints").toObject().value("x-kde-reply-placeholder-text").toString(),
                 QString("Reply…"));

        m_server.reply(id + 1000, "not ours");
        // postAndWait returned the id of the last call, d1's notification. The reply goes to d1
        // with its surrounding spaces trimmed, so d1 is hidden and q1 stays in the inbox.
        m_server.reply(id, "  ship it  ");
        QTRY_COMPARE(m_model->pending().size(), 1);
        QCOMPARE(m_model->pending().first().label, QString("Sending to otter: ship it"));
        QCOMPARE(m_model->inbox().size(), 1); // the answered item is hidden meanwhile
        QCOMPARE(m_model->inbox().first().id, QString("q1"));
    }
};

HALYARD_PRIVATE_BUS_MAIN(TestNotifier)
#include "test_notifier.moc"
