/*
 * Tests the tray and bar menus and the tray picture. `statusMenuEntries` turns a `StatusMenuInput`
 * and a palette into a list of `MenuEntry` values, and `barMenuEntries` builds the bar's fixed
 * menu from two flags. `fillMenu` turns entries into `QMenu` actions that report the chosen action
 * and its argument through a callback. `StatusItem` keeps a title, a tooltip, a picture and its
 * tray icon in step with a status word and a count. Its picture is drawn by `statusItemImage`,
 * with the badge placed by `statusBadgeRect`. One test changes the shared `ThemeStore` and the
 * desktop colour scheme, and sets both back before it ends.
 */
#include "app/StatusItem.h"
#include "app/StatusMenu.h"
#include "platform/ColorScheme.h"
#include "style/Palette.h"
#include "style/ThemeStore.h"

#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QSystemTrayIcon>
#include <QTextDocumentFragment>
#include <QtTest>

using namespace halyard;

// These declarations let these types be used as `QTest` data columns and fetched with `QFETCH`.
Q_DECLARE_METATYPE(halyard::StatusMenuInput)
Q_DECLARE_METATYPE(QList<halyard::MenuEntry>)

namespace {

// Builds an agent with just the fields these tests set; the id is what the menu hands back when
// the agent's row is chosen.
Agent agent(const QString& id, const QString& name, const QString& title, const QString& status, const QString& cwd)
{
    Agent a;
    a.id = id;
    a.name = name;
    a.title = title;
    a.status = status;
    a.cwd = cwd;
    return a;
}

// The texts of the menu, separators as "---": the order and wording at a glance.
QStringList texts(const QList<MenuEntry>& entries)
{
    QStringList out;
    for (const auto& e : entries)
        out << (e.separator ? QStringLiteral("---") : e.text);
    return out;
}

// `kTail` follows the header and any notices; `kFooter` closes the menu when a mesh exists. The
// no-mesh row writes its footer out in full, with "Set up…" in place of "Settings…".
const QStringList kTail = {"---", "Open Inbox", "Talk to your agents…"};
const QStringList kFooter = {"---", "Take Halyard with you…", "Settings…", "---", "Quit Halyard"};

} // namespace

