/*
 * Widget tests for the inbox: item cards, the controller's key handling and selection, the view's
 * undo toasts and agent detail, unsent text kept across rebuilds, how agent-written text is
 * rendered, and behaviour when the connector is gone. init() gives each test a fresh FakeClock
 * installed through ScopedClock, a FakeConnector and an AppModel; a test feeds a snapshot with
 * load(), drives widgets or InboxController::handleKey, and advances the fake clock. Actions wait
 * in the model's pending list until the clock passes the undo window, and only then reach the
 * connector, asynchronously, which is why those checks use QTRY.
 */
#include "FakeConnector.h"

#include "app/KeyPanel.h"
#include "conversation/AgentDetail.h"
#include "conversation/InboxController.h"
#include "conversation/InboxControls.h"
#include "conversation/InboxUI.h"
#include "conversation/InboxView.h"
#include "conversation/ItemCard.h"
#include "conversation/SendReply.h"
#include "conversation/UnsentText.h"
#include "model/AppModel.h"
#include "style/Fonts.h"
#include "style/ThemeStore.h"

#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace halyard;

namespace {

// A question from the given agent with a code-like body; option 1 alone gets std::optional(true)
// as its third field, and created lies one minute before the instant 1'780'000'000'000 ms.
Item question(const QString& id, const QString& agent, int options)
{
    Item i;
    i.id = id;
    i.agent = agent;
    i.kind = "question";
    i.title = "Which store should the cache use?";
    i.body = "cache.rs:12\n  let store = ...";
    if (options > 0) {
        QList<Option> opts;
        for (int n = 1; n <= options; ++n)
            opts << Option{n, QString("Store %1").arg(n), n == 1 ? std::optional(true) : std::nullopt};
        i.options = opts;
    }
    i.created = 1'780'000'000'000 - 60'000;
    return i;
}

// A finished item whose title holds Markdown emphasis, created two minutes before the same instant
// as question().
Item finished(const QString& id, const QString& agent, const QStringList& replies)
{
    Item i;
    i.id = id;
    i.agent = agent;
    i.kind = "done";
    i.title = "Tests **pass**";
    i.body = "All 212 tests pass.";
    i.replies = replies;
    i.created = 1'780'000'000'000 - 120'000;
    return i;
}

// One connected, online primary machine m1 with two agents: otter (a1, blocked) and heron (a2,
// working), heron copied from otter so the two share kind, cwd and pane.
MeshView mesh(const QList<Item>& items)
{
    MeshView v;
    v.me = "m1";
    v.connected = true;
    MachineState ms;
    ms.machine.id = "m1";
    ms.machine.name = "laptop";
    ms.machine.primary = true;
    Agent otter;
    otter.id = "a1";
    otter.machine = "m1";
    otter.name = "otter";
    otter.kind = "claude";
    otter.status = "blocked";
    otter.cwd = "/home/dev/billing";
    otter.pane = "%3";
    Agent heron = otter;
    heron.id = "a2";
    heron.name = "heron";
    heron.status = "working";
    ms.agents = {otter, heron};
    ms.inbox = items;
    v.machines << ms;
    v.online << "m1";
    return v;
}

// Collects every descendant of type T that findChildren reports, which searches recursively.
template <typename T> QList<T*> visible(QWidget* root)
{
    QList<T*> out;
    for (T* w : root->findChildren<T*>())
        out << w;
    return out;
}

// Whether anything opens the pipe `fifo` for reading while `work` runs: a
// writer opens a pipe without waiting only while a reader holds it, and its
// opening also frees a reader stuck waiting for one.
bool opensPipe(const QString& fifo, const std::function<void()>& work)
{
    // Both flags are atomics because the watcher thread and the caller read and write them at
    // once.
    std::atomic<bool> done{false};
    std::atomic<bool> opened{false};
    std::thread watch([&] {
        const QByteArray path = QFile::encodeName(fifo);
        while (!done) {
            // A non-blocking write-only open of a FIFO fails while no process has it open for
            // reading, so a successful open here means a reader was present at that moment.
            if (const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK); fd >= 0) {
                opened = true;
                ::close(fd);
            }
            // Polls every millisecond until work() returns; done is set only after it, and join()
            // comes before reading opened.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    work();
    done = true;
    watch.join();
    return opened;
}

// A key-press event with the given key code, text and modifiers, as handed to
// InboxController::handleKey.
QKeyEvent key(int code, const QString& text = {}, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    return QKeyEvent(QEvent::KeyPress, code, mods, text);
}

} // namespace

class TestInboxViews : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // A raw pointer to this clock is handed to ScopedClock, so cleanup() must reset m_scope before
    // m_clock.
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<ScopedClock> m_scope;
    std::unique_ptr<test::FakeConnector> m_connector;
    std::unique_ptr<AppModel> m_model;

    // The link is applied before the view, so the model sees the connection state the snapshot
    // arrives under.
    void load(const QList<Item>& items, LinkState link = LinkState::Online)
    {
        m_model->applyLink(link);
        m_model->applyView(mesh(items));
    }

private slots:
    void initTestCase()
    {
        // Settings and XDG config go to a temporary directory so tests neither read nor write the
        // user's own.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
        qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
        // One fixed UI font family keeps text metrics, and so the heights checked below, from
        // depending on the machine's default font.
        setUiFontFamily(QStringLiteral("DejaVu Sans"));
    }

    void init()
    {
        m_clock = std::make_unique<FakeClock>();
        m_scope = std::make_unique<ScopedClock>(m_clock.get());
        m_connector = std::make_unique<test::FakeConnector>();
        m_model = std::make_unique<AppModel>();
    }

    void cleanup()
    {
        // Torn down in reverse order of creation: the model before the connector, and the clock
        // scope before the clock it points at.
        m_model.reset();
        m_connector.reset();
        m_scope.reset();
        m_clock.reset();
    }

    // --- Cards ---

    void cardButtonsByKind_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("options");
        QTest::addColumn<int>("quick");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("question with options") << "question" << 3 << 0 << "Tell it something else…";
        QTest::newRow("question without options") << "bare" << 0 << 0 << "Tell it something else…";
        QTest::newRow("finished work, three replies") << "done" << 0 << 2 << "Reply…";
    }
    void cardButtonsByKind()
    {
        QFETCH(QString, kind);
        QFETCH(int, options);
        QFETCH(int, quick);
        QFETCH(QString, placeholder);
        // "bare" builds a question with no options; any other kind yields finished work with three
        // replies, of which only two become quick-reply buttons.
        const Item item = kind == "question" ? question("q1", "a1", 3)
            : kind == "bare"                 ? question("q1", "a1", 0)
                                             : finished("d1", "a1", {"Ship it", "Add tests", "Revert"});
        load({item});
        ItemCard card(*m_model, item);
        QCOMPARE(card.findChildren<OptionButton*>().size(), options);
        QCOMPARE(card.findChildren<QuickReplyButton*>().size(), quick);
        QCOMPARE(card.replyField()->placeholderText(), placeholder);
        // A question's body is code-like and shown as written; other bodies are prose.
        auto* body = card.findChild<QLabel*>("body");
        QVERIFY(body);
        // Question bodies, bare ones included, use a fixed-pitch font; finished-work bodies do
        // not.
        QCOMPARE(QFontInfo(body->font()).fixedPitch(), kind != "done");
        const auto clear = card.findChildren<RoundButton*>();
        QVERIFY(std::any_of(clear.begin(), clear.end(), [](RoundButton* b) { return b->accessibleName() == "Clear (E)"; }));
    }

