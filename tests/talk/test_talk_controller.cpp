// The Talk controller with a fake clock, a fake microphone, recogniser and
// screen capture, and a real HTTP connector stand-in.

#include "TalkFakes.h"

#include "app/KeyPanel.h"
#include "conversation/Dictation.h"
#include "model/AppModel.h"
#include "talk/ChatController.h"
#include "talk/ChatState.h"
#include "talk/ShotsFolder.h"
#include "talk/TalkText.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;

namespace {

// Builds an agent on machine m1 with the given id and name; every agent these tests create shares
// the same kind, title, idle status and working directory, so only id and name tell them apart.
Agent agent(const QString& id, const QString& name)
{
    Agent a;
    a.id = id;
    a.machine = "m1";
    a.name = name;
    a.kind = "claude";
    a.title = "Fix the login tests";
    a.status = "idle";
    a.cwd = "/home/dev/billing";
    return a;
}

// Mesh as seen from machine m1, connected and online, holding two agents, otter (a1) and heron
// (a2); targets and names in the controller tests resolve against this view.
MeshView mesh()
{
    MeshView v;
    v.me = "m1";
    v.connected = true;
    MachineState ms;
    ms.machine.id = "m1";
    ms.machine.name = "laptop";
    ms.agents = {agent("a1", "otter"), agent("a2", "heron")};
    v.machines << ms;
    v.online << "m1";
    return v;
}

// All group and other permission bits; masking a file's permissions with this and comparing to an
// empty set checks that only the owner has any access.
const QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
    | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// A bare Escape press, fed to handleKey to walk through the take-back, stop-listening and close
// steps.
QKeyEvent escape()
{
    return QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
}

// Writes a tiny file and then backdates its modification time to changedMs, so screenshot pruning
// can be tested against the fake clock's wall time instead of the real time of the write.
void touch(const QString& path, qint64 changedMs)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("png");
    f.flush(); // a write left for close() would stamp the file again
    // The time is set after the flush, so no later write can overwrite the chosen timestamp.
    QVERIFY(f.setFileTime(QDateTime::fromMSecsSinceEpoch(changedMs), QFileDevice::FileModificationTime));
}

} // namespace

// Each test runs against a fresh TalkWorld made in init, with the raw pointers below aimed into
// it; nothing carries over from one test to the next.
class TestTalkController : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Owns the clock, connector, model, fakes and controller for one test; init replaces it and
    // cleanup destroys it.
    std::unique_ptr<test::TalkWorld> m_world;
    // Borrowed from m_world, and, like the pointers below, valid only between init and cleanup.
    FakeClock* m_clock = nullptr;
    test::FakeConnector* m_connector = nullptr;
    AppModel* m_model = nullptr;
    test::TalkFakes* m_fakes = nullptr;
    ChatController* m_chat = nullptr;

    ChatState& state() { return m_chat->state(); }
    const QList<ChatEntry>& chat() { return m_model->chat(); }

    // Opens Talk and polls the event loop until its window becomes the key window, because Escape
    // handling depends on Talk holding key focus (see escapeElsewherePassesThrough).
    void openKey(bool listen = false, const std::optional<Agent>& target = std::nullopt)
    {
        m_chat->open(listen, target);
        QTRY_VERIFY(m_chat->isKey());
    }