class TestStatusMenu : public QObject {
    Q_OBJECT
    QTemporaryDir m_config;
private slots:
    void initTestCase()
    {
        // The theme is a user default: keep it out of the real settings.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // `m_config` is a member, so the temporary directory lasts for every test in the class.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }
    void texts_data();
    void texts();
    void headerIsDisabledAndItemsActOnce();
    void agentItems();
    void hintsAndActions();
    void barMenu_data();
    void barMenu();
    void titleAndTooltip_data();
    void titleAndTooltip();
    void badgeDrawnOnlyWithQuestions();
    void badgeCoversAtMostAQuarter_data();
    void badgeCoversAtMostAQuarter();
    void pictureFollowsTheDesktopAndLink();
    void renderedMenuShowsHintsAndTooltips();
    void folderTooltipShowsAsTyped();
};

void TestStatusMenu::texts_data()
{
    QTest::addColumn<StatusMenuInput>("input");
    QTest::addColumn<QStringList>("expected");

    // Every row below copies this online, mesh-present input and changes one or two fields.
    StatusMenuInput online;
    online.link = LinkState::Online;
    online.meshExists = true;

    StatusMenuInput one = online;
    one.agents = {agent("a1", "api", "Fix login", "working", "/src/api")};
    // One agent gives the singular "agent". Agents are listed after the tail, below a separator,
    // as name, two spaces, a dash, two spaces, then the title.
    QTest::newRow("one agent, nothing waiting")
        << one << (QStringList{"1 agent · 0 waiting"} + kTail + QStringList{"---", "api  —  Fix login"} + kFooter);

    StatusMenuInput two = online;
    two.agents = {agent("a1", "api", "A", "working", "/a"), agent("a2", "web", "B", "done", "/b")};
    two.waiting = 3;
    QTest::newRow("plural")
        << two
        << (QStringList{"2 agents · 3 waiting"} + kTail + QStringList{"---", "api  —  A", "web  —  B"} + kFooter);

    // With no agents there is no agent section and no extra separator.
    QTest::newRow("no agents online") << online << (QStringList{"0 agents · 0 waiting"} + kTail + kFooter);

    StatusMenuInput offline = one;
    offline.link = LinkState::Offline;
    // Offline replaces the counts in the header but still lists the known agents.
    QTest::newRow("offline") << offline
                             << (QStringList{"Connector not running"} + kTail + QStringList{"---", "api  —  Fix login"}
                                 + kFooter);
    StatusMenuInput connecting = online;
    connecting.link = LinkState::Connecting;
    // Connecting is shown the same way as offline.
    QTest::newRow("connecting counts as not running")
        << connecting << (QStringList{"Connector not running"} + kTail + kFooter);

    StatusMenuInput update = online;
    update.updateVersion = QStringLiteral("1.4.0");
    // Notices go between the header and the tail.
    QTest::newRow("update") << update
                            << (QStringList{"0 agents · 0 waiting", "Update to Halyard 1.4.0…"} + kTail + kFooter);

    StatusMenuInput installing = online;
    installing.tarnInstall = QStringLiteral("installing");
    QTest::newRow("tarn installing")
        << installing
        << (QStringList{"0 agents · 0 waiting", "Installing tmux, which your agents run in…"} + kTail + kFooter);

    StatusMenuInput failed = online;
    failed.tarnInstall = QStringLiteral("failed");
    QTest::newRow("tarn failed") << failed
                                 << (QStringList{"0 agents · 0 waiting", "tmux isn't installed: Settings → Tools"}
                                     + kTail + kFooter);

    StatusMenuInput done = online;
    done.tarnInstall = QStringLiteral("done");
    // Only "installing" and "failed" produce a notice line.
    QTest::newRow("tarn other state shows nothing") << done << (QStringList{"0 agents · 0 waiting"} + kTail + kFooter);

    StatusMenuInput relay = online;
    relay.relayError = QString(100, QLatin1Char('x'));
    // A relay error longer than 80 characters is cut to 79 and given an ellipsis, 80 characters in
    // all. A 100-character error therefore shows 79 x's and "…", while the 80-character error in
    // the next row is kept whole.
    QTest::newRow("relay error of 100 characters")
        << relay << (QStringList{"0 agents · 0 waiting", QString(79, QLatin1Char('x')) + "…"} + kTail + kFooter);
    relay.relayError = QString(80, QLatin1Char('y'));
    QTest::newRow("relay error of 80 characters kept")
        << relay << (QStringList{"0 agents · 0 waiting", QString(80, QLatin1Char('y'))} + kTail + kFooter);

    StatusMenuInput all = relay;
    all.updateVersion = QStringLiteral("2.0");
    all.tarnInstall = QStringLiteral("failed");
    // This overrides the 80-character error copied from the relay row, so the row checks only the
    // order of the three notices.
    all.relayError = QStringLiteral("Relay unreachable");
    QTest::newRow("update, tarn, relay in that order")
        << all
        << (QStringList{"0 agents · 0 waiting", "Update to Halyard 2.0…", "tmux isn't installed: Settings → Tools",
                        "Relay unreachable"}
            + kTail + kFooter);

    StatusMenuInput noMesh = online;
    noMesh.meshExists = false;
    QTest::newRow("no mesh: set up")
        << noMesh
        << (QStringList{"0 agents · 0 waiting"} + kTail
            + QStringList{"---", "Take Halyard with you…", "Set up…", "---", "Quit Halyard"});
}

void TestStatusMenu::texts()
{
    QFETCH(StatusMenuInput, input);
    QFETCH(QStringList, expected);
    // `::texts` names the free helper, because the member slot `texts` hides it inside the class.
    QCOMPARE(::texts(statusMenuEntries(input, Palette::fallback())), expected);
}

void TestStatusMenu::headerIsDisabledAndItemsActOnce()
{
    StatusMenuInput in;
    in.link = LinkState::Online;
    in.tarnInstall = QStringLiteral("installing");
    in.relayError = QStringLiteral("Relay down");
    const auto entries = statusMenuEntries(in, Palette::fallback());
    // The header is always plain information: disabled, with no action.
    QVERIFY(!entries[0].enabled);
    QCOMPARE(entries[0].action, MenuAction::None);
    QVERIFY(!entries[1].enabled); // installing tarn is information only
    // The relay error notice opens Settings and stays enabled.
    QCOMPARE(entries[2].action, MenuAction::OpenSettings);
    QVERIFY(entries[2].enabled);
}

void TestStatusMenu::agentItems()
{
    const Palette& p = Palette::fallback();
    StatusMenuInput in;
    in.link = LinkState::Online;
    // Four known status words plus one unknown word, "paused", so each colour rule is covered.
    in.agents = {agent("a1", "api", "Fix login", "blocked", "/src/api"), agent("a2", "web", "Dark mode", "working", "/src/web"),
                 agent("a3", "docs", "Typos", "done", "/src/docs"), agent("a4", "ops", "Idle one", "idle", "/ops"),
                 agent("a5", "odd", "Strange", "paused", "/odd")};
    const auto entries = statusMenuEntries(in, p);
    QList<MenuEntry> agents;
    for (const auto& e : entries)
        if (e.action == MenuAction::OpenAgent)
            agents << e;
    // Only agent rows carry `OpenAgent`, so filtering on it picks out exactly the five agents.
    QCOMPARE(agents.size(), 5);
    const QStringList tooltips = {"Needs you · /src/api", "Working · /src/web", "Done · /src/docs", "Idle · /ops",
                                  "— · /odd"};
    const QList<QColor> colours = {p.blocked, p.working, p.done, statusColor(p, "idle"), statusColor(p, "paused")};
    // The dot's meaning in words, for screen readers.
    const QStringList spoken = {"api, Fix login, needs you", "web, Dark mode, working", "docs, Typos, done",
                                "ops, Idle one, idle", "odd, Strange"};
    for (int i = 0; i < agents.size(); ++i) {
        QCOMPARE(agents[i].tooltip, tooltips[i]);
        QCOMPARE(agents[i].spokenName, spoken[i]);
        // Agent rows keep input order and carry the agent id as their argument.
        QCOMPARE(agents[i].argument, in.agents[i].id);
        QVERIFY(agents[i].icon.has_value());
        QCOMPARE(*agents[i].icon, colours[i]);
    }
    // Idle and unknown words are the faint hint colour, not a status colour.
    QVERIFY(qAbs(agents[3].icon->alphaF() - 0.7) < 0.01);
}

void TestStatusMenu::hintsAndActions()
{
    StatusMenuInput in;
    in.link = LinkState::Online;
    in.meshExists = true;
    // Entries are keyed by their text, so the checks do not depend on menu positions.
    QHash<QString, QPair<QString, MenuAction>> byText;
    for (const auto& e : statusMenuEntries(in, Palette::fallback()))
        byText.insert(e.text, {e.shortcut, e.action});
    QCOMPARE(byText["Open Inbox"], qMakePair(QString("Ctrl+Alt+I"), MenuAction::OpenInbox));
    QCOMPARE(byText["Talk to your agents…"], qMakePair(QString("Alt+Space"), MenuAction::OpenRouter));
    QCOMPARE(byText["Settings…"], qMakePair(QString("Ctrl+,"), MenuAction::OpenSettings));
    QCOMPARE(byText["Quit Halyard"], qMakePair(QString("Ctrl+Q"), MenuAction::Quit));
    // The pairing entry has no shortcut.
    QCOMPARE(byText["Take Halyard with you…"], qMakePair(QString(), MenuAction::OpenPair));
}

void TestStatusMenu::barMenu_data()
{
    QTest::addColumn<bool>("mesh");
    QTest::addColumn<bool>("left");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("move");
    QTest::newRow("right edge") << true << false << "Settings…" << "Move bar to the left edge";
    QTest::newRow("left edge, no mesh") << false << true << "Set up…" << "Move bar to the right edge";
}

void TestStatusMenu::barMenu()
{
    QFETCH(bool, mesh);
    QFETCH(bool, left);
    QFETCH(QString, settings);
    QFETCH(QString, move);
    const auto entries = barMenuEntries(mesh, left);
    // The bar menu always has eight entries in this order. Index 4 is the settings or set-up
    // entry, and index 5 flips the edge, naming the edge the bar is not on.
    QCOMPARE(::texts(entries), (QStringList{"Open Inbox", "Talk to Halyard", "---", "Take Halyard with you…", settings,
                                            move, "---", "Quit Halyard"}));
    QCOMPARE(entries[5].action, MenuAction::FlipEdge);
    QCOMPARE(entries[4].shortcut, QString("Ctrl+,"));
    QCOMPARE(entries[1].shortcut, QString("Alt+Space"));
}

void TestStatusMenu::titleAndTooltip_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("tooltip");
    // The title is the count with a leading space and is empty at zero; the tooltip gives the
    // count in words.
    QTest::newRow("three waiting") << "blocked" << 3 << " 3" << "Halyard · 3 waiting for you";
    QTest::newRow("one waiting") << "blocked" << 1 << " 1" << "Halyard · 1 waiting for you";
    QTest::newRow("none, working") << "working" << 0 << "" << "Halyard · working";
    // Idle with nothing waiting shows just the app name.
    QTest::newRow("none, idle") << "idle" << 0 << "" << "Halyard";
    // Offline still shows the count in the title, but the tooltip is about the connector.
    QTest::newRow("connector unreachable") << "offline" << 2 << " 2" << "Halyard · the connector is not reachable";
}