    void optionButtonAnswersAfterTheUndoWindow()
    {
        load({question("q1", "a1", 3)});
        ItemCard card(*m_model, m_model->inbox().first());
        // The second button answers option 2, so the label and the posted body both carry 2.
        card.findChildren<OptionButton*>().at(1)->click();
        QCOMPARE(m_model->pending().size(), 1);
        QCOMPARE(m_model->pending().first().label, QString("Answering otter · 2 Store 2"));
        QVERIFY(m_model->inbox().isEmpty()); // hidden at once
        // Two seconds is past the undo window; only then does the answer post to the connector.
        m_clock->advance(2.0);
        QTRY_COMPARE(m_connector->count(), 1);
        QCOMPARE(m_connector->at(0).body,
                 (QJsonObject{{"action", "answer"}, {"agent", "a1"}, {"item", "q1"}, {"option", 2}}));
    }

    void replyBoxSendsTrimmedTextWithTheItem()
    {
        load({finished("d1", "a1", {"Ship it"})});
        ItemCard card(*m_model, m_model->inbox().first());
        // A reply of spaces only is dropped: Return sends nothing and adds no pending action.
        QTest::keyClicks(card.replyField(), "   ");
        QTest::keyClick(card.replyField(), Qt::Key_Return);
        QVERIFY(m_model->pending().isEmpty()); // blank: nothing sent
        QTest::keyClicks(card.replyField(), "  add a changelog entry ");
        QTest::keyClick(card.replyField(), Qt::Key_Return);
        // The field empties once a reply is sent; label and body carry the text trimmed.
        QCOMPARE(card.replyField()->text(), QString());
        QCOMPARE(m_model->pending().first().label, QString("Sending to otter: add a changelog entry"));
        m_clock->advance(2.0);
        QTRY_COMPARE(m_connector->count(), 1);
        QCOMPARE(m_connector->at(0).body, (QJsonObject{{"action", "prompt"}, {"agent", "a1"},
                                                       {"text", "add a changelog entry"}, {"item", "d1"}}));
    }

