// The mascot: what the card says (a table), and its timings in virtual time
// with a fake desktop's keys.

#include "app/KeyPanel.h"
#include "base/Prefs.h"
#include "keys/FakeGlobalKeys.h"
#include "keys/Hotkeys.h"
#include "mascot/MascotController.h"
#include "mascot/MascotLogic.h"
#include "mascot/MascotUI.h"
#include "mascot/MascotView.h"
#include "model/AppModel.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;

namespace {

// Builds an item whose title is just its id, so tests tell items apart by id alone.
Item item(const QString& id, const QString& agent, const QString& kind)
{
    Item i;
    i.id = id;
    i.agent = agent;
    i.kind = kind;
    i.title = id;
    return i;
}

// Agent lookup for mascotOffer: a-1 has a title and source tarn, a-2 has no title and source
// terminal, and any other id finds nothing.
std::optional<Agent> lookup(const QString& id)
{
    Agent a;
    a.id = id;
    if (id == "a-1") {
        a.kind = "codex";
        a.name = "api";
        a.title = "Fix flaky login test";
        a.source = "tarn";
        return a;
    }
    if (id == "a-2") {
        a.kind = "gemini";
        a.name = "web";
        a.source = "terminal";
        return a;
    }
    return std::nullopt;
}

} // namespace

class TestMascot : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<Prefs> m_prefs;
    std::unique_ptr<FakeClock> m_clock;
    // m_scope wraps m_clock for the length of a test. cleanup resets it before m_clock, the
    // reverse of creation.
    std::unique_ptr<ScopedClock> m_scope;
    std::unique_ptr<AppModel> m_model;