void TestStatusMenu::titleAndTooltip()
{
    QFETCH(QString, status);
    QFETCH(int, count);
    QFETCH(QString, title);
    QFETCH(QString, tooltip);
    StatusItem item;
    item.update(status, count);
    QCOMPARE(item.title(), title);
    QCOMPARE(item.toolTip(), tooltip);
    // The tray icon's own tooltip is kept the same as the item's.
    QCOMPARE(item.tray()->toolTip(), tooltip);
}

void TestStatusMenu::badgeDrawnOnlyWithQuestions()
{
    const Palette& p = Palette::fallback();
    // The badge sits top right, where the bare picture is empty.
    const QImage bare = statusItemImage("blocked", 0, p, 2);
    const QImage badged = statusItemImage("blocked", 3, p, 2);
    const QImage many = statusItemImage("blocked", 12, p, 2);
    // At scale 2 the 18-unit picture becomes 36 by 36 pixels.
    QCOMPARE(bare.size(), QSize(36, 36));
    QCOMPARE(badged.size(), bare.size());
    // Counts opaque pixels within 40 of the blocked colour in each channel, in the top-right 16 by
    // 16 square (x 20–35, y 0–15).
    auto badgePixels = [&](const QImage& img) {
        int n = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 20; x < 36; ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.alpha() > 200 && qAbs(c.red() - p.blocked.red()) < 40 && qAbs(c.green() - p.blocked.green()) < 40
                    && qAbs(c.blue() - p.blocked.blue()) < 40)
                    ++n;
            }
        return n;
    };
    QCOMPARE(badgePixels(bare), 0);
    QVERIFY(badgePixels(badged) > 40);
    // A two-digit count still draws its badge.
    QVERIFY(badgePixels(many) > 40);
}