    void undoOnAToastTakesBackTheNewestAction()
    {
        load({finished("d1", "a1", {"Ship it"}), finished("d2", "a2", {"Add tests"})});
        InboxUI ui;
        InboxView view(*m_model, ui, {}, {});
        view.resize(460, 600);
        view.show();
        sendReply(*m_model, "a1", "first", QString("d1"));
        sendReply(*m_model, "a2", "second", QString("d2"));
        // The older toast's Undo, once the toasts are on screen.
        const auto undo = [&]() -> QAbstractButton* {
            for (QAbstractButton* b : view.findChildren<QAbstractButton*>())
                if (b->text() == "Undo" && b->isVisibleTo(&view))
                    return b;
            return nullptr;
        };
        QTRY_VERIFY(undo());
        undo()->click();
        // The remaining pending action is the first reply, so the click took back the second,
        // newest one; its card d2 returns and only "first" is posted.
        QCOMPARE(m_model->pending().size(), 1);
        QCOMPARE(m_model->pending().first().label, QString("Sending to otter: first"));
        QVERIFY(view.card("d2")); // its card is back
        QVERIFY(!view.card("d1"));
        m_clock->advance(2.0);
        QTRY_COMPARE(m_connector->count(), 1);
        QCOMPARE(m_connector->at(0).body.value("text").toString(), QString("first"));
    }

    // --- Controller and keys ---

