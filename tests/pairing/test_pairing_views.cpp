// The phone tab, the browser-app section and the remote-machine tab, driven
// through the real client: against a small in-test server for every answer
// the connector may give, and against the real cleat for the flows.

#include "PairingSupport.h"
#include "app/AppDelegate.h"
#include "app/WindowBox.h"
#include "style/Themed.h"
#include "connector/ConnectorClient.h"
#include "model/AppModel.h"
#include "pairing/PairView.h"
#include "pairing/QrImage.h"
#include "pairing/RemoteMachineView.h"
#include "pairing/TakeWithYouView.h"
#include "pairing/WebAppSection.h"
#include "setup/CommandRunner.h"
#include "setup/Updater.h"
#include "style/PillPushButton.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QStandardPaths>
#include <QtTest>

#include <httplib.h>

#include <map>
#include <thread>

using namespace halyard;
using pairingtest::named;
using pairingtest::serveMesh;

namespace {

// Answers each path with a fixed status and body; counts the requests.
class Answering {
public:
    // One canned reply; status defaults to 200.
    struct Answer {
        int status = 200;
        std::string body;
    };

    // Binds a free loopback port and listens on its own thread. It spins until the server is
    // running, so requests made right after construction are served. Then it points CLEAT_HOME at
    // a temporary home naming that port.
    explicit Answering(std::map<std::string, Answer> answers) : m_answers(std::move(answers))
    {
        // An empty handler leaves error replies, such as the 404 below, without the library adding
        // a body.
        m_server.set_error_handler([](const httplib::Request&, httplib::Response&) {});
        const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            // The handler runs on the server thread while the test reads counts and replaces
            // answers on the main thread, so both sides take m_mu.
            std::lock_guard lock(m_mu);
            // Counted before the lookup, so requests to unanswered paths are counted too.
            ++m_counts[req.path];
            const auto it = m_answers.find(req.path);
            if (it == m_answers.end()) {
                res.status = 404;
                return;
            }
            res.status = it->second.status;
            // Every body goes out as JSON content, including plain-text refusals such as the 409
            // messages.
            res.set_content(it->second.body, "application/json");
        };
        m_server.Get(".*", handle);
        m_server.Post(".*", handle);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::yield();
        pointHomeAt(m_home.path(), m_port);
    }
    // stop() has to come before join(): listen_after_bind only returns once the server is stopped.
    ~Answering()
    {
        m_server.stop();
        m_thread.join();
    }
    // An unseen path reads as 0 (operator[] inserts it).
    int count(const std::string& path)
    {
        std::lock_guard lock(m_mu);
        return m_counts[path];
    }
    // Later requests get the new answer; state->load() in browserLinkWithoutAnAddress is what asks
    // again.
    void set(const std::string& path, Answer a)
    {
        std::lock_guard lock(m_mu);
        m_answers[path] = std::move(a);
    }

    // A connector home whose settings name `port` (0: where nothing listens).
    static void pointHomeAt(const QString& home, quint16 port)
    {
        QFile settings(home + "/settings.json");
        settings.open(QIODevice::WriteOnly);
        settings.write(QJsonDocument(QJsonObject{{"local_addr", QString("127.0.0.1:%1").arg(port)}}).toJson());
        QFile token(home + "/local.token");
        token.open(QIODevice::WriteOnly);
        token.write("t\n");
        qputenv("CLEAT_HOME", home.toUtf8());
    }

private:
    QTemporaryDir m_home;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mu;
    std::map<std::string, Answer> m_answers;
    std::map<std::string, int> m_counts;
};

// Texts of the visible labels and buttons under `w`.
QStringList shownTexts(QWidget* w)
{
    // Labels count only when non-empty, while visible buttons count even without text. Labels come
    // first in the list, then buttons.
    QStringList out;
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->isVisibleTo(w) && !l->text().isEmpty())
            out << l->text();
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(w))
            out << b->text();
    return out;
}

// The text of a shown button, or nothing while it isn't there.
QString buttonText(QWidget* root, const QString& name)
{
    auto* b = named<QAbstractButton>(root, name);
    return b ? b->text() : QString();
}