void TestStatusMenu::badgeCoversAtMostAQuarter_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("1") << 1;
    QTest::newRow("9") << 9;
    QTest::newRow("10") << 10;
    QTest::newRow("250") << 250;
}

void TestStatusMenu::badgeCoversAtMostAQuarter()
{
    QFETCH(int, count);
    const QRectF badge = statusBadgeRect(count);
    // The badge may cover at most 81 square units, a quarter of the 18 by 18 picture, and must lie
    // inside it.
    QVERIFY(badge.width() * badge.height() <= 18.0 * 18 / 4);
    QVERIFY(QRectF(0, 0, 18, 18).contains(badge));
    // At a 24 pixel tray the figure is still drawn, in the badge and nowhere else.
    const Palette& p = Palette::fallback();
    const QImage img = statusItemImage("blocked", count, p, 24.0 / 18);
    QCOMPARE(img.size(), QSize(24, 24));
    // The badge rectangle is scaled by 24/18 into pixels of the 24-pixel image and rounded outward
    // to whole pixels.
    const QRect px = QRectF(badge.topLeft() * 24 / 18, badge.size() * 24 / 18).toAlignedRect();
    int dark = 0;
    for (int y = px.top(); y <= px.bottom(); ++y)
        for (int x = px.left(); x <= px.right(); ++x)
            if (img.pixelColor(x, y).alpha() > 200 && img.pixelColor(x, y).lightness() < 90)
                ++dark;
    QVERIFY2(dark >= 6, qPrintable(QString::number(dark)));
}