    void digitAnswersTheSelectedQuestionWithUndo()
    {
        load({question("q1", "a1", 2), question("q2", "a2", 2)});
        InboxController inbox(*m_model);
        inbox.open();
        // j moves the selection from 0 to the second question.
        QVERIFY(inbox.handleKey(key(Qt::Key_J, "j")));
        QCOMPARE(inbox.ui().selected(), 1);
        m_clock->advance(0.3); // the card has been in sight long enough
        // Question q2 has two options, so 3 is consumed but answers nothing.
        QVERIFY(inbox.handleKey(key(Qt::Key_3, "3"))); // no option 3: consumed, nothing happens
        QVERIFY(m_model->pending().isEmpty());
        QVERIFY(inbox.handleKey(key(Qt::Key_2, "2")));
        QCOMPARE(m_model->pending().size(), 1);
        QCOMPARE(m_model->inbox().size(), 1);
        // Escape with an action pending takes it back instead of closing, restoring both items and
        // the selection on q2.
        QVERIFY(inbox.handleKey(key(Qt::Key_Escape))); // takes it back
        QVERIFY(m_model->pending().isEmpty());
        QCOMPARE(m_model->inbox().size(), 2);
        QVERIFY(inbox.isVisible());
        QCOMPARE(inbox.ui().selectedId(), QString("q2")); // back on the card taken back
        // After the take-back the card counts as selected anew, so 0.3 s must pass again before a
        // digit answers it.
        m_clock->advance(0.3);
        QVERIFY(inbox.handleKey(key(Qt::Key_2, "2")));
        m_clock->advance(2.0);
        QTRY_COMPARE(m_connector->count(), 1);
        QCOMPARE(m_connector->at(0).body.value("item").toString(), QString("q2"));
        // Ctrl+J is not handled by the inbox and is left to others.
        QVERIFY(!inbox.handleKey(key(Qt::Key_J, "j", Qt::ControlModifier)));
    }

    void arrivingItemsLeaveTheSelectionWhereTheUserPutIt()
    {
        load({question("q1", "a1", 2)});
        InboxController inbox(*m_model);
        inbox.open();
        m_clock->advance(0.3);
        // heron asks while otter's card is read: it goes on top, unselected.
        load({question("q2", "a2", 2), question("q1", "a1", 2)});
        QCOMPARE(inbox.ui().selectedId(), QString("q1"));
        QCOMPARE(inbox.ui().selected(), 1);
        QVERIFY(inbox.view()->card("q1")->isSelected());
        QVERIFY(!inbox.view()->card("q2")->isSelected());
        QVERIFY(inbox.handleKey(key(Qt::Key_1, "1")));
        QCOMPARE(m_model->pending().first().label, QString("Answering otter · 1 Store 1"));
        // The answered card went; the selection passes to heron's card, and
        // a digit pressed before it has been in sight 0.3 s does nothing.
        QCOMPARE(inbox.ui().selectedId(), QString("q2"));
        // This 1 lands on q2 before it has been in sight 0.3 s: consumed, but pending still holds
        // one action.
        QVERIFY(inbox.handleKey(key(Qt::Key_1, "1")));
        QCOMPARE(m_model->pending().size(), 1);
        m_clock->advance(0.3);
        QVERIFY(inbox.handleKey(key(Qt::Key_2, "2")));
        QCOMPARE(m_model->pending().last().label, QString("Answering heron · 2 Store 2"));
        m_clock->advance(2.0);
        QTRY_COMPARE(m_connector->count(), 2);
        // Two posts at once may arrive in either order.
        const QSet<QString> answered{m_connector->at(0).body.value("item").toString(),
                                     m_connector->at(1).body.value("item").toString()};
        QCOMPARE(answered, (QSet<QString>{"q1", "q2"}));
        for (int i = 0; i < 2; ++i)
            QCOMPARE(m_connector->at(i).body.value("agent").toString(),
                     m_connector->at(i).body.value("item").toString() == "q1" ? QString("a1") : QString("a2"));
    }

    // Four finished items make the content taller than 400, so inserting cards above could push
    // the hovered one if nothing held it.
    void theCardUnderThePointerStaysPut()
    {
        QList<Item> items;
        for (int i = 0; i < 4; ++i)
            items << finished(QString("d%1").arg(i), "a1", {"Ship it"});
        load(items);
        InboxController inbox(*m_model);
        inbox.open();
        QTRY_VERIFY(inbox.ui().contentHeight() > 400);
        QTRY_VERIFY(inbox.window()->frame().height() > 400);
        ItemCard* card = inbox.view()->card("d1");
        const QPoint at = card->mapToGlobal(card->rect().center());
        QCursor::setPos(at);
        // Checked because moving the pointer is not guaranteed on every platform; the rest relies
        // on it.
        QCOMPARE(QCursor::pos(), at);
        items.prepend(question("q9", "a2", 3));
        items.prepend(question("q8", "a2", 2));
        load(items);
        // The same ItemCard object is kept across the new snapshot rather than rebuilt.
        QCOMPARE(inbox.view()->card("d1"), card);
        // A scroll bar may come and narrow it; it does not move up or down.
        QTRY_COMPARE(card->mapToGlobal(card->rect().center()).y(), at.y());
        // Inserting two questions above does not move the selection off d0, the item first
        // selected.
        QCOMPARE(inbox.ui().selectedId(), QString("d0"));
    }