// Renders the card, decodes it with zbarimg and returns the raw text, or an empty string when
// nothing decodes.
QString decodeQr(QWidget* card)
{
    QTemporaryDir dir;
    const QString png = dir.filePath("qr.png");
    // Twice the size, as on a high-density screen.
    card->grab().toImage().scaled(card->size() * 2).save(png);
    QProcess zbar;
    zbar.start("zbarimg", {"--raw", "-q", png});
    zbar.waitForFinished(20000);
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

} // namespace

class TestPairingViews : public QObject {
    Q_OBJECT

    QString m_copied;
    // Records copied text in m_copied instead of the system clipboard. qrDecodesBack… uses the
    // real desktop clipboard instead.
    CopyText copier()
    {
        return [this](const QString& t) { m_copied = t; };
    }

private slots:
    // shows is either a visible text or an accessible name. qr and copy say whether the code card
    // and the copy button should be present.
    void phoneTabShowsEachAnswer_data()
    {
        QTest::addColumn<int>("status");   // 0: the connector isn't running
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shows"); // a text shown, or the accessible name of what is shown
        QTest::addColumn<bool>("qr");
        QTest::addColumn<bool>("copy");
        const QByteArray link = "{\"url\":\"cleat://pair?relay=https%3A%2F%2Fr.example&code=1\"}";
        QTest::newRow("200 with a link") << 200 << link << "Open the browser app on your phone and tap Scan pairing code. "
                                                        "One use, valid 30 minutes." << true << true;
        QTest::newRow("409") << 409 << QByteArray("Your relay only runs on this computer.")
                             << "Your relay only runs on this computer." << false << false;
        QTest::newRow("503") << 503 << QByteArray("Halyard isn't set up on this computer yet. Choose Set up… in Halyard's menu first.\n")
                             << "Halyard isn't set up on this computer yet. Choose Set up… in Halyard's menu first." << false << false;
        QTest::newRow("connector down") << 0 << QByteArray() << "The connector isn't running." << false << false;
        QTest::newRow("500 with an empty body") << 500 << QByteArray() << "The connector isn't running." << false
                                                << false;
        // An empty body or a missing url leaves the placeholder, just as no answer would.
        QTest::newRow("200 with an empty body") << 200 << QByteArray() << "Making a pairing code" << false << false;
        QTest::newRow("200 without url") << 200 << QByteArray("{}") << "Making a pairing code" << false << false;
        // A link too long to encode gets no QR card but can still be copied, whereas the non-URL
        // row offers neither.
        QTest::newRow("a 10 KB link") << 200 << QByteArray("{\"url\":\"https://a.example/" + QByteArray(10240, 'x') + "\"}")
                                      << unscannableLinkText(QString(2000, 'x')) << false << true;
        QTest::newRow("not a URL") << 200 << QByteArray("{\"url\":\"scan me, please\"}")
                                   << unscannableLinkText("scan me, please") << false << false;
    }
    void phoneTabShowsEachAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, shows);
        QFETCH(bool, qr);
        QFETCH(bool, copy);
        // Status 0 starts no server; instead the home names a free port where nothing listens.
        std::unique_ptr<Answering> server;
        QTemporaryDir deadHome;
        if (status)
            server = std::make_unique<Answering>(std::map<std::string, Answering::Answer>{
                {"/api/pair", {status, body.toStdString()}}});
        else
            Answering::pointHomeAt(deadHome.path(), cleattest::freePort());
        ConnectorClient client;
        auto* state = new PairState(client, copier());
        PairView view(state);
        // For the placeholder rows the test waits for the one request plus 200 ms for its reply to
        // land, then checks the placeholder is still there.
        if (shows == "Making a pairing code") {
            QVERIFY(server);
            QTRY_COMPARE_WITH_TIMEOUT(server->count("/api/pair"), 1, 10000);
            QTest::qWait(200); // the answer has arrived and changed nothing
            QVERIFY(named(&view, shows));
            return;
        }
        QTRY_VERIFY2_WITH_TIMEOUT(shownTexts(&view).contains(shows) || named(&view, shows),
                                  qPrintable(shownTexts(&view).join(" | ")), 10000);
        QCOMPARE(named<QrCard>(&view, "Pairing code") != nullptr, qr);
        QCOMPARE(named(&view, "Copies this one-time pairing link") != nullptr, copy);
        QVERIFY(!named(&view, "Making a pairing code"));
    }

    void qrDecodesBackAndCopyPutsTheLinkOnTheClipboard()
    {
        const QString link = "cleat://pair?relay=https%3A%2F%2Frelay.example.net&mesh=5f2c9a1e&code=8d41f0c27be9a655";
        Answering server({{"/api/pair", {200, QJsonDocument(QJsonObject{{"url", link}}).toJson().toStdString()}}});
        ConnectorClient client;
        auto* state = new PairState(client, desktopClipboard());
        PairView view(state);
        QrCard* card = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((card = named<QrCard>(&view, "Pairing code")), 10000);
        // The card's size is fixed at 244×244 whatever the link.
        QCOMPARE(card->size(), QSize(244, 244));
        QCOMPARE(decodeQr(card), link);

        auto* copy = named<QAbstractButton>(&view, "Copies this one-time pairing link");
        QCOMPARE(copy->text(), QStringLiteral("Copy link"));
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
        // The button's text changes after a copy; pressing New code makes a second request and
        // puts the label back to "Copy link".
        QTRY_COMPARE(buttonText(&view, "Copies this one-time pairing link"), QStringLiteral("Link copied"));
        // A new code starts uncopied.
        QTest::mouseClick(named<QAbstractButton>(&view, "New code"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(server.count("/api/pair"), 2, 10000);
        QTRY_COMPARE(buttonText(&view, "Copies this one-time pairing link"), QStringLiteral("Copy link"));
    }

    void relayOnlyHereSharesThenShowsTheCode()
    {
        // The scenario's relay runs here and is not shared yet; sharing it
        // (simulated: no Tailscale in tests) makes pairing possible.
        cleattest::CleatProcess cleat;
        QTemporaryDir dir;
        // The scenario's relay is marked local_relay, so /api/pair is expected to report
        // local-only until sharing.
        QVERIFY(pairingtest::writeFile(dir.filePath("s.json"),
                                       "{\"machines\":[{\"id\":\"m1\"}],\"relay\":{\"relay\":\"http://127.0.0.1:7718\","
                                       "\"mesh\":\"m1\",\"local_relay\":true}}"));
        // An empty mesh object makes serveMesh skip writing mesh.json and use this scenario
        // instead of the small one.
        QVERIFY2(serveMesh(cleat, {}, dir.filePath("s.json")), cleat.output().constData());
        ConnectorClient client;
        auto* state = new PairState(client, copier());
        PairView view(state);
        QTRY_VERIFY_WITH_TIMEOUT(state->localOnly(), 10000);
        QTRY_VERIFY(shownTexts(&view).contains("Your relay only runs on this computer."));
        QVERIFY(!named(&view, "Pairing code"));
        QVERIFY(!named(&view, "New code")); // none can be made before sharing
        // In tests the share is simulated; once done, a code and New code appear and localOnly
        // clears.
        QTest::mouseClick(named<QAbstractButton>(&view, "Share over Tailscale"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(named<QrCard>(&view, "Pairing code"), 10000);
        QVERIFY(!state->localOnly());
        QVERIFY(named(&view, "New code"));
    }

    void browserSectionAgainstTheConnector()
    {
        cleattest::CleatProcess cleat;
        QTemporaryDir dir;
        QFile scenario(dir.filePath("s.json"));
        QVERIFY(scenario.open(QIODevice::WriteOnly));
        scenario.write("{\"machines\":[{\"id\":\"m1\"}],\n"
"            \"webapp\":{\"public_url\":\"https://app.example/\",\"private_url\":\"https://box.tail.ts.net/app/\"}}");
        scenario.close();
        // The mesh needs a relay and mesh id for browser pairing links to be made.
        QVERIFY2(serveMesh(cleat, {{"relay", "https://relay.example.net"}, {"mesh", "m1"}}, scenario.fileName()),
                 cleat.output().constData());
        ConnectorClient client;
        auto* state = new WebAppSectionState(client, copier());
        WebAppSection view(state, [] { return false; });
        QTRY_VERIFY_WITH_TIMEOUT(shownTexts(&view).contains("Public copy"), 10000);
        auto* toggle = named<QCheckBox>(&view, "Private: only devices on my tailnet (Tailscale)");
        QVERIFY(toggle && toggle->isEnabled() && !toggle->isChecked());

        // A browser link, its code and its copy.
        QTest::mouseClick(named<QAbstractButton>(&view, "Make a code"), Qt::LeftButton);
        QrCard* card = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((card = named<QrCard>(&view, "Browser pairing code")), 10000);
        // The link is built on the scenario's public_url because the section starts in public
        // mode.
        QVERIFY(state->link()->startsWith("https://app.example/#pair="));
        QCOMPARE(decodeQr(card), *state->link());
        QTest::mouseClick(named<QAbstractButton>(&view, "Copies this one-time pairing link"), Qt::LeftButton);
        QCOMPARE(m_copied, *state->link());
        QTRY_VERIFY(shownTexts(&view).contains("Copied"));

        // Switching the mode drops the link made under the old one.
        named<QCheckBox>(&view, "Private: only devices on my tailnet (Tailscale)")->click();
        // The link made under public mode must be gone once the switch ends, and the url must move
        // to private_url.
        QTRY_VERIFY_WITH_TIMEOUT(!state->switching() && state->state()->isPrivate, 10000);
        QVERIFY(!state->link());
        QTRY_VERIFY(shownTexts(&view).contains("From your computer · Tailnet only"));
        QCOMPARE(state->state()->url, QStringLiteral("https://box.tail.ts.net/app/"));
    }

    // The toggle is enabled when tailscale is absent or true, and also when already private so it
    // can be turned off. It stays disabled when tailscale is false, and for an undecodable answer,
    // an error status or no connector.
    void browserSectionShowsEachAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("toggleEnabled");
        QTest::addColumn<QString>("shows"); // "" for nothing extra
        QTest::newRow("no tailscale key: usable") << 200 << QByteArray("{\"url\":\"https://a\"}") << true << "";
        QTest::newRow("tailscale missing") << 200 << QByteArray("{\"url\":\"https://a\",\"tailscale\":false}") << false
                                           << "How to set it up";
        QTest::newRow("tailscale missing, its reason") << 200
                                                       << QByteArray("{\"tailscale\":false,\"tailscale_error\":\"tailscaled is not running\"}")
                                                       << false << "tailscaled is not running";
        QTest::newRow("already private: may be turned off") << 200 << QByteArray("{\"private\":true,\"tailscale\":false}")
                                                            << true << "";
        QTest::newRow("undecodable 200") << 200 << QByteArray("{\"private\":\"no\"}") << false << "";
        QTest::newRow("503") << 503 << QByteArray("Busy.") << false << "Busy.";
        QTest::newRow("connector down") << 0 << QByteArray() << false << "The connector isn't running.";
    }
    void browserSectionShowsEachAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, toggleEnabled);
        QFETCH(QString, shows);
        std::unique_ptr<Answering> server;
        QTemporaryDir deadHome;
        if (status)
            server = std::make_unique<Answering>(
                std::map<std::string, Answering::Answer>{{"/api/webapp", {status, body.toStdString()}}});
        else
            Answering::pointHomeAt(deadHome.path(), cleattest::freePort());
        ConnectorClient client;
        auto* state = new WebAppSectionState(client, copier());
        WebAppSection view(state, [] { return false; });
        // Waiting for the request first keeps the checks below from running against the state
        // before any answer.
        if (server)
            QTRY_COMPARE_WITH_TIMEOUT(server->count("/api/webapp"), 1, 10000);
        // An undecodable answer changes nothing; give it time to arrive.
        QTest::qWait(150);
        // The undecodable row leaves neither state nor error, so its body is matched instead.
        QTRY_VERIFY_WITH_TIMEOUT(state->state() || state->error() || body.contains("\"no\""), 10000);
        QTRY_COMPARE(named<QCheckBox>(&view, "Private: only devices on my tailnet (Tailscale)")->isEnabled(),
                     toggleEnabled);
        if (!shows.isEmpty())
            QTRY_VERIFY2(shownTexts(&view).contains(shows), qPrintable(shownTexts(&view).join(" | ")));
    }

    void browserLinkWithoutAnAddress()
    {
        // The webapp answer has an empty url, so no pairing request should be made.
        Answering server({{"/api/webapp", {200, "{\"url\":\"\"}"}}, {"/api/pair", {200, "{}"}}});
        ConnectorClient client;
        auto* state = new WebAppSectionState(client, copier());
        WebAppSection view(state, [] { return true; });
        QTRY_VERIFY_WITH_TIMEOUT(state->state(), 10000);
        QTest::mouseClick(named<QAbstractButton>(&view, "Make a code"), Qt::LeftButton);
        // No request without an address; the message for Just this computer.
        QTRY_VERIFY(state->link() && state->link()->isEmpty());
        QCOMPARE(server.count("/api/pair"), 0);
        // Requiring the leading "|" means the message starts an entry of its own rather than being
        // part of another text.
        QTRY_VERIFY(shownTexts(&view).join('|').contains("|Turn on Private sharing to use the browser app with Just this computer."));

        // With an address but no browser_url in the answer: the same message, no error.
        server.set("/api/webapp", {200, "{\"url\":\"https://a.example\"}"});
        // set() only changes later replies, so load() is what fetches the webapp state again.
        state->load();
        QTRY_VERIFY_WITH_TIMEOUT(named<QAbstractButton>(&view, "New code") && state->state() && !state->state()->url.isEmpty(), 10000);
        QTest::mouseClick(named<QAbstractButton>(&view, "New code"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(server.count("/api/pair"), 1, 10000);
        // The empty link comes from a 200 without browser_url, as the answers test expects, so no
        // error is shown.
        QTRY_VERIFY(!state->pairing());
        QVERIFY(state->link() && state->link()->isEmpty());
        QVERIFY(!state->pairError());
    }

    void machineTabWatchesForTheNewMachine()
    {
        cleattest::CleatProcess cleat;
        QVERIFY2(serveMesh(cleat, {{"relay", "https://relay.example.net"}, {"mesh", "m1"}, {"machine", "a1"},
                                   {"name", "here"}}),
                 cleat.output().constData());
        auto* client = new ConnectorClient;
        AppModel model(client);
        // m1 is known before the view exists, so only machines that appear later count as new.
        MeshView before;
        before.machines = {MachineState{1, Machine{"m1", "one"}, {}, {}}};
        model.applyView(before);
        auto* state = new RemoteMachineState(*client, copier());
        RemoteMachineView view(state, &model);
        QTRY_VERIFY_WITH_TIMEOUT(named(&view, "Waiting for the machine"), 10000);
        QVERIFY(shownTexts(&view).join(' ').contains(state->invite()->fingerprint));

        // Copying the command, then a step: "Copied" on the step only.
        QTest::mouseClick(named<QAbstractButton>(&view, "Copy"), Qt::LeftButton);
        QCOMPARE(m_copied, state->invite()->command);
        state->setMethod(RemoteMachineState::Method::Manual);
        // In manual mode each step has its own Copy button; clicking the first records "step0",
        // and only that step shows "Copied".
        QTRY_COMPARE(shownTexts(&view).count("Copy"), state->invite()->steps.size());
        QTest::mouseClick(named<QAbstractButton>(&view, "Copy"), Qt::LeftButton);
        QCOMPARE(state->copied(), QStringLiteral("step0"));
        QTRY_COMPARE(shownTexts(&view).count("Copied"), 1);

        // Two machines in one change: the first is announced, the second next time.
        MeshView after = before;
        after.machines << MachineState{1, Machine{"m2", "vps"}, {}, {}} << MachineState{1, Machine{"m3", "nas"}, {}, {}};
        model.applyView(after);
        // With two new machines in one change, the first in mesh order is announced.
        QCOMPARE(state->connected(), QStringLiteral("vps"));
        QTRY_VERIFY(shownTexts(&view).contains(connectedText("vps")));
        QVERIFY(!named(&view, "Waiting for the machine"));
        // Removing m1 changes the set of ids, which makes the view announce the next unknown
        // machine, m3.
        after.machines.removeAt(0); // m1 leaves: the ids changed
        model.applyView(after);
        QCOMPARE(state->connected(), QStringLiteral("nas"));
        // m1 was known before, so its return announces nothing and nas stays.
        model.applyView(before); // m1 comes back: it was known
        QCOMPARE(state->connected(), QStringLiteral("nas"));
    }

    void firstSnapshotAfterAnEmptyStart()
    {
        // The tab opens with an error and no invitation; the first mesh view that follows still
        // counts its machines as new.
        Answering server({{"/api/invite", {503, "No mesh is set up yet."}}});
        auto* client = new ConnectorClient;
        AppModel model(client);
        auto* state = new RemoteMachineState(*client, copier());
        RemoteMachineView view(state, &model);
        QTRY_COMPARE_WITH_TIMEOUT(state->error(), QStringLiteral("No mesh is set up yet."), 10000);
        MeshView v;
        v.machines = {MachineState{1, Machine{"me", "workstation"}, {}, {}}};
        model.applyView(v);
        QCOMPARE(state->connected(), QStringLiteral("workstation"));
    }

    void expiredInvitationIsRequestedAgain()
    {
        FakeClock clock;
        Clock::setShared(&clock);
        // The invitation expires 30 minutes after the fake clock's wall time.
        const qint64 expires = clock.wallMs() + 30 * 60 * 1000;
        const std::string invite = "{\"invite\":\"cleat1_x\",\"fingerprint\":\"AB-CD\",\"command\":\"c\",\"prompt\":\"p\",\"steps\":[],\"expires\":"
                                   + std::to_string(expires) + "}";
        Answering server({{"/api/invite", {200, invite}}, {"/api/ssh-hosts", {200, "[]"}}});
        ConnectorClient client;
        auto* state = new RemoteMachineState(client, copier());
        RemoteMachineView view(state, nullptr);
        state->start(std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(state->invite(), 10000);
        // Taking advance() in seconds, 29 minutes leaves the invitation valid, so there is no
        // second request yet. Another 61 s passes the expiry and a new one is fetched.
        clock.advance(29 * 60);
        QCOMPARE(server.count("/api/invite"), 1);
        clock.advance(61);
        QTRY_COMPARE_WITH_TIMEOUT(server.count("/api/invite"), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(state->invite(), 10000);
        Clock::setShared(nullptr);
    }

    void hostRefusedBeforeAsking()
    {
        Answering server({{"/api/invite", {200, "{\"invite\":\"cleat1_x\",\"fingerprint\":\"F\",\"command\":\"c\",\"prompt\":\"p\",\"steps\":[],\"expires\":9999999999999}"}},
                          {"/api/ssh-hosts", {200, "[\"build-box\"]"}}});
        ConnectorClient client;
        auto* state = new RemoteMachineState(client, copier());
        RemoteMachineView view(state, nullptr);
        state->start(std::nullopt);
        // The ssh host list comes from /api/ssh-hosts alongside the invitation.
        QTRY_VERIFY_WITH_TIMEOUT(state->invite() && state->hosts() == QStringList{"build-box"}, 10000);
        state->setMethod(RemoteMachineState::Method::Ssh);
        QTRY_VERIFY(named<QAbstractButton>(&view, "Install"));
        auto* install = named<QAbstractButton>(&view, "Install");
        QVERIFY(!install->isEnabled()); // until a host is chosen
        auto* hosts = named<QComboBox>(&view, "Host");
        // Any typed text enables Install; the host check happens on click, before any request is
        // sent.
        hosts->setEditText("-oProxyCommand=touch /tmp/x");
        QVERIFY(install->isEnabled());
        QTest::mouseClick(install, Qt::LeftButton);
        QTRY_VERIFY(named(&view, "Host error"));
        // The refused host never reached the connector, and no job was started.
        QCOMPARE(server.count("/api/ssh-install"), 0);
        QVERIFY(!state->sshBusy());
    }

    // The pair window has to open on the machine tab even after the phone tab was chosen and the
    // window closed.
    void windowOpensOnTheMachineTabEveryTime()
    {
        Answering server({{"/api/invite", {503, "x"}}, {"/api/pair", {503, "x"}}});
        FakeCommandRunner runner;
        Updater updater;
        AppModel model(new ConnectorClient);
        AppDelegate app(&model, &runner, &updater);
        app.openPair();
        auto* view = qobject_cast<TakeWithYouView*>(app.pairWindow().content());
        QVERIFY(view);
        QCOMPARE(view->tab(), TakeWithYouView::Tab::Machine);
        view->setTab(TakeWithYouView::Tab::Phone);
        app.pairWindow().close();
        app.openPair();
        view = qobject_cast<TakeWithYouView*>(app.pairWindow().content());
        QVERIFY(view);
        QCOMPARE(view->tab(), TakeWithYouView::Tab::Machine);
        // Escape closes it, and so does Ctrl+W.
        QWidget* window = app.pairWindow().window();
        // Key clicks only reach an active window, so each keystroke waits for activation first.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(!app.pairWindow().isVisible());
        app.openPair();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
        QVERIFY(!app.pairWindow().isVisible());
    }

    // Wrapped labels must be at least as tall as their text needs at their width, so no sentence
    // is cut off.
    void phoneTabSentencesAreWhole()
    {
        // The local-only block has the longest sentences of the tab.
        Answering server({{"/api/pair", {409, "Your relay only runs on this computer."}}, {"/api/invite", {503, "x"}}});
        AppModel model(new ConnectorClient);
        TakeWithYouView view(model, copier());
        view.setTab(TakeWithYouView::Tab::Phone);
        view.resize(560, 640);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(named(&view, "Share over Tailscale"), 10000);
        QTRY_VERIFY(named(&view, "Share over Tailscale")->isVisible());
        int wrapped = 0;
        for (QLabel* l : view.findChildren<QLabel*>()) {
            if (!l->isVisible() || !l->wordWrap() || l->text().isEmpty())
                continue;
            ++wrapped;
            QVERIFY2(l->height() >= l->heightForWidth(l->width()),
                     qPrintable(QString("%1: %2 high, needs %3 at %4 wide")
                                    .arg(l->text()).arg(l->height()).arg(l->heightForWidth(l->width())).arg(l->width())));
        }
        // At least two wrapped labels have to be checked, so the loop cannot pass by checking
        // nothing.
        QVERIFY(wrapped >= 2);
    }

    // Each switch to a tab fetches its data again, so the request counts climb by one for every
    // switch.
    void tabsStartAfresh()
    {
        Answering server({{"/api/pair", {200, "{\"url\":\"cleat://pair?code=1\"}"}}, {"/api/invite", {503, "x"}}});
        AppModel model(new ConnectorClient);
        TakeWithYouView view(model, copier());
        QCOMPARE(view.tab(), TakeWithYouView::Tab::Machine);
        QTRY_COMPARE_WITH_TIMEOUT(server.count("/api/invite"), 1, 10000);
        view.setTab(TakeWithYouView::Tab::Phone);
        QTRY_COMPARE_WITH_TIMEOUT(server.count("/api/pair"), 1, 10000);
        view.setTab(TakeWithYouView::Tab::Machine);
        QTRY_COMPARE_WITH_TIMEOUT(server.count("/api/invite"), 2, 10000);
        view.setTab(TakeWithYouView::Tab::Phone);
        QTRY_COMPARE_WITH_TIMEOUT(server.count("/api/pair"), 2, 10000);
    }
};

QTEST_MAIN(TestPairingViews)
#include "test_pairing_views.moc"