private slots:
    void init()
    {
        m_clock = std::make_unique<FakeClock>();
        m_scope = std::make_unique<ScopedClock>(m_clock.get());
        // Each test gets its own ini file in the temporary dir, cleared so that prefs start from
        // their defaults.
        m_settings = std::make_unique<QSettings>(m_dir.filePath("prefs.conf"), QSettings::IniFormat);
        m_settings->clear();
        m_prefs = std::make_unique<Prefs>(m_settings.get());
        m_model = std::make_unique<AppModel>();
        // Controller tests resolve agents through this fixture rather than through lookup, which
        // is why d2 on a-2 is named Dark mode there.
        QFile f(QStringLiteral(HALYARD_FIXTURES "/mesh_small.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const auto view = decodeMeshViewQt(f.readAll());
        QVERIFY(view);
        m_model->applyView(*view);
    }
    void cleanup()
    {
        m_model.reset();
        m_prefs.reset();
        m_settings.reset();
        m_scope.reset();
        m_clock.reset();
    }

    void card_data()
    {
        QTest::addColumn<QList<Item>>("items");
        QTest::addColumn<bool>("doubleOption");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("tarn");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("stands");
        // The card stands for d2, the a-1 item, and uses its title. It counts the other done item,
        // d1, as one more and leaves the question out. Double option on gives Alt, Alt.
        QTest::newRow("two finished and a question")
            << QList<Item>{item("d1", "a-2", "done"), item("q1", "a-2", "question"), item("d2", "a-1", "done")}
            << true << "Fix flaky login test and 1 more are done" << "codex" << true << QStringList{"Alt", "Alt"}
            << "d2";
        // With no title the agent's name is used. Double option off gives Alt, Enter.
        QTest::newRow("empty title names the agent by name")
            << QList<Item>{item("d1", "a-2", "done")} << false << "web is done" << "gemini" << false
            << QStringList{"Alt", "Enter"} << "d1";
        // An unknown agent falls back to a generic sentence and the claude kind.
        QTest::newRow("agent gone from the snapshot")
            << QList<Item>{item("d1", "gone", "done")} << true << "An agent is done" << "claude" << true
            << QStringList{"Alt", "Alt"} << "d1";
    }
    void nameWithPercentSignsIsKeptWhole()
    {
        // mascotLine must not run the name through QString::arg placeholders, or %1 and %2 in the
        // name would be replaced. The count 2 shows as "2 more".
        QCOMPARE(mascotLine("fix %2 in %1", 2), QString("fix %2 in %1 and 2 more are done"));
    }
    void card()
    {
        QFETCH(QList<Item>, items);
        QFETCH(bool, doubleOption);
        const auto offer = mascotOffer(items, lookup, doubleOption, false);
        QVERIFY(offer);
        QTEST(mascotLine(offer->card.name, offer->card.more), "line");
        QTEST(offer->card.kind, "kind");
        QTEST(offer->card.tarn, "tarn");
        QTEST(offer->card.keys, "keys");
        QTEST(offer->item.id, "stands");
    }

    void onlyQuestionsMakeNoCard()
    {
        // A card needs a done item: a question alone, or no items, yields no offer.
        QCOMPARE(mascotOffer({item("q1", "a-1", "question")}, lookup, true, false).has_value(), false);
        QCOMPARE(mascotOffer({}, lookup, true, false).has_value(), false);
    }

    void fallbackFrame()
    {
        // For a 1600×1000 frame: x = 1600−330−70 = 1200 and y = 1000−200−72 = 728, a 330×72 card
        // near the bottom right.
        QCOMPARE(mascotFallbackFrame(QRectF(0, 0, 1600, 1000)), QRectF(1600 - 330 - 70, 1000 - 200 - 72, 330, 72));
    }

    void hidesThenReleases()
    {
        // The controller reads time from m_clock, so each advance fires whatever falls due without
        // real waiting.
        MascotController m(*m_model, *m_prefs, *m_clock);
        m.visibleFrame = [] { return std::optional<QRectF>(QRectF(0, 0, 1600, 1000)); };
        QList<Item> opened;
        m.onOpen = [&](const Item& i) { opened << i; };
        m.show({item("d1", "a-1", "done")});
        QVERIFY(m.panel()->isVisible());
        // The panel is shown without becoming the active window.
        QVERIFY(!m.panel()->isActiveWindow());
        QTRY_VERIFY(m.ui()->out()); // slides in after the event
        m_clock->advance(5.4);
        QVERIFY(m.ui()->out());
        m_clock->advance(0.2); // 5.6 s: sliding out
        QVERIFY(!m.ui()->out());
        QVERIFY(m.panel()->isVisible());
        m_clock->advance(0.35); // ordered out 0.32 s later
        QVERIFY(!m.panel()->isVisible());
        QVERIFY(m.current()); // hidden but armed
        m_clock->advance(6.1); // 12.05 s
        // At 12 s the armed item expires, so consumeTap finds nothing and onOpen is never called.
        QVERIFY(!m.current());
        QVERIFY(!m.consumeTap());
        QVERIFY(opened.isEmpty());
    }

    void aSecondItemRestartsBothDelays()
    {
        MascotController m(*m_model, *m_prefs, *m_clock);
        m.show({item("d1", "a-1", "done")});
        m_clock->advance(3);
        // Showing d2 at 3 s restarts the timers. At 8.4 s the card is still out because slide-out
        // now falls at 8.6 s, and d2 stays armed until 15 s.
        m.show({item("d2", "a-2", "done")});
        QCOMPARE(m.ui()->card().name, QStringLiteral("Dark mode"));
        m_clock->advance(5.4); // 8.4 s after the first
        QTRY_VERIFY(m.ui()->out());
        m_clock->advance(6.5); // 11.9 s after the second
        QCOMPARE(m.current()->id, QStringLiteral("d2"));
        m_clock->advance(0.2);
        QVERIFY(!m.current());
    }

    void doubleTapOpensTheItemWhileArmed()
    {
        MascotController m(*m_model, *m_prefs, *m_clock);
        test::FakeGlobalKeys keys;
        Hotkeys hk(&keys);
        m.setHotkeys(&hk);
        QList<QString> opened;
        m.onOpen = [&](const Item& i) { opened << i.id; };
        m.show({item("d1", "a-1", "done")});
        // With the double option on, Mascot is not grabbed; consumeTap is how a double tap reaches
        // the armed item first.
        QVERIFY(!keys.grabs.contains(hotkey::kMascot)); // the double tap is the way
        m_clock->advance(8); // card gone, still armed
        // consumeTap opens the armed item and returns true once. Opening disarms, so a second call
        // returns false.
        QVERIFY(m.consumeTap());
        QCOMPARE(opened, QList<QString>{"d1"});
        QVERIFY(!m.consumeTap()); // the next tap goes to Talk
        QVERIFY(!m.panel()->isVisible());
    }

    void altEnterWhenTheDoubleTapIsOff()
    {
        // The pref is set before the controller is built.
        m_prefs->setDoubleOption(false);
        MascotController m(*m_model, *m_prefs, *m_clock);
        test::FakeGlobalKeys keys;
        Hotkeys hk(&keys);
        m.setHotkeys(&hk);
        QList<QString> opened;
        m.onOpen = [&](const Item& i) { opened << i.id; };
        m.show({item("d1", "a-1", "done")});
        QCOMPARE(m.ui()->card().keys, (QStringList{"Alt", "Enter"}));
        // With the double tap off, the card shows Alt, Enter and the controller grabs Mascot
        // itself.
        QVERIFY(keys.grabs.contains(hotkey::kMascot));
        keys.press(hotkey::kMascot);
        QTRY_COMPARE(opened, QList<QString>{"d1"});
        QVERIFY(!keys.grabs.contains(hotkey::kMascot)); // dropped on open
        // Registered only while an item is offered.
        m.show({item("d2", "a-1", "done")});
        QVERIFY(keys.grabs.contains(hotkey::kMascot));
        // 12.1 s after d2 the item disarms and the grab is released with it.
        m_clock->advance(12.1);
        QVERIFY(!keys.grabs.contains(hotkey::kMascot));
    }

    void switchedOff()
    {
        // With the mascot pref off, show neither arms an item nor shows the panel.
        m_prefs->setMascot(false);
        MascotController m(*m_model, *m_prefs, *m_clock);
        m.show({item("d1", "a-1", "done")});
        QVERIFY(!m.current());
        QVERIFY(!m.panel()->isVisible());
    }

    void openWithoutHookOnlyHides()
    {
        MascotController m(*m_model, *m_prefs, *m_clock);
        m.show({item("d1", "a-1", "done")});
        // open with no onOpen hook still hides the panel and disarms the item.
        m.open();
        QVERIFY(!m.panel()->isVisible());
        QVERIFY(!m.current());
    }

    void viewHopsAfterSlidingIn()
    {
        MascotUI ui;
        int taps = 0;
        // The view takes the UI state, a tap callback and the clock; its slide and hop run on
        // clock time.
        MascotView view(ui, [&] { ++taps; }, *m_clock);
        view.resize(330, 72);
        ui.setCard(mascotOffer({item("d1", "a-1", "done")}, lookup, true, false)->card);
        ui.setOut(true);
        QCOMPARE(view.accessibleName(), QStringLiteral("Fix flaky login test is done"));
        QVERIFY(!view.hopping());
        // The hop starts only once the slide-in is over, within 0.31 s. It ends within another
        // 0.36 s, after which slide rests at 0.
        m_clock->advance(0.31);
        QVERIFY(view.hopping());
        m_clock->advance(0.36);
        QVERIFY(!view.hopping());
        m_clock->advance(1);
        QCOMPARE(view.slide(), 0.0);
        // A tap on the card opens; beside it does nothing.
        const MascotLayout l = mascotLayout(ui.card(), view.size());
        QTest::mouseClick(&view, Qt::LeftButton, {}, l.card.center().toPoint());
        QCOMPARE(taps, 1);
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(taps, 1);
        // Sliding out stops any hop.
        ui.setOut(false);
        QVERIFY(!view.hopping());
    }
};

QTEST_MAIN(TestMascot)
#include "test_mascot.moc"