    void digitOnFinishedWorkSendsThatReply()
    {
        load({finished("d1", "a1", {"Ship it", "Add tests"})});
        InboxController inbox(*m_model);
        inbox.open();
        m_clock->advance(0.3);
        // d1 has two replies, so 3 is consumed without sending; 2 sends "Add tests".
        QVERIFY(inbox.handleKey(key(Qt::Key_3, "3")));
        QVERIFY(m_model->pending().isEmpty());
        QVERIFY(inbox.handleKey(key(Qt::Key_2, "2")));
        QCOMPARE(m_model->pending().first().label, QString("Sending to otter: Add tests"));
    }

    void escapeLeavesTheDetailThenCloses()
    {
        load({question("q1", "a1", 2)});
        InboxController inbox(*m_model);
        // heron has no item, so opening on it shows its detail; otter has one, so opening on it
        // selects that item and shows the list.
        inbox.open(std::nullopt, QString("a2")); // heron has no item: its detail
        QCOMPARE(inbox.ui().detail(), std::optional<QString>("a2"));
        inbox.open(std::nullopt, QString("a1")); // otter has one: selected, list shown
        QCOMPARE(inbox.ui().detail(), std::nullopt);
        QVERIFY(inbox.handleKey(key(Qt::Key_O, "o")));
        QCOMPARE(inbox.ui().detail(), std::optional<QString>("a1"));
        QVERIFY(inbox.handleKey(key(Qt::Key_Escape)));
        QCOMPARE(inbox.ui().detail(), std::nullopt);
        QVERIFY(inbox.isVisible());
        QVERIFY(inbox.handleKey(key(Qt::Key_Escape)));
        QVERIFY(!inbox.isVisible());
        // The second Escape closes the inbox, and it stops monitoring once closed.
        QVERIFY(!inbox.isMonitoring());
    }

    void windowHeightFollowsContent()
    {
        load({});
        InboxController inbox(*m_model);
        inbox.open();
        // Empty inbox: 64 + 70 = 134 high and 460 wide, as in windowHeight.
        QCOMPARE(inbox.window()->frame(), QRect(0, 0, 460, 134));
        m_model->schedule("Cleared", std::nullopt, [] {});
        inbox.refresh();
        // A pending action adds 64: 134 + 64 = 198.
        QCOMPARE(inbox.window()->frame().height(), 198);
        // Lets the scheduled no-op run so the pending row goes before the next snapshot.
        m_clock->advance(2.0);

        load({question("q1", "a1", 2), finished("d1", "a2", {"Ship it"})});
        inbox.refresh();
        QTRY_VERIFY(inbox.ui().contentHeight() > 200);
        // With content measured, the frame is that height plus 48, rounded up.
        QTRY_COMPARE(double(inbox.window()->frame().height()), std::ceil(inbox.ui().contentHeight() + 48));
    }

    // --- Unsent text ---