private slots:
    // Runs once before all tests: XDG cache and config point into the temporary directory, so
    // paths derived from them stay inside it.
    void initTestCase()
    {
        qputenv("XDG_CACHE_HOME", m_dir.filePath("cache").toUtf8());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
    }

    void init()
    {
        // Every test starts from the same two-agent mesh with nothing sent, nothing pending and
        // Talk closed.
        m_world = std::make_unique<test::TalkWorld>(mesh());
        m_clock = &m_world->clock;
        m_connector = &m_world->connector;
        m_model = &m_world->model;
        m_fakes = &m_world->fakes;
        m_chat = &m_world->chat;
    }

    // The world goes first, then the screenshot folder, so a shot written by one test cannot be
    // counted or pruned by the next.
    void cleanup()
    {
        m_world.reset();
        QDir(shots::folder()).removeRecursively();
    }

    // A target clears the field when Talk opens; opening with no target keeps both the target and
    // the text; closing drops the target but keeps the text.
    void aTargetStartsAnEmptyFieldAndGoesOnClose()
    {
        // Text left over from before a target is chosen; opening with a target must throw it away.
        state().setText("half a thought");
        openKey(false, agent("a1", "otter"));
        QCOMPARE(state().text(), QString());
        QCOMPARE(state().target()->id, QString("a1"));
        QCOMPARE(m_chat->panel()->frame().size(), QSize(talk::kWidth, talk::kHeight));

        state().setText("run it");
        // Omitting the target is not the same as clearing it.
        m_chat->open(false); // no target given: the current one stays, and the text
        QCOMPARE(state().target()->id, QString("a1"));
        QCOMPARE(state().text(), QString("run it"));

        // Each open raises the focus token by exactly one, so after close and reopen it reads
        // token + 1.
        const int token = state().focusToken();
        m_chat->close();
        QVERIFY(!m_chat->isVisible());
        QVERIFY(!m_chat->isMonitoring());
        QVERIFY(!state().target());
        QCOMPARE(state().text(), QString("run it"));
        m_chat->open(false);
        QCOMPARE(state().focusToken(), token + 1);
    }

    // Escape works in layers: it takes back the newest pending request, then the older one, then
    // stops dictation, and only a fourth press closes the window.
    void escapeTakesBackNewestThenNextThenStopsListeningThenCloses()
    {
        openKey();
        m_chat->send("first request");
        m_chat->send("second request");
        // Both sends are still pending here, which is what lets Escape take them back.
        QCOMPARE(m_model->pending().size(), 2);
        m_chat->dictation().start();
        QVERIFY(m_chat->dictation().listening());

        // handleKey returns true when Escape was consumed.
        QVERIFY(m_chat->handleKey(escape()));
        QCOMPARE(chat().size(), 1);
        QCOMPARE(chat().first().text, QString("first request"));
        // Taking back a request leaves dictation running; stopping it needs its own press.
        QVERIFY(m_chat->dictation().listening());

        QVERIFY(m_chat->handleKey(escape()));
        QVERIFY(chat().isEmpty());
        QVERIFY(m_model->pending().isEmpty());

        QVERIFY(m_chat->handleKey(escape()));
        QVERIFY(!m_chat->dictation().listening());
        QVERIFY(m_chat->isVisible());

        QVERIFY(m_chat->handleKey(escape()));
        QVERIFY(!m_chat->isVisible());
        // After closing, the fake clock runs 3 seconds and the event loop 50 ms, to show that
        // neither withdrawn request reaches the connector late.
        m_clock->advance(3);
        QTest::qWait(50);
        QCOMPARE(m_connector->count(), 0);
    }

    // When another window holds focus, Talk does not consume Escape: the pending request and the
    // window stay as they are.
    void escapeElsewherePassesThrough()
    {
        openKey();
        m_chat->send("keep me");
        // A separate top-level window takes key status; QTRY_VERIFY waits for the focus change to
        // arrive.
        QWidget other;
        other.setWindowTitle("another window");
        other.show();
        other.activateWindow();
        QTRY_VERIFY(!m_chat->isKey());
        QVERIFY(!m_chat->handleKey(escape()));
        QCOMPARE(m_model->pending().size(), 1);
        QVERIFY(m_chat->isVisible());
    }

    // A send to a chosen agent is shown at once as Ok, with no pendingID on the line, while a
    // labelled pending request still waits its turn to be delivered.
    void aDirectSendShowsAtOnceAndTakingItBackPostsNothing()
    {
        openKey(false, agent("a1", "otter"));
        // Leading spaces and the trailing newline are trimmed, as the next checks on text and
        // label show.
        m_chat->send("  run the tests \n");
        QCOMPARE(chat().size(), 1);
        const ChatEntry line = chat().first();
        QCOMPARE(line.role, ChatEntry::Role::Me);
        QCOMPARE(line.state, ChatEntry::State::Ok);
        QCOMPARE(line.text, QString("run the tests"));
        QCOMPARE(line.to, std::optional<QString>("otter"));
        QVERIFY(!line.pendingID);
        QCOMPARE(m_model->pending().first().label, QString("Sending to otter: run the tests"));
        QCOMPARE(state().text(), QString());

        // At 1.5 seconds the request is still pending, so Escape can withdraw it.
        m_clock->advance(1.5);
        QVERIFY(m_chat->handleKey(escape()));
        // Only the request is withdrawn; the already-shown line stays.
        QCOMPARE(chat().size(), 1); // the line stays; only the request is taken back
        m_clock->advance(3);
        QTest::qWait(50);
        QCOMPARE(m_connector->count(), 0);

        // A fresh send is delivered once 2 seconds pass on the fake clock, as one request to
        // /api/act carrying the agent's id, not its name.
        m_chat->send("now really");
        m_clock->advance(2);
        QTRY_COMPARE(m_connector->count(), 1);
        QCOMPARE(m_connector->at(0).path, std::string("/api/act"));
        QCOMPARE(m_connector->at(0).body,
                 (QJsonObject{{"action", "prompt"}, {"agent", "a1"}, {"text", "now really"}}));
    }

    // Inputs made only of whitespace: spaces, newlines, tabs and a carriage return.
    void nothingToSend_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("spaces") << "    ";
        QTest::newRow("only newlines") << "\n\n\n\n";
        QTest::newRow("tabs and newlines") << " \t\n \r\n";
    }
    // Whitespace-only input adds no line and no pending request, and the field keeps exactly what
    // was typed.
    void nothingToSend()
    {
        QFETCH(QString, text);
        openKey();
        state().setText(text);
        m_chat->send(text);
        QVERIFY(chat().isEmpty());
        QVERIFY(m_model->pending().isEmpty());
        QCOMPARE(state().text(), text);
    }

    // Without a target the send is routed: the line is Undoable and marked as carrying a picture,
    // the field and screenshot are cleared, and /api/route receives the text together with the
    // screenshot path.
    void aRoutedSendCarriesTheScreenshotAndClearsIt()
    {
        openKey();
        const QString shot = shots::newFile();
        // The file must really exist with a current time; aDeletedScreenshotKeepsTheText shows
        // what happens to a send when it is gone.
        touch(shot, m_clock->wallMs());
        state().setScreenshot(shot);
        state().setText("what is wrong here?");
        m_chat->send(state().text());
        QCOMPARE(state().text(), QString());
        QVERIFY(!state().screenshot());
        QVERIFY(chat().first().hasScreenshot);
        QCOMPARE(chat().first().state, ChatEntry::State::Undoable);
        m_clock->advance(2);
        QTRY_COMPARE(m_connector->count(), 1);
        QCOMPARE(m_connector->at(0).path, std::string("/api/route"));
        QCOMPARE(m_connector->at(0).body,
                 (QJsonObject{{"text", "what is wrong here?"}, {"screenshot", shot}}));
    }

    // A recogniser result heard with the second argument true is sent at once as one line, and
    // dictation stops.
    void aFinishedDictationIsSentAtOnce()
    {
        openKey(true);
        QVERIFY(m_chat->dictation().listening());
        m_fakes->recognizer.hear("heron: stop the server", true);
        QCOMPARE(chat().size(), 1);
        QCOMPARE(chat().first().text, QString("heron: stop the server"));
        QVERIFY(!m_chat->dictation().listening());
    }

    // Columns: whether Talk was open, the listen flag passed to captureScreen, whether an area was
    // picked or the capture cancelled, and the expected visibility and listening state afterwards.
    void capture_data()
    {
        QTest::addColumn<bool>("openBefore");
        QTest::addColumn<bool>("listen");
        QTest::addColumn<bool>("picked");
        QTest::addColumn<bool>("openAfter");
        QTest::addColumn<bool>("listeningAfter");
        // From these rows, a cancel leaves Talk closed or open as it was, while a pick always
        // leaves it open and listening only when listen was true.
        QTest::newRow("closed, cancelled: stays closed") << false << true << false << false << false;
        QTest::newRow("open, cancelled: back, not listening") << true << false << false << true << false;
        QTest::newRow("from the bar: opens listening") << false << true << true << true << true;
        QTest::newRow("from the camera: back, not listening") << true << false << true << true << false;
    }
    void capture()
    {
        QFETCH(bool, openBefore);
        QFETCH(bool, listen);
        QFETCH(bool, picked);
        QFETCH(bool, openAfter);
        QFETCH(bool, listeningAfter);
        if (openBefore)
            openKey();
        // The window hides at once, and the capture fake is asked only after kCaptureDelay on the
        // fake clock, so Talk is out of the picture before it is taken.
        m_chat->captureScreen(listen);
        QVERIFY(!m_chat->isVisible()); // out of the picture
        QCOMPARE(m_fakes->capture.asked, 0);
        m_clock->advance(ChatController::kCaptureDelay);
        QCOMPARE(m_fakes->capture.asked, 1);
        m_chat->captureScreen(listen); // a second request while one runs is ignored
        m_clock->advance(1);
        QCOMPARE(m_fakes->capture.asked, 1);

        const QString file = m_fakes->capture.path;
        // The file goes into the shots folder with a .png name.
        QCOMPARE(QFileInfo(file).absolutePath(), QFileInfo(shots::folder()).absoluteFilePath());
        QVERIFY(file.endsWith(".png"));
        if (picked)
            m_fakes->capture.pick(QSize(320, 180));
        else
            m_fakes->capture.cancel();
        QCOMPARE(m_chat->isVisible(), openAfter);
        QCOMPARE(m_chat->dictation().listening(), listeningAfter);
        QCOMPARE(state().screenshot().has_value(), picked);
        if (picked) {
            QCOMPARE(*state().screenshot(), file);
            QCOMPARE(state().screenshotImage().size(), QSize(320, 180));
            // Both the picture and its folder must have no group or other permission bits.
            QCOMPARE(QFileInfo(file).permissions() & kOthers, QFileDevice::Permissions());
            QCOMPARE(QFileInfo(shots::folder()).permissions() & kOthers, QFileDevice::Permissions());
        }
    }

    // Without screen access, captureScreen asks for it once, shows a failed Cleat line giving the
    // instruction, opens Talk without listening even though listen was true, and never schedules a
    // capture.
    void withoutScreenAccessTheLineSaysHow()
    {
        m_fakes->screenAllowed = false;
        m_chat->captureScreen(true);
        QCOMPARE(m_fakes->screenAsked, 1);
        QCOMPARE(chat().size(), 1);
        QCOMPARE(chat().first().role, ChatEntry::Role::Cleat);
        QCOMPARE(chat().first().state, ChatEntry::State::Failed);
        QCOMPARE(chat().first().text, talk::screenUnavailable("Screenshots need an X11 session."));
        QVERIFY(m_chat->isVisible());
        QVERIFY(!m_chat->dictation().listening());
        m_clock->advance(1);
        QCOMPARE(m_fakes->capture.asked, 0);
    }

    // A file older than an hour is deleted when a capture starts, even if it is attached; 3601 and
    // 3599 seconds sit on either side of the one-hour limit.
    void anHourOldShotIsPrunedEvenWhileAttached()
    {
        const QString dir = shots::folder();
        const qint64 now = m_clock->wallMs();
        touch(dir + "/old.png", now - 3601 * 1000);
        touch(dir + "/fresh.png", now - 3599 * 1000);
        state().setScreenshot(dir + "/old.png");
        m_chat->captureScreen(false);
        QVERIFY(!QFile::exists(dir + "/old.png"));
        QVERIFY(QFile::exists(dir + "/fresh.png"));
        // The attachment path stays in state even though its file is gone.
        QCOMPARE(state().screenshot(), std::optional<QString>(dir + "/old.png"));
        // The started capture is run to its cancel, so the controller is not left mid-capture when
        // cleanup destroys the world.
        m_clock->advance(ChatController::kCaptureDelay);
        m_fakes->capture.cancel();
    }

    // --- Bad input ---

    void tooLongStaysInTheField_data()
    {
        // A paste far beyond the limit, and text of exactly talk::kMaxChars, the most accepted.
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("sent");
        QTest::newRow("a 100 KB paste") << 102400 << false;
        QTest::newRow("the most that fits") << talk::kMaxChars << true;
    }
    // Text over talk::kMaxChars is refused with a failed line from talk::tooLong, and the field
    // keeps it; exactly kMaxChars produces one pending request.
    void tooLongStaysInTheField()
    {
        QFETCH(int, length);
        QFETCH(bool, sent);
        openKey();
        const QString text(length, QLatin1Char('x'));
        state().setText(text);
        m_chat->send(text);
        QCOMPARE(m_model->pending().size(), sent ? 1 : 0);
        if (!sent) {
            QCOMPARE(state().text(), text);
            QCOMPARE(chat().last().state, ChatEntry::State::Failed);
            QCOMPARE(chat().last().text, talk::tooLong(length));
        }
    }

    // Right-to-left Hebrew and Arabic, an emoji with a skin-tone modifier and a multi-byte emoji
    // must reach both the chat line and the request body unchanged.
    void rightToLeftAndEmojiArriveIntact()
    {
        openKey();
        const QString text = QString::fromUtf8("שלום עולם 👋🏽 مرحبا: ship it 🚀");
        m_chat->send(text);
        QCOMPARE(chat().first().text, text);
        m_clock->advance(2);
        QTRY_COMPARE(m_connector->count(), 1);
        QCOMPARE(m_connector->at(0).body.value("text").toString(), text);
    }

    // A screenshot deleted before sending blocks that send: the field keeps its text, the
    // attachment is dropped, and a line says talk::kScreenshotGone; a second send then goes out
    // without the picture.
    void aDeletedScreenshotKeepsTheText()
    {
        openKey();
        const QString shot = shots::newFile();
        touch(shot, m_clock->wallMs());
        state().setScreenshot(shot);
        QVERIFY(QFile::remove(shot));
        state().setText("look at this");
        m_chat->send(state().text());
        QCOMPARE(state().text(), QString("look at this"));
        QVERIFY(!state().screenshot());
        QVERIFY(m_model->pending().isEmpty());
        QCOMPARE(chat().last().text, talk::kScreenshotGone);
        m_chat->send(state().text()); // again: now without the picture
        QCOMPARE(m_model->pending().size(), 1);
        QVERIFY(!chat().last().hasScreenshot);
    }

    // A refusing connector fails the sent line and adds a Cleat line saying the connector isn't
    // running, without touching text typed after the send.
    void aDeadConnectorFailsTheLineAndKeepsTheField()
    {
        openKey();
        m_chat->send("deploy the staging branch");
        // Typed after the send, to show the failure does not put the old text back into the field.
        state().setText("and then tell me");
        // Refusal is switched on after the send but before the clock runs, so the failure happens
        // when the request is actually delivered.
        m_connector->refuse = true;
        m_clock->advance(2);
        QTRY_COMPARE(chat().size(), 2);
        QCOMPARE(chat().first().state, ChatEntry::State::Failed);
        QCOMPARE(chat().last().role, ChatEntry::Role::Cleat);
        QCOMPARE(chat().last().text, QString("The connector on this computer isn't running."));
        QCOMPARE(state().text(), QString("and then tell me"));
    }
};

// The moc file is included because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestTalkController)
#include "test_talk_controller.moc"
