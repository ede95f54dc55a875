// Xvfb + xcompmgr + the real cleat + the real halyard: the bar's Talk pill
// opens the panel beside the bar; a line typed to an agent by name reaches
// it after the two-second undo window; a line without a name starts an
// agent titled with it; the camera drags a region with xdotool and the
// routed request carries that picture. Real time, bounded waits.

#include "E2eFixture.h"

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

// QTest runs these slots in declaration order, and they build on each other. The Talk panel opened
// by the first slot is used by the later ones, and the transcripts of a1 and a2 come from the
// scenario that initTestCase loads.
class TestE2eTalk : public QObject {
    Q_OBJECT

    E2eFixture m_e2e;

    QString traces() { return m_e2e.traces(); }
    QRect windowRect(const QString& title) { return m_e2e.windowRect(title); }
    void xdo(const QStringList& args) { m_e2e.xdo(args); }
    void pointer(QPoint p) { m_e2e.pointer(p.x(), p.y()); }
    std::string token() { return m_e2e.token(); }

    // The connector's current snapshot: the first view on its event stream.
    std::optional<MeshView> snapshot()
    {
        httplib::Client client("127.0.0.1", m_e2e.connectorPort());
        client.set_read_timeout(5, 0);
        std::string data;
        std::optional<MeshView> view;
        // Chunks are buffered until the first complete "event: view" block, which ends in a blank
        // line, has arrived. Its data is decoded and false is returned to cancel the stream. A
        // failed request, or a read that stalls for 5 s, leaves the result empty.
        client.Get("/api/events", {{"X-Cleat", token()}}, [&](const char* bytes, size_t n) {
            data.append(bytes, n);
            const auto start = data.find("event: view\ndata: ");
            // While the event header is still missing, end stays npos, so the receiver keeps
            // reading.
            const auto end = start == std::string::npos ? start : data.find("\n\n", start);
            if (end == std::string::npos)
                return true;
            const auto body = start + std::string("event: view\ndata: ").size();
            view = decodeMeshView(std::string_view(data).substr(body, end - body));
            return false;
        });
        return view;
    }

    // Each lookup opens a new event stream. The first agent with the name wins, in machine order.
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
        httplib::Client client("127.0.0.1", m_e2e.connectorPort());
        const std::string body = QJsonDocument(QJsonObject{{"agent", agentId}, {"limit", 50}}).toJson().toStdString();
        // A transport failure or a non-200 status gives an empty list. Only messages with the role
        // "me" are kept, so agent replies are ignored.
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
        // Keys go to whichever window has focus, 20 ms apart, and Return submits the line.
        xdo({"type", "--delay", "20", text});
        xdo({"key", "Return"});
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty())
            QSKIP("Xvfb is not installed");
        QVERIFY2(m_e2e.startDisplay(), m_e2e.error());
        QVERIFY2(m_e2e.startConnector({"--scenario", QStringLiteral(HALYARD_FIXTURES) + "/talk.json", "--receipt-delay-ms", "100"}),
                 m_e2e.error());
        QVERIFY2(m_e2e.startHalyard(), m_e2e.error());
        // No test starts until otter shows up in the connector's view, so the scenario is known to
        // be loaded.
        QTRY_VERIFY_WITH_TIMEOUT(agentNamed("otter").has_value(), 10000);
    }

    void cleanupTestCase() { m_e2e.stop(); }

    void theBarsTalkPillOpensThePanelBesideIt()
    {
        const QRect bar = m_e2e.settledRect("Halyard bar"); // where it belongs
        const qsizetype mark = traces().size();
        // Hovering 2 px inside the bar's right edge expands it. The mark limits the trace search
        // to output written after this point.
        pointer({bar.right() - 2, bar.center().y()});
        QTRY_VERIFY_WITH_TIMEOUT(traces().indexOf("halyard: bar expanded column", mark) >= 0, 5000);
        const QRect open = m_e2e.settledRect("Halyard bar");
        // Down the expanded bar until the Talk pill is under the pointer.
        bool found = false;
        // The loop steps 6 px at a time, starting 10 px below the top. After each step it waits
        // 120 ms and looks for the hover trace written since that step only.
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
        // Within the undo window the line must not yet be delivered. This is checked only when the
        // trace showed up under 1.2 s, so a slow machine does not fail it.
        if (clock.elapsed() < 1200)
            QCOMPARE(agentNamed("otter")->status, QString("idle"));
        QTRY_COMPARE_WITH_TIMEOUT(agentNamed("otter")->status, QString("working"), 8000);
        // Working must come only after about 1.9 s, just short of the two-second window to allow
        // for timer slack.
        QVERIFY(clock.elapsed() >= 1900);
        // The transcript holds the text without the "otter:" prefix.
        QVERIFY(said("a1").contains("run the tests"));
        QTRY_VERIFY_WITH_TIMEOUT(traces().indexOf("halyard: talk line cleat ok Sent to otter.", mark) >= 0, 5000);
        m_e2e.screenshot("/tmp/halyard_e2e_talk.png");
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
        m_e2e.click({talk.left() + 12 + 16, talk.bottom() - 12 - 16});
        // Talk must unmap before the picker window appears.
        QTRY_VERIFY_WITH_TIMEOUT(windowRect("Talk").isEmpty(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!windowRect("Point at it").isEmpty(), 5000);
        // It takes the keyboard once it is mapped, and the pointer with it.
        QTRY_COMPARE_WITH_TIMEOUT(m_e2e.focusedWindowName(), QString("Point at it"), 5000);
        // The drag runs from (300, 200) to (540, 350), which is a 240 by 150 region. The picture
        // size is checked against that below.
        pointer({300, 200});
        xdo({"mousedown", "1"});
        pointer({420, 280});
        pointer({540, 350});
        xdo({"mouseup", "1"});
        QTRY_VERIFY2_WITH_TIMEOUT(!windowRect("Talk").isEmpty(), qPrintable(traces().right(1500)), 15000);

        const QString shots = m_e2e.path("cache/cleat/shots");
        const QStringList files = QDir(shots).entryList({"*.png"}, QDir::Files);
        // Exactly one picture must have been saved, and it must be readable by neither group nor
        // others.
        QCOMPARE(files.size(), 1);
        QCOMPARE(QImage(shots + "/" + files.first()).size(), QSize(240, 150));
        QCOMPARE(QFileInfo(shots + "/" + files.first()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());

        const qsizetype mark = traces().size();
        type("heron: what is wrong here?");
        // The routed line gets " [screenshot]" appended, and the trace names the saved file.
        QTRY_VERIFY_WITH_TIMEOUT(said("a2").contains("what is wrong here? [screenshot]"), 8000);
        QTRY_VERIFY2_WITH_TIMEOUT(
            traces().indexOf("halyard: talk line cleat ok Sent to heron. Picture received: " + files.first(), mark) >= 0,
            qPrintable(traces().right(1500)), 5000);
        m_e2e.screenshot("/tmp/halyard_e2e_talk_shot.png");
    }
};

QTEST_MAIN(TestE2eTalk)
#include "test_e2e_talk.moc"