    void unsentTextSurvivesAThemeChangeAndClosing()
    {
        load({finished("d1", "a1", {"Ship it"})});
        InboxController inbox(*m_model);
        inbox.open();
        QTest::keyClicks(inbox.view()->card("d1")->replyField(), "half a thought");
        // Changing the theme may rebuild the cards, so the typed text has to survive a rebuild.
        const QString before = ThemeStore::shared().themeIdentity();
        ThemeStore::shared().setChoice("catppuccin-latte");
        QVERIFY(ThemeStore::shared().themeIdentity() != before);
        QCOMPARE(inbox.view()->card("d1")->replyField()->text(), QString("half a thought"));
        inbox.close();
        inbox.open();
        QCOMPARE(inbox.view()->card("d1")->replyField()->text(), QString("half a thought"));
        // The shared theme is set back before the field is cleared, and clearing the field also
        // clears the stored text under key "item:d1".
        ThemeStore::shared().setChoice("cleat-black");
        inbox.view()->card("d1")->replyField()->clear();
        QCOMPARE(unsent::text("item:d1"), QString());
    }

    // --- Agent detail ---

    void terminalIsReadOnlyWhileTheDetailIsShown()
    {
        load({});
        int reads = 0;
        // Counts reads and answers at once; the view asks for 160 lines of a2's terminal.
        TerminalReader reader = [&](const QString& agent, int lines, std::function<void(QString)> done) {
            ++reads;
            QCOMPARE(agent, QString("a2"));
            QCOMPARE(lines, 160);
            done(QString("  $ cargo test\nok  \n"));
        };
        InboxUI ui;
        InboxView view(*m_model, ui, {}, reader);
        view.resize(460, 600);
        view.show();
        QCOMPARE(reads, 0);
        ui.setDetail(QString("a2"));
        QVERIFY(view.detail());
        QCOMPARE(reads, 1);
        // The transcript drops the leading and trailing whitespace of the text read.
        QCOMPARE(view.detail()->transcript(), QString("$ cargo test\nok"));
        // 2.5 s later, while the view is shown, the terminal is read again.
        m_clock->advance(2.5);
        QCOMPARE(reads, 2);
        view.hide();
        // While hidden no reads happen, however much time passes; showing again reads at once.
        m_clock->advance(10);
        QCOMPARE(reads, 2);
        view.show();
        QCOMPARE(reads, 3);
        ui.setDetail(std::nullopt);
        QVERIFY(!view.detail());
        // With the detail gone, reading stops.
        m_clock->advance(10);
        QCOMPARE(reads, 3);
    }

    // Only a working agent's detail shows an Interrupt button: heron (working) has one, otter
    // (blocked) does not.
    void stopOnlyWhileWorking()
    {
        load({});
        for (const QString& id : {QString("a1"), QString("a2")}) {
            AgentDetail detail(*m_model, *m_model->agent(id), {});
            const auto buttons = detail.findChildren<QAbstractButton*>();
            const bool stop = std::any_of(buttons.begin(), buttons.end(), [](QAbstractButton* b) {
                return !b->isHidden() && b->accessibleName().startsWith("Interrupt");
            });
            QCOMPARE(stop, m_model->agent(id)->status == "working");
        }
    }

    void detailKeepsTheMessageBeingTypedWhileTheAgentWorks()
    {
        load({});
        InboxUI ui;
        InboxView view(*m_model, ui, {}, [](const QString&, int, std::function<void(QString)>) {});
        view.resize(460, 600);
        view.show();
        ui.setDetail(QString("a1"));
        AgentDetail* detail = view.detail();
        QVERIFY(detail);
        QLineEdit* field = detail->messageField();
        field->setFocus();
        QTest::keyClicks(field, "run the linter");
        field->setCursorPosition(4);

        // A new snapshot in which otter starts working with an activity line.
        MeshView next = mesh({});
        next.machines[0].agents[0].activity = "Reading src/main.rs";
        next.machines[0].agents[0].status = "working";
        m_model->applyView(next);
        // The same AgentDetail survives the snapshot, so focus, text and cursor position stay
        // where they were.
        QCOMPARE(view.detail(), detail);
        QCOMPARE(view.focusWidget(), field);
        QCOMPARE(field->text(), QString("run the linter"));
        QCOMPARE(field->cursorPosition(), 4);
        const auto buttons = detail->findChildren<QAbstractButton*>();
        QVERIFY(std::any_of(buttons.begin(), buttons.end(), [](QAbstractButton* b) {
            return !b->isHidden() && b->accessibleName() == "Interrupt otter's current turn";
        }));

        // Switching agents builds a new detail for heron instead of reusing otter's.
        ui.setDetail(QString("a2")); // another agent: a detail of its own
        QVERIFY(view.detail() != detail);
        QCOMPARE(view.detail()->agent().id, QString("a2"));
    }