void TestStatusMenu::pictureFollowsTheDesktopAndLink()
{
    ThemeStore& store = ThemeStore::shared();
    // The store is shared by the whole program, so the user's choice is saved here and restored at
    // the end.
    const QString before = store.choice();
    FakeColorScheme desktop(ColorScheme::Preference::Dark);
    store.setColorScheme(&desktop);
    // `rgb()` drops the alpha, so pixels are compared by colour alone.
    auto topDot = [](const QImage& img) { return QColor(img.pixelColor(18, 7).rgb()); };
    // Over a white and a black panel, the darkest and lightest the picture
    // shows around its ring: it must stand out from either.
    auto contrast = [](const QImage& img, const QColor& panel) {
        // Lays the picture over a solid panel and returns the largest lightness difference from
        // the panel anywhere on it.
        QImage on(img.size(), QImage::Format_ARGB32);
        on.fill(panel);
        QPainter p(&on);
        p.drawImage(QPoint(0, 0), img);
        p.end();
        int most = 0;
        for (int y = 0; y < on.height(); ++y)
            for (int x = 0; x < on.width(); ++x)
                most = std::max(most, std::abs(on.pixelColor(x, y).lightness() - panel.lightness()));
        return most;
    };
    StatusItem item;
    item.update("idle", 0);
    // The app's theme does not change the panel's picture.
    store.setChoice("cleat-light");
    // A dark desktop gives a light picture, and switching the app theme from light to black leaves
    // it unchanged.
    const QColor onDark = topDot(item.image());
    QVERIFY2(onDark.lightness() > 200, qPrintable(onDark.name()));
    store.setChoice("cleat-black");
    QCOMPARE(topDot(item.image()), onDark);
    // A light desktop: a dark picture, redrawn in the tray's own icon too.
    desktop.setPreference(ColorScheme::Preference::Light);
    const QColor onLight = topDot(item.image());
    QVERIFY2(onLight.lightness() < 60, qPrintable(onLight.name()));
    const QImage shown = item.tray()->icon().pixmap(QSize(36, 36)).toImage();
    // The tray's icon is redrawn too, and its top dot is within 30 lightness of the item's
    // picture.
    QVERIFY(qAbs(topDot(shown).lightness() - onLight.lightness()) < 30);
    // Whatever the preference says, the picture reads on either panel.
    for (auto pref : {ColorScheme::Preference::Light, ColorScheme::Preference::Dark, ColorScheme::Preference::None}) {
        desktop.setPreference(pref);
        QVERIFY(contrast(item.image(), Qt::white) > 150);
        QVERIFY(contrast(item.image(), Qt::black) > 150);
    }
    // A known theme is set so the danger colour below comes from a known palette.
    store.setChoice("cleat-light");

    // Offline: no badge, a red ring, and a tooltip that says so.
    item.update("offline", 3);
    const QImage off = item.image();
    const QColor ring(off.pixelColor(7, 18).rgb()); // the middle of the ring's line, clear of its outline
    const QColor danger = store.palette().danger;
    QVERIFY(qAbs(ring.red() - danger.red()) < 50 && qAbs(ring.green() - danger.green()) < 50);
    // The badge centre in 18-unit coordinates is doubled to the picture's pixels and moved 4
    // pixels right, on row 2. A transparent pixel there means no badge is drawn, even with a count
    // of 3.
    QCOMPARE(off.pixelColor(qRound(statusBadgeRect(3).center().x() * 2) + 4, 2).alpha(), 0);
    QCOMPARE(item.toolTip(), QString("Halyard · the connector is not reachable"));
    // The fake desktop is detached, and the user's theme choice is put back.
    store.setColorScheme(nullptr);
    store.setChoice(before);
}

