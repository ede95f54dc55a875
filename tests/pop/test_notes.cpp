// Notes read and saved through the real cleat, with the connector going away
// and coming back; bad answers from a small server of the test's own; the
// usage view over both.

#include "E2eSupport.h"
#include "connector/ConnectorClient.h"
#include "model/AppModel.h"
#include "pop/NotesStore.h"
#include "pop/NotesView.h"
#include "pop/UsageView.h"

#include <httplib.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

using namespace halyard;

namespace {

QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// Answers api/notes and api/usage with whatever the test sets.
class OddConnector {
public:
    explicit OddConnector(const QString& home)
    {
        server.Get("/api/notes", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(notes, "application/json");
        });
        server.Get("/api/usage", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(usage, "application/json");
        });
        server.Post("/api/notes", [this](const httplib::Request&, httplib::Response& res) {
            ++posts;
            res.set_content("{\"ok\":true}", "application/json");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::yield();
        QFile s(home + "/settings.json");
        s.open(QIODevice::WriteOnly);
        s.write(QString("{\"local_addr\": \"127.0.0.1:%1\"}").arg(port).toUtf8());
    }
    ~OddConnector()
    {
        server.stop();
        thread.join();
    }
    httplib::Server server;
    std::string notes;
    std::string usage;
    std::atomic<int> posts{0};
    int port = 0;
    std::thread thread;
};

} // namespace

class TestNotes : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_home;
    quint16 m_port = 0;
    QProcess m_cleat;

    bool startCleat()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CLEAT_HOME", m_home);
        m_cleat.setProcessEnvironment(env);
        m_cleat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_cleat.start(HALYARD_CLEAT_BIN, {"serve", "--addr", QString("127.0.0.1:%1").arg(m_port), "--scenario",
                                          HALYARD_SCENARIOS "/small.json"});
        if (!m_cleat.waitForStarted())
            return false;
        return test::waitUntil(
            [&] {
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, m_port);
                return s.waitForConnected(200);
            },
            20000);
    }

