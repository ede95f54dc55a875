// Xvfb + xcompmgr + the real cleat + the real halyard: the bar's Talk pill
// opens the panel beside the bar; a line typed to an agent by name reaches
// it after the two-second undo window; a line without a name starts an
// agent titled with it; the camera drags a region with xdotool and the
// routed request carries that picture. Real time, bounded waits.

#include "E2eSupport.h"

#include "connector/Records.h"

#include <httplib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;
using namespace halyard::test;

class TestE2eTalk : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_xvfb, m_compositor, m_cleat, m_halyard;
    QProcessEnvironment m_env;
    QString m_err;
    int m_port = 0;

    QString traces()
    {
        m_err += QString::fromUtf8(m_halyard.readAllStandardError());
        return m_err;
    }
    QRect windowRect(const QString& title) { return halyard::test::windowRect(title, m_env); }
    void xdo(const QStringList& args) { run("xdotool", args, m_env); }
    void pointer(QPoint p) { xdo({"mousemove", QString::number(p.x()), QString::number(p.y())}); }

    std::string token()
    {
        QFile f(m_env.value("CLEAT_HOME") + "/local.token");
        f.open(QIODevice::ReadOnly);
        return f.readAll().trimmed().toStdString();
    }

    // The connector's current snapshot: the first view on its event stream.
    std::optional<MeshView> snapshot()
    {
        httplib::Client client("127.0.0.1", m_port);
        client.set_read_timeout(5, 0);
        std::string data;
        std::optional<MeshView> view;
        client.Get("/api/events", {{"X-Cleat", token()}}, [&](const char* bytes, size_t n) {
            data.append(bytes, n);
            const auto start = data.find("event: view\ndata: ");
            const auto end = start == std::string::npos ? start : data.find("\n\n", start);
            if (end == std::string::npos)
                return true;
            const auto body = start + std::string("event: view\ndata: ").size();
            view = decodeMeshView(std::string_view(data).substr(body, end - body));
            return false;
        });
        return view;
    }

    std::optional<Agent> agentNamed(const QString& name)
    {
        if (const auto v = snapshot())
            for (const auto& ms : v->machines)
                for (const auto& a : ms.agents)
                    if (a.name == name)
                        return a;
        return std::nullopt;
    }

    std::optional<Agent> agentTitled(const QString& title)
    {
        if (const auto v = snapshot())
            for (const auto& ms : v->machines)
                for (const auto& a : ms.agents)
                    if (a.title == title)
                        return a;
        return std::nullopt;
    }

    // The user's messages in the agent's transcript.
    QStringList said(const QString& agentId)
    {
        httplib::Client client("127.0.0.1", m_port);
        const std::string body = QJsonDocument(QJsonObject{{"agent", agentId}, {"limit", 50}}).toJson().toStdString();
        const auto r = client.Post("/api/peek", {{"X-Cleat", token()}}, body, "application/json");
        QStringList out;
        if (!r || r->status != 200)
            return out;
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object();
        for (const QJsonValue& m : o.value("messages").toArray())
            if (m.toObject().value("role").toString() == "me")
                out << m.toObject().value("text").toString();
        return out;
    }

    void type(const QString& text)
    {
        xdo({"type", "--delay", "20", text});
        xdo({"key", "Return"});
    }

