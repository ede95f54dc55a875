// The Talk view inside its controller: what it shows for the state, the
// dictation and the conversation, and what its controls do.

#include "TalkFakes.h"

#include "conversation/Dictation.h"
#include "model/AppModel.h"
#include "style/Fonts.h"
#include "style/ThemeStore.h"
#include "talk/ChatController.h"
#include "talk/ChatLines.h"
#include "talk/ChatState.h"
#include "talk/ChatView.h"
#include "talk/TalkText.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;

namespace {

// The single agent in the view tests; its title drives the placeholder text.
Agent otter()
{
    Agent a;
    a.id = "a1";
    a.machine = "m1";
    a.name = "otter";
    a.kind = "claude";
    a.title = "Fix the login tests";
    a.status = "idle";
    a.cwd = "/home/dev/billing";
    return a;
}

// The brain name is optional; init passes "rules", which then appears under answer lines.
MeshView mesh(std::optional<QString> brain = std::nullopt)
{
    MeshView v;
    v.me = "m1";
    v.connected = true;
    v.brain = std::move(brain);
    MachineState ms;
    ms.machine.id = "m1";
    ms.machine.name = "laptop";
    ms.agents = {otter()};
    v.machines << ms;
    v.online << "m1";
    return v;
}

// Each entry gets a fresh UUID, so updateChat can find it by id.
ChatEntry entry(ChatEntry::Role role, ChatEntry::State state, const QString& text)
{
    ChatEntry e;
    e.id = QUuid::createUuid();
    e.role = role;
    e.state = state;
    e.text = text;
    return e;
}

// Returns the first button with the given accessible name that is visible relative to root, or
// nullptr; hidden buttons are skipped, so only a control currently on show can match.
QAbstractButton* button(QWidget* root, const QString& name)
{
    for (auto* b : root->findChildren<QAbstractButton*>())
        if (b->accessibleName() == name && b->isVisibleTo(root))
            return b;
    return nullptr;
}

} // namespace

// Each test starts with Talk open without a target, its field focused, and the brain named
// "rules".
class TestTalkView : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<test::TalkWorld> m_world;
    FakeClock* m_clock = nullptr;
    test::FakeConnector* m_connector = nullptr;
    AppModel* m_model = nullptr;
    test::TalkFakes* m_fakes = nullptr;
    ChatController* m_chat = nullptr;

    ChatView* view() { return m_chat->view(); }
    ChatState& state() { return m_chat->state(); }

