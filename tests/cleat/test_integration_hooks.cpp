// `cleat integration install|uninstall claude` on the program's user settings file.

#include "CleatProcess.h"
#include "ForeignListener.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace cleattest;

class TestIntegrationHooks : public QObject {
    Q_OBJECT

    static QByteArray read(const QString& path)
    {
        // A missing or unreadable file reads as empty, so an absent file and an empty one look the
        // same here.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void write(const QString& path, const QByteArray& data)
    {
        // Creates the parent folder first, since a fresh user home has no .claude folder.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // Collects the command strings for one event across all of its groups, in order. A missing
    // hooks object or event gives an empty list.
    static QStringList commands(const QJsonObject& settings, const QString& event)
    {
        QStringList out;
        for (const QJsonValue& g : settings.value("hooks").toObject().value(event).toArray())
            for (const QJsonValue& h : g.toObject().value("hooks").toArray())
                out << h.toObject().value("command").toString();
        return out;
    }

private slots:
    void installAndRemove_data()
    {
        // An empty before means the test starts with no settings file at all.
        QTest::addColumn<QByteArray>("before"); // empty: no file
        QTest::newRow("missing file") << QByteArray();
        QTest::newRow("user settings and hooks") << QByteArray(R"({"model": "opus", "hooks": {"Stop": [{"matcher": "",
            "hooks": [{"type": "command", "command": "notify-send done"}]}]}})");
    }
    void installAndRemove()
    {
        QFETCH(QByteArray, before);
        CleatProcess cleat;
        const QString path = cleat.userHome() + "/.claude/settings.json";
        if (!before.isEmpty())
            write(path, before);

        CliRun r = cleat.runCli({"integration", "install", "claude"});
        QVERIFY2(r.exitCode == 0, r.output.constData());
        const QJsonObject installed = QJsonDocument::fromJson(read(path)).object();
        // The binary path is wrapped in single quotes and followed by "hook" and the event name.
        // Exactly one Notification command shows no duplicate was added.
        QCOMPARE(commands(installed, "Notification"), QStringList{QString("'%1' hook Notification").arg(cleatBin())});
        // The connector records the install in its own integrations.json, apart from the program's
        // settings.
        QCOMPARE(QJsonDocument::fromJson(read(cleat.homeFile("integrations.json"))).object().value("claude").toBool(), true);
        if (!before.isEmpty()) {
            QCOMPARE(installed.value("model").toString(), QString("opus"));
            QCOMPARE(commands(installed, "Stop").first(), QString("notify-send done"));
            // The backup holds the original bytes exactly as they were.
            QCOMPARE(read(path + ".cleat-backup"), before);
        }
        // A second install changes nothing.
        const QByteArray once = read(path);
        // The file is compared byte for byte, so even a reformatting would count as a change.
        QCOMPARE(cleat.runCli({"integration", "install", "claude"}).exitCode, 0);
        QCOMPARE(read(path), once);

        r = cleat.runCli({"integration", "uninstall", "claude"});
        QVERIFY2(r.exitCode == 0, r.output.constData());
        const QJsonObject removed = QJsonDocument::fromJson(read(path)).object();
        // Compared as JSON objects, not bytes. A missing file reads as an empty object, so after a
        // first install from nothing, either a removed file or "{}" passes.
        QCOMPARE(removed, before.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(before).object());
        // The integrations.json flag turns false rather than the key vanishing; a missing key
        // would also read false here.
        QCOMPARE(QJsonDocument::fromJson(read(cleat.homeFile("integrations.json"))).object().value("claude").toBool(), false);
    }

    void badFilesAreLeftUntouched_data()
    {
        QTest::addColumn<QByteArray>("before");
        // A piece of text the one-line error message must contain.
        QTest::addColumn<QString>("says");
        QTest::newRow("invalid JSON") << QByteArray("{\"hooks\": {") << "isn't a JSON object";
        QTest::newRow("a list") << QByteArray("[1]") << "isn't a JSON object";
        QTest::newRow("hooks of another shape") << QByteArray(R"({"hooks": ["x"]})") << "\"hooks\" isn't an object";
    }
    void badFilesAreLeftUntouched()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, says);
        CleatProcess cleat;
        const QString path = cleat.userHome() + "/.claude/settings.json";
        write(path, before);
        // Both install and uninstall must refuse with exit 1 and one "cleat: " line. They must
        // leave the file byte-identical and write no backup.
        for (const char* verb : {"install", "uninstall"}) {
            const CliRun r = cleat.runCli({"integration", verb, "claude"});
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.output.startsWith("cleat: ") && r.output.contains(says.toUtf8()) && r.output.count('\n') == 1,
                     r.output.constData());
            QCOMPARE(read(path), before);
            QVERIFY(!QFile::exists(path + ".cleat-backup"));
        }
    }

    // With the connector down, another user may listen on its address: the
    // hook refuses with a sentence and that program gets nothing.
    void hookSendsNothingToAnotherUsersListener()
    {
        // Takes a free port, then has the foreign listener hold it; the test is skipped with the
        // listener's reason when it can't start.
        const int port = freePort();
        ForeignListener foreign;
        if (const QString why = foreign.start(port); !why.isEmpty())
            QSKIP(qPrintable(why));
        CleatProcess cleat;
        // Points the connector's local_addr at the port held by the foreign listener.
        write(cleat.homeFile("settings.json"), QByteArray(R"({"local_addr": "127.0.0.1:)") + QByteArray::number(port) + "\"}");
        const CliRun r = cleat.runCli({"hook", "Stop"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.output.startsWith("cleat: ") && r.output.contains("belongs to another user") && r.output.count('\n') == 1,
                 r.output.constData());
        // The listener reports "got" when it receives data, so its absence shows the hook sent
        // nothing before refusing.
        QVERIFY2(!foreign.said().contains("got"), foreign.said().constData());
    }
};

QTEST_GUILESS_MAIN(TestIntegrationHooks)
#include "test_integration_hooks.moc"