    // --- Bad input and a dead connector ---

    void oddItemsAreAllShown()
    {
        // Items with no options, 50 options, a 100 KiB body, a title of control characters, and
        // one whose agent "gone" is not in the snapshot.
        Item none = question("none", "a1", 0);
        Item many = question("many", "a1", 50);
        Item huge = finished("huge", "a1", {});
        huge.body = QString(100 * 1024, QLatin1Char('x'));
        Item control = question("ctl", "a1", 2);
        control.title = QString::fromUtf8("\x01\x02\x1b[31m\x07\t\r");
        Item orphan = finished("orphan", "gone", {"Ship it"});
        load({none, many, huge, control, orphan});
        InboxUI ui;
        InboxView view(*m_model, ui, {}, {});
        view.resize(460, 680);
        view.show();
        QCOMPARE(view.cards().size(), 5);
        QCOMPARE(view.card("many")->findChildren<OptionButton*>().size(), 50);
        QVERIFY(view.card("ctl")->findChild<QLabel*>("title"));
        const auto names = view.card("orphan")->findChildren<QWidget*>();
        // Even the orphan's card still offers an Open control.
        QVERIFY(std::any_of(names.begin(), names.end(), [](QWidget* w) { return w->accessibleName() == "Open"; }));
        // An agent id absent from the snapshot opens no detail; the list of five cards stays.
        ui.setDetail(QString("gone")); // not in the snapshot: the list stays
        QVERIFY(!view.detail());
        QCOMPARE(view.cards().size(), 5);
    }

    void textsFromAgentsNeverOpenFiles()
    {
        // A picture names a path relative to where halyard runs; the label
        // would read it whole, and a pipe never ends.
        QTemporaryDir dir;
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        // The pipe is made in the current directory so the relative path "fifo" in the texts below
        // names it.
        QCOMPARE(::mkfifo("fifo", 0600), 0);
        Item asked = question("q", "a1", 1);
        asked.title = "Check ![plan](fifo) <img src=\"fifo\"> first";
        Item done = finished("d", "a1", {});
        done.body = "Wrote <img src=\"fifo\"> and ![x](fifo)";
        MeshView v = mesh({asked, done});
        // The agent's cwd, title and name also carry markup naming the pipe, reaching headers,
        // tooltips and the undo toast.
        v.machines[0].agents[0].cwd = "/work/<img src=fifo>";
        v.machines[0].agents[0].title = "<img src=fifo> tidy up";
        v.machines[0].agents[0].name = "<img src=fifo>";
        v.machines[0].agents[0].status = "working";
        m_model->applyView(v);

        InboxUI ui;
        std::unique_ptr<InboxView> view;
        const bool opened = opensPipe(dir.filePath("fifo"), [&] {
            // Building, showing and grabbing the view, opening the detail, a toast and every
            // tooltip all run while the watcher checks whether anything opens the pipe.
            view = std::make_unique<InboxView>(*m_model, ui, std::function<void()>{},
                                               [](const QString&, int, std::function<void(QString)>) {});
            view->resize(460, 680);
            view->show();
            view->grab();
            ui.setDetail(QString("a1"));
            view->grab();
            sendReply(*m_model, "a1", "<img src=fifo> next"); // its undo toast
            view->grab();
            for (QWidget* w : view->findChildren<QWidget*>())
                if (!w->toolTip().isEmpty())
                    QToolTip::showText(QPoint(0, 0), w->toolTip());
            QToolTip::hideText();
        });
        // The working directory is restored before any check so a failing check leaves it
        // unchanged.
        QDir::setCurrent(before);
        QVERIFY(!opened);
        QVERIFY(view->detail());
        QStringList escaped;
        // Tooltips containing the escaped form of the tag are gathered and turned back into plain
        // text.
        for (QWidget* w : view->findChildren<QWidget*>())
            if (w->toolTip().contains("&lt;img"))
                escaped << QTextDocumentFragment::fromHtml(w->toolTip()).toPlainText();
        QVERIFY2(escaped.contains("Interrupt <img src=fifo>'s current turn"), qPrintable(escaped.join(" | ")));
        QVERIFY2(escaped.contains("Sending to <img src=fifo>: <img src=fifo> next"), qPrintable(escaped.join(" | ")));
        // The pending reply is taken back and the detail closed so the cards are shown again.
        m_model->takeBack();
        ui.setDetail(std::nullopt);
        const auto shown = [](QLabel* l) { return QTextDocumentFragment::fromHtml(l->text()).toPlainText(); };
        // The Markdown image is dropped while the HTML tag is shown as plain text, leaving a
        // double space.
        QCOMPARE(shown(view->card("q")->findChild<QLabel*>("title")), QString("Check  <img src=\"fifo\"> first"));
        QCOMPARE(shown(view->card("d")->findChild<QLabel*>("body")), QString("Wrote <img src=\"fifo\"> and "));
    }