private slots:
    void initTestCase()
    {
        m_home = m_dir.filePath("cleat");
        QDir().mkpath(m_home);
        qputenv("CLEAT_HOME", QFile::encodeName(m_home));
        m_port = test::freePort();
        QFile s(m_home + "/settings.json");
        QVERIFY(s.open(QIODevice::WriteOnly));
        s.write(QString("{\"local_addr\": \"127.0.0.1:%1\"}").arg(m_port).toUtf8());
        s.close();
        QVERIFY(startCleat());
    }
    void cleanupTestCase() { test::stop(m_cleat); }

    void savesOnceAfterTheLastKeystrokeAndRetries()
    {
        QVERIFY(writeFile(m_home + "/notes.md", "hello"));
        FakeClock clock;
        ConnectorClient client;
        NotesStore store(&client, clock);
        store.load();
        QTRY_VERIFY(store.loaded());
        QCOMPARE(store.text(), QStringLiteral("hello"));

        // Typing quickly: nothing goes until 0.8 s after the last change.
        store.edit("hello w");
        clock.advance(0.5);
        store.edit("hello world");
        clock.advance(0.5);
        QTest::qWait(100);
        QCOMPARE(readFile(m_home + "/notes.md"), QStringLiteral("hello"));
        clock.advance(0.31);
        QTRY_COMPARE(readFile(m_home + "/notes.md"), QStringLiteral("hello world"));
        QTRY_VERIFY(!store.unsaved());

        // The connector goes away: the text stays, the line says so, and it
        // is saved once the connector is back.
        test::stop(m_cleat);
        store.edit("written while away");
        clock.advance(0.8);
        QTRY_VERIFY(!store.status().isEmpty());
        QVERIFY(store.status().startsWith("Not saved yet"));
        QCOMPARE(store.text(), QStringLiteral("written while away"));
        QVERIFY(store.unsaved());
        QVERIFY(startCleat());
        clock.advance(NotesStore::kRetry);
        QTRY_COMPARE(readFile(m_home + "/notes.md"), QStringLiteral("written while away"));
        QTRY_VERIFY(store.status().isEmpty());
        QVERIFY(!store.unsaved());
    }

    void emptyNotesAreStillSaved()
    {
        QFile::remove(m_home + "/notes.md");
        FakeClock clock;
        ConnectorClient client;
        NotesStore store(&client, clock);
        store.load();
        QTRY_VERIFY(store.loaded());
        QCOMPARE(store.text(), QString());
        store.edit("first line");
        store.flush(); // the panel closed before 0.8 s
        QTRY_COMPARE(readFile(m_home + "/notes.md"), QStringLiteral("first line"));
    }

    void unreadableNotesAreAnErrorNeverEmptyNotes()
    {
        // A folder where notes.md should be: unreadable, for root as for anyone.
        QFile::remove(m_home + "/notes.md");
        QVERIFY(QDir().mkpath(m_home + "/notes.md/kept"));
        FakeClock clock;
        ConnectorClient client;
        NotesStore store(&client, clock);
        NotesView view(store, {});
        store.load();
        QTRY_VERIFY(!store.status().isEmpty());
        QVERIFY2(store.status().startsWith("Couldn't read the notes in " + m_home + "/notes.md"), qPrintable(store.status()));
        QVERIFY(!store.loaded());
        QVERIFY(view.editor()->isReadOnly());
        QVERIFY(!view.statusLine()->isHidden());
        store.edit("typed anyway");
        store.flush();
        clock.advance(NotesStore::kRetry);
        QTest::qWait(100);
        QVERIFY(QFileInfo(m_home + "/notes.md/kept").isDir());
        QVERIFY(QDir(m_home + "/notes.md").removeRecursively());
    }

    void followsTheModelsClientWhenTheAddressMoves()
    {
        QVERIFY(writeFile(m_home + "/notes.md", "before the move"));
        AppModel model;
        FakeClock clock;
        NotesStore store([&model] { return model.client(); }, clock);
        store.load();
        QTRY_VERIFY(store.loaded());

        // The connector moves; the model replaces its client and drops the old one.
        QPointer<ConnectorClient> old = model.client();
        OddConnector odd(m_home); // its address in settings.json
        QVERIFY(model.followAddress());
        QTRY_VERIFY(!old);
        store.edit("after the move");
        clock.advance(NotesStore::kSaveDelay);
        QTRY_COMPARE(odd.posts.load(), 1);

        QFile s(m_home + "/settings.json");
        QVERIFY(s.open(QIODevice::WriteOnly));
        s.write(QString("{\"local_addr\": \"127.0.0.1:%1\"}").arg(m_port).toUtf8());
    }

    void editorFollowsTheStore()
    {
        FakeClock clock;
        ConnectorClient client;
        NotesStore store(&client, clock);
        NotesView view(store, {});
        QVERIFY(view.editor()->isReadOnly()); // nothing typed before the notes are read could be kept
        store.load();
        QTRY_VERIFY(!view.editor()->isReadOnly());
        QCOMPARE(view.editor()->toPlainText(), store.text());
        QTest::keyClicks(view.editor(), "!");
        QVERIFY(store.unsaved());
    }

    void badNotesAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("not JSON") << QByteArray("<html>oops</html>") << false;
        QTest::newRow("no text") << QByteArray(R"({"note": "x"})") << false;
        QTest::newRow("text not a string") << QByteArray(R"({"text": 3})") << false;
        QTest::newRow("invalid UTF-8") << QByteArray("{\"text\": \"ab\xff\xfe\xc3\"}") << false;
        QTest::newRow("1 MB") << QByteArray("{\"text\": \"") + QByteArray(1 << 20, 'x') + "\"}" << true;
    }
    void badNotesAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, loaded);
        QTemporaryDir home;
        qputenv("CLEAT_HOME", QFile::encodeName(home.path()));
        OddConnector odd(home.path());
        odd.notes = body.toStdString();
        FakeClock clock;
        ConnectorClient client;
        NotesStore store(&client, clock);
        NotesView view(store, {});
        store.load();
        QTRY_VERIFY(store.loaded() || !store.status().isEmpty());
        QCOMPARE(store.loaded(), loaded);
        if (loaded) {
            QCOMPARE(view.editor()->toPlainText().size(), 1 << 20);
        } else {
            // One line, and an editor that takes nothing it could not save.
            QCOMPARE(store.status(), QStringLiteral("Couldn't read the notes from the connector."));
            QVERIFY(!view.statusLine()->isHidden());
            QVERIFY(view.editor()->isReadOnly());
            store.edit("typed anyway");
            clock.advance(1);
            QTest::qWait(100);
            QCOMPARE(odd.posts.load(), 0);
        }
        qputenv("CLEAT_HOME", QFile::encodeName(m_home));
    }

    void usageFromCleat()
    {
        ConnectorClient client;
        UsageView view(&client);
        QTRY_VERIFY(view.data().has_value());
        QVERIFY(!view.failed());
        QVERIFY(!view.data()->groups.isEmpty());
        QVERIFY(!view.findChildren<UsageBar*>().isEmpty());
    }

    void badUsageAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("missing groups") << QByteArray(R"({"tools": []})");
        QTest::newRow("mistyped left") << QByteArray(R"({"groups": [{"name": "X", "rows": [{"label": "w", "left": "9"}]}]})");
        QTest::newRow("not JSON") << QByteArray("Bad gateway");
    }
    void badUsageAnswers()
    {
        QFETCH(QByteArray, body);
        QTemporaryDir home;
        qputenv("CLEAT_HOME", QFile::encodeName(home.path()));
        OddConnector odd(home.path());
        odd.usage = body.toStdString();
        ConnectorClient client;
        UsageView view(&client);
        QTRY_VERIFY(view.failed());
        QList<QString> texts;
        for (QLabel* l : view.findChildren<QLabel*>())
            texts << l->text();
        QVERIFY(texts.contains(usage::kFailed));
        qputenv("CLEAT_HOME", QFile::encodeName(m_home));
    }

    void usageWithTheConnectorDown()
    {
        QTemporaryDir home;
        qputenv("CLEAT_HOME", QFile::encodeName(home.path()));
        QFile s(home.filePath("settings.json"));
        QVERIFY(s.open(QIODevice::WriteOnly));
        s.write(QString("{\"local_addr\": \"127.0.0.1:%1\"}").arg(test::freePort()).toUtf8());
        s.close();
        ConnectorClient client;
        UsageView view(&client);
        QTRY_VERIFY(view.failed());
        qputenv("CLEAT_HOME", QFile::encodeName(m_home));
    }
};

QTEST_MAIN(TestNotes)
#include "test_notes.moc"