private slots:
    void initTestCase()
    {
        qputenv("XDG_CACHE_HOME", m_dir.filePath("cache").toUtf8());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
        // A fixed UI font family is set before any widget is built.
        setUiFontFamily(QStringLiteral("DejaVu Sans"));
    }

    void init()
    {
        m_world = std::make_unique<test::TalkWorld>(mesh("rules"));
        m_clock = &m_world->clock;
        m_connector = &m_world->connector;
        m_model = &m_world->model;
        m_fakes = &m_world->fakes;
        m_chat = &m_world->chat;
        m_chat->open(false);
        // Tests type straight into the field, so they wait until it holds focus.
        QTRY_VERIFY(view()->focused());
    }

    void cleanup()
    {
        m_world.reset();
    }

    // The empty state names the target once one is set; the target chip exists only while there is
    // a target, and its button returns Talk to Halyard with the default placeholder.
    void emptyStateNamesTheTarget()
    {
        QVERIFY(view()->emptyState()->isVisible());
        QVERIFY(!view()->targetChip());
        m_chat->open(true, otter());
        // Collects the text of every label inside the empty state, since the test cannot know
        // which label carries the sentence.
        const QStringList texts = [&] {
            QStringList out;
            for (auto* l : view()->emptyState()->findChildren<QLabel*>())
                out << l->text();
            return out;
        }();
        QVERIFY(texts.contains("It goes straight to otter, word for word."));
        // The placeholder uses the agent's title, not its name.
        QCOMPARE(view()->field()->placeholderText(), QString("Message Fix the login tests…"));
        QVERIFY(view()->targetChip()->isVisible());
        button(view(), "Talk to Halyard instead")->click();
        QVERIFY(!state().target());
        QVERIFY(!view()->targetChip());
        QCOMPARE(view()->field()->placeholderText(), QString("Type a command…"));
    }

    // The status line follows the field on every keystroke; a space before the colon breaks the
    // match and the line falls back to Halyard.
    void typingANameChangesTheStatusLineAtOnce()
    {
        QCOMPARE(view()->statusLine()->text(), QString("Talking to Halyard"));
        QTest::keyClicks(view()->field(), "otter: run the tests");
        QCOMPARE(state().text(), QString("otter: run the tests"));
        QCOMPARE(view()->statusLine()->text(), QString("Talking to otter"));
        view()->field()->clear();
        QTest::keyClicks(view()->field(), "otter : run the tests");
        QCOMPARE(view()->statusLine()->text(), QString("Talking to Halyard"));
    }

    // Shift+Return inserts a newline and plain Return sends the whole text; after the send the
    // field is empty, and the empty state hides because there is now a line.
    void enterSendsAndShiftEnterBreaksTheLine()
    {
        QTest::keyClicks(view()->field(), "first line");
        QTest::keyClick(view()->field(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(view()->field(), "second");
        QCOMPARE(state().text(), QString("first line\nsecond"));
        QVERIFY(view()->field()->visibleLines() >= 2);
        QTest::keyClick(view()->field(), Qt::Key_Return);
        QCOMPARE(m_model->chat().size(), 1);
        QCOMPARE(m_model->chat().first().text, QString("first line\nsecond"));
        QCOMPARE(view()->field()->toPlainText(), QString());
        QVERIFY(!view()->emptyState()->isVisible());
    }

    // The field grows with its content but stops at four visible lines; six lines of text still
    // show four, and the height then exceeds three single-line heights.
    void theFieldGrowsToFourLines()
    {
        QCOMPARE(view()->field()->visibleLines(), 1);
        const int one = view()->field()->height();
        state().setText("a\nb\nc\nd\ne\nf");
        QCOMPARE(view()->field()->visibleLines(), 4);
        QVERIFY(view()->field()->height() > 3 * one);
    }

    // Any text, even spaces, enables the send button, but sending whitespace adds no line and
    // keeps the field as typed.
    void spacesEnableSendButSendNothing()
    {
        QVERIFY(!view()->sendButton()->isEnabled());
        QTest::keyClicks(view()->field(), "   ");
        QVERIFY(view()->sendButton()->isEnabled());
        view()->sendButton()->click();
        QVERIFY(m_model->chat().isEmpty());
        QCOMPARE(state().text(), QString("   "));
    }

    // The row appears whenever a path is set; the thumbnail needs a loaded image, which is why the
    // image is set before the path.
    void screenshotRow()
    {
        QVERIFY(!view()->screenshotRow()->isVisible());
        QImage img(64, 40, QImage::Format_RGB32);
        img.fill(Qt::red);
        state().setScreenshotImage(img);
        state().setScreenshot("/tmp/a.png");
        QVERIFY(view()->screenshotRow()->isVisible());
        QVERIFY(view()->thumbnail()->isVisible());
        button(view(), "Remove screenshot")->click();
        QVERIFY(!state().screenshot());
        QVERIFY(!view()->screenshotRow()->isVisible());

        // A picture that failed to load: the row, without a thumbnail.
        state().setScreenshot("/tmp/unreadable.png");
        QVERIFY(view()->screenshotRow()->isVisible());
        QVERIFY(!view()->thumbnail()->isVisible());
    }

    // The mic button starts listening, with the status line in the danger color; a partial result
    // fills the field without sending, and a second click stops and sends what the field holds.
    void listeningShowsTheWaveformAndTheMicSendsWhatWasHeard()
    {
        QCOMPARE(view()->micButton()->accessibleName(), QString("Speak"));
        view()->micButton()->click();
        QVERIFY(m_chat->dictation().listening());
        QCOMPARE(view()->statusLine()->text(), QString("Listening…"));
        QCOMPARE(view()->statusLine()->palette().color(QPalette::WindowText), currentPalette().danger);
        // Heard with one argument, the result goes into the field and is not sent.
        m_fakes->recognizer.hear("otter: ship");
        QCOMPARE(view()->field()->toPlainText(), QString("otter: ship"));
        view()->micButton()->click();
        QVERIFY(!m_chat->dictation().listening());
        QCOMPARE(m_model->chat().size(), 1);
        QCOMPARE(m_model->chat().first().text, QString("otter: ship"));
        QCOMPARE(view()->statusLine()->text(), QString("Talking to Halyard"));
    }

    // With no recogniser installed, starting shows Dictation::kSpeechMissing under the field in
    // the danger color; the next successful start hides it.
    void theDictationErrorShowsUnderTheField()
    {
        QVERIFY(!view()->errorLine()->isVisible());
        m_fakes->recognizer.installed = false;
        view()->micButton()->click();
        QVERIFY(view()->errorLine()->isVisible());
        QCOMPARE(view()->errorLine()->text(), Dictation::kSpeechMissing);
        QCOMPARE(view()->errorLine()->palette().color(QPalette::WindowText), currentPalette().danger);
        m_fakes->recognizer.installed = true;
        view()->micButton()->click(); // the next start clears it
        QVERIFY(!view()->errorLine()->isVisible());
    }

    // Columns: role, state, the expected mark name, and the texts the line shows, which for an
    // answer include the brain name from the mesh.
    void lines_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QStringList>("texts");
        using R = ChatEntry::Role;
        using S = ChatEntry::State;
        QTest::newRow("mine, ok: no caption") << int(R::Me) << int(S::Ok) << "" << QStringList{"hello"};
        QTest::newRow("mine, undoable") << int(R::Me) << int(S::Undoable) << ""
                                        << QStringList{"hello", "Sending… esc to take it back"};
        QTest::newRow("mine, waiting") << int(R::Me) << int(S::Waiting) << ""
                                       << QStringList{"hello", "Finding the right agent"};
        QTest::newRow("Halyard's, waiting: a checkmark") << int(R::Cleat) << int(S::Waiting) << "checkmark"
                                                         << QStringList{"hello"};
        QTest::newRow("Halyard's, failed") << int(R::Cleat) << int(S::Failed) << "xmark" << QStringList{"hello"};
        QTest::newRow("an answer, with the brain") << int(R::Cleat) << int(S::Answer) << ""
                                                   << QStringList{"hello", "rules"};
    }
    // Appending one entry to the model must give exactly one line view; texts are trimmed before
    // comparing, so padding does not matter.
    void lines()
    {
        QFETCH(int, role);
        QFETCH(int, state);
        QFETCH(QString, mark);
        QFETCH(QStringList, texts);
        m_model->appendChat(entry(ChatEntry::Role(role), ChatEntry::State(state), "hello"));
        QCOMPARE(view()->lines().size(), 1);
        ChatLineView* line = view()->lines().first();
        QCOMPARE(line->mark(), mark);
        QStringList shown = line->texts();
        for (QString& t : shown)
            t = t.trimmed();
        QCOMPARE(shown, texts);
    }

    // Updating one entry keeps both line widgets; a QPointer turns null if its widget is deleted,
    // so comparing it with the current line proves no rebuild happened.
    void aLineIsRebuiltOnlyWhenItChanges()
    {
        ChatEntry a = entry(ChatEntry::Role::Me, ChatEntry::State::Waiting, "one");
        m_model->appendChat(a);
        m_model->appendChat(entry(ChatEntry::Role::Me, ChatEntry::State::Ok, "two"));
        QPointer<ChatLineView> first = view()->lines().at(0);
        QPointer<ChatLineView> second = view()->lines().at(1);
        m_model->updateChat(a.id, [](ChatEntry& e) { e.state = ChatEntry::State::Ok; });
        QCOMPARE(view()->lines().at(0), first.data());
        QCOMPARE(view()->lines().at(1), second.data());
        QVERIFY(!first->texts().contains("Finding the right agent"));
        // takeBack with nothing pending must leave the lines alone.
        m_model->takeBack(); // nothing pending: nothing changes
        QCOMPARE(view()->lines().size(), 2);
    }

    // Answers render Markdown (bold becomes font-weight), drop images together with their path,
    // and keep link targets.
    void answersShowMarkdownButNoPictures()
    {
        const QString html = answerHtml("**bold** and `code` ![secret](/etc/passwd) [a link](https://example.com)");
        QVERIFY(html.contains("font-weight"));
        QVERIFY(!html.contains("<img"));
        QVERIFY(!html.contains("/etc/passwd"));
        QVERIFY(html.contains("https://example.com"));
    }

    // The camera button captures with listen off: after kCaptureDelay the fake is asked once, and
    // a pick leaves Talk open, not listening, with the screenshot row shown.
    void theCameraAsksForACaptureWithoutListening()
    {
        button(view(), "Point at it: drag over part of your screen")->click();
        m_clock->advance(ChatController::kCaptureDelay);
        QCOMPARE(m_fakes->capture.asked, 1);
        m_fakes->capture.pick(QSize(100, 50));
        QVERIFY(m_chat->isVisible());
        QVERIFY(!m_chat->dictation().listening());
        QVERIFY(view()->screenshotRow()->isVisible());
    }

    // The Close button hides Talk.
    void closeButton()
    {
        button(view(), "Close")->click();
        QVERIFY(!m_chat->isVisible());
    }
};

QTEST_MAIN(TestTalkView)
#include "test_talk_view.moc"