    void agentLineBreaksAreKept_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("shown");
        // Single line breaks stay, blank lines collapse to one break, CRLF becomes LF, code fences
        // are stripped and HTML stays text.
        QTest::newRow("single breaks") << "Ran the tests.\nAll 212 pass.\nShip it?" << "Ran the tests.\nAll 212 pass.\nShip it?";
        QTest::newRow("paragraphs") << "First.\n\nSecond." << "First.\nSecond.";
        QTest::newRow("windows breaks") << "One\r\nTwo" << "One\nTwo";
        QTest::newRow("code keeps its text") << "```\nlet a = 1;\nlet b = 2;\n```" << "let a = 1;\nlet b = 2;";
        QTest::newRow("html stays text") << "<br>\n<b>x</b>" << "<br>\n<b>x</b>";
    }
    void agentLineBreaksAreKept()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        Item done = finished("d", "a1", {});
        done.body = markdown;
        load({done});
        ItemCard card(*m_model, m_model->inbox().first());
        QString text = QTextDocumentFragment::fromHtml(card.findChild<QLabel*>("body")->text()).toPlainText();
        // Rich text turns line breaks into U+2028 in plain text, so they are mapped back to
        // newlines before comparing.
        QCOMPARE(text.replace(QChar::LineSeparator, '\n').trimmed(), shown);
    }

    void deadConnectorIsSaidAndKeepsTheReply()
    {
        load({finished("d1", "a1", {})});
        InboxController inbox(*m_model);
        inbox.open();
        m_model->applyLink(LinkState::Offline);
        auto* line = inbox.view()->findChild<QLabel*>("linkLine");
        QVERIFY(line);
        QCOMPARE(line->text(), QString("Connector not running"));

        // From here the fake connector refuses posts.
        m_connector->refuse = true;
        QTest::keyClicks(inbox.view()->card("d1")->replyField(), "use the keyring");
        QTest::keyClick(inbox.view()->card("d1")->replyField(), Qt::Key_Return);
        // The card hides as soon as the reply is sent, pending the undo window.
        QVERIFY(!inbox.view()->card("d1"));
        m_clock->advance(2.0);
        // Once the window passes and the refused post fails, the model sets a notice and the card
        // returns with the typed text back in its field.
        QTRY_COMPARE(m_model->notice().value_or(QString()), QString("Halyard's connector isn't running on this computer."));
        QVERIFY(inbox.view()->card("d1"));
        QCOMPARE(inbox.view()->card("d1")->replyField()->text(), QString("use the keyring"));
    }
};

QTEST_MAIN(TestInboxViews)
#include "test_inbox_views.moc"