void TestStatusMenu::renderedMenuShowsHintsAndTooltips()
{
    StatusMenuInput in;
    in.link = LinkState::Online;
    // The ampersand in "R&D" checks that `fillMenu` escapes it.
    in.agents = {agent("a1", "R&D", "Fix", "blocked", "/rd")};
    QMenu menu;
    QList<QPair<MenuAction, QString>> chosen;
    fillMenu(&menu, statusMenuEntries(in, Palette::fallback()),
             [&](MenuAction a, const QString& arg) { chosen.append({a, arg}); });
    QList<QAction*> items;
    // Separators are skipped, so the indices are 0 header, 1 Open Inbox, 2 Talk, 3 the agent, 4
    // pairing, 5 the settings entry, and then Quit.
    for (QAction* a : menu.actions())
        if (!a->isSeparator())
            items << a;
    QCOMPARE(items[0]->text(), QString("1 agent · 0 waiting"));
    QVERIFY(!items[0]->isEnabled());
    // Hints are the entries' shortcuts, apart from the label, so exported
    // menus and screen readers say them as shortcuts.
    QCOMPARE(items[1]->text(), QString("Open Inbox"));
    QCOMPARE(items[1]->shortcut().toString(), QString("Ctrl+Alt+I"));
    QCOMPARE(items[5]->shortcut().toString(), QString("Ctrl+,"));
    QCOMPARE(items.last()->shortcut().toString(), QString("Ctrl+Q"));
    QAction* agentAction = items[3];
    // The `&` is doubled so `QMenu` shows a literal ampersand instead of underlining the next
    // letter.
    QCOMPARE(agentAction->text(), QString("R&&D  —  Fix")); // not a mnemonic
    QCOMPARE(agentAction->toolTip(), QString("Needs you · /rd"));
    QVERIFY(!agentAction->icon().isNull());
    agentAction->trigger();
    items.last()->trigger();
    // Each triggered action calls the callback once, with the agent id, or with an empty argument
    // for Quit.
    QCOMPARE(chosen, (QList<QPair<MenuAction, QString>>{{MenuAction::OpenAgent, "a1"}, {MenuAction::Quit, QString()}}));

    // Drawn in the theme's colours and font, not the toolkit's white.
    const Palette& pal = currentPalette();
    QCOMPARE(menu.font().pixelSize(), 13);
    const QImage drawn = menu.grab().toImage();
    // The pixel sampled near the bottom middle must be within 8 of the palette's raised colour in
    // red and blue.
    const QColor back = drawn.pixelColor(drawn.width() / 2, drawn.height() - 3);
    QVERIFY2(qAbs(back.red() - pal.raised.red()) < 8 && qAbs(back.blue() - pal.raised.blue()) < 8,
             qPrintable(back.name()));
    QMenu desktop;
    // Following the desktop look leaves the menu with no style sheet; an empty callback is also
    // accepted.
    followDesktopLook(&desktop, true);
    fillMenu(&desktop, statusMenuEntries(in, pal), {});
    QVERIFY(desktop.styleSheet().isEmpty());

    // Rebuilding empties the menu first.
    const int count = menu.actions().size();
    fillMenu(&menu, statusMenuEntries(in, Palette::fallback()), {});
    // The action count stays the same, so the old actions were removed before the new ones were
    // added.
    QCOMPARE(menu.actions().size(), count);
}

void TestStatusMenu::folderTooltipShowsAsTyped()
{
    // A tooltip that looks like markup would be drawn as markup, pictures
    // and all, read from wherever they point.
    StatusMenuInput in;
    in.link = LinkState::Online;
    // The folder path holds text that looks like an HTML image tag.
    in.agents = {agent("a1", "api", "Fix", "working", "/w/<img src=x>")};
    QMenu menu;
    fillMenu(&menu, statusMenuEntries(in, Palette::fallback()), {});
    QAction* agentAction = nullptr;
    for (QAction* a : menu.actions())
        if (a->text().startsWith("api"))
            agentAction = a;
    QVERIFY(agentAction);
    // The tooltip holds the path escaped, and reading it back as HTML gives exactly the typed
    // text.
    QVERIFY(agentAction->toolTip().contains("&lt;img src=x&gt;"));
    QCOMPARE(QTextDocumentFragment::fromHtml(agentAction->toolTip()).toPlainText(), QString("Working · /w/<img src=x>"));
}

QTEST_MAIN(TestStatusMenu)
#include "test_status_menu.moc"