private slots:
    void initTestCase()
    {
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed");
        int display = 0;
        m_env = xEnvironment(display);
        QVERIFY(startXvfb(m_xvfb, xvfb, display));
        m_env.insert("DISPLAY", QString(":%1").arg(display));
        QVERIFY(startCompositor(m_compositor, m_env));
        QVERIFY(startConnector(m_cleat, m_env, m_dir.path(),
                               {"--scenario", QStringLiteral(HALYARD_FIXTURES) + "/talk.json", "--receipt-delay-ms",
                                "100"}));
        QFile settings(m_env.value("CLEAT_HOME") + "/settings.json");
        settings.open(QIODevice::ReadOnly);
        m_port = QJsonDocument::fromJson(settings.readAll()).object().value("local_addr").toString().section(':', 1).toInt();
        m_env.insert("HALYARD_TRACE", "1");
        m_halyard.setProcessEnvironment(m_env);
        m_halyard.start(QStringLiteral(HALYARD_BIN), {});
        QVERIFY(m_halyard.waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(!windowRect("Halyard bar").isEmpty(), qPrintable(traces()), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(agentNamed("otter").has_value(), 10000);
    }

    void cleanupTestCase()
    {
        stop(m_halyard);
        stop(m_cleat);
        stop(m_compositor);
        stop(m_xvfb);
    }

    void theBarsTalkPillOpensThePanelBesideIt()
    {
        QTest::qWait(1000); // the bar settles where it belongs
        const QRect bar = windowRect("Halyard bar");
        const qsizetype mark = traces().size();
        pointer({bar.right() - 2, bar.center().y()});
        QTRY_VERIFY_WITH_TIMEOUT(traces().indexOf("halyard: bar expanded column", mark) >= 0, 5000);
        QTest::qWait(600);
        const QRect open = windowRect("Halyard bar");
        // Down the expanded bar until the Talk pill is under the pointer.
        bool found = false;
        for (int y = open.top() + 10; y < open.bottom() && !found; y += 6) {
            const qsizetype before = traces().size();
            pointer({open.center().x(), y});
            QTest::qWait(120);
            found = traces().indexOf("halyard: bar hover talk", before) >= 0;
        }
        QVERIFY2(found, qPrintable(traces().right(2000)));
        xdo({"click", "1"});
        QTRY_VERIFY2_WITH_TIMEOUT(!windowRect("Talk").isEmpty(), qPrintable(traces().right(1500)), 5000);
        const QRect talk = windowRect("Talk");
        QCOMPARE(talk.size(), QSize(440, 520));
        QVERIFY2(talk.right() < windowRect("Halyard bar").left(), "Talk opens beside the bar, on its inner side");
    }

    void aNamedLineReachesThatAgentAfterTheUndoWindow()
    {
        QVERIFY(!windowRect("Talk").isEmpty());
        const qsizetype mark = traces().size();
        QElapsedTimer clock;
        clock.start();
        type("otter: run the tests");
        QTRY_VERIFY_WITH_TIMEOUT(traces().indexOf("halyard: talk line me undoable otter: run the tests", mark) >= 0, 5000);
        if (clock.elapsed() < 1200)
            QCOMPARE(agentNamed("otter")->status, QString("idle"));
        QTRY_COMPARE_WITH_TIMEOUT(agentNamed("otter")->status, QString("working"), 8000);
        QVERIFY(clock.elapsed() >= 1900);
        QVERIFY(said("a1").contains("run the tests"));
        QTRY_VERIFY_WITH_TIMEOUT(traces().indexOf("halyard: talk line cleat ok Sent to otter.", mark) >= 0, 5000);
        run("import", {"-window", "root", "/tmp/halyard_e2e_talk.png"}, m_env);
    }

    void anUnnamedLineStartsAnAgentTitledWithIt()
    {
        type("add a dark mode toggle");
        QTRY_VERIFY_WITH_TIMEOUT(agentTitled("add a dark mode toggle").has_value(), 8000);
        QCOMPARE(agentTitled("add a dark mode toggle")->status, QString("working"));
    }

    void theCameraAttachesTheDraggedRegion()
    {
        const QRect talk = windowRect("Talk");
        QVERIFY(!talk.isEmpty());
        // The camera sits at the left of the input row, 12 points in from the panel's edges.
        pointer({talk.left() + 12 + 16, talk.bottom() - 12 - 16});
        QTest::qWait(200);
        xdo({"click", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(windowRect("Talk").isEmpty(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!windowRect("Point at it").isEmpty(), 5000);
        QTest::qWait(300);
        pointer({300, 200});
        xdo({"mousedown", "1"});
        pointer({420, 280});
        pointer({540, 350});
        xdo({"mouseup", "1"});
        QTRY_VERIFY2_WITH_TIMEOUT(!windowRect("Talk").isEmpty(), qPrintable(traces().right(1500)), 15000);

        const QString shots = m_dir.path() + "/cache/cleat/shots";
        const QStringList files = QDir(shots).entryList({"*.png"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QCOMPARE(QImage(shots + "/" + files.first()).size(), QSize(240, 150));
        QCOMPARE(QFileInfo(shots + "/" + files.first()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());

        const qsizetype mark = traces().size();
        type("heron: what is wrong here?");
        QTRY_VERIFY_WITH_TIMEOUT(said("a2").contains("what is wrong here? [screenshot]"), 8000);
        QTRY_VERIFY2_WITH_TIMEOUT(
            traces().indexOf("halyard: talk line cleat ok Sent to heron. Picture received: " + files.first(), mark) >= 0,
            qPrintable(traces().right(1500)), 5000);
        run("import", {"-window", "root", "/tmp/halyard_e2e_talk_shot.png"}, m_env);
    }
};

QTEST_MAIN(TestE2eTalk)
#include "test_e2e_talk.moc"
