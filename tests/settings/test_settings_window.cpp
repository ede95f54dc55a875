// The settings window with its model: every toggle and picker, settings.json
// saves (good and bad files), the login toggle, and the integrations and
// tools against the real cleat and a connector that misbehaves.
#include "E2eSupport.h"
#include "FakeConnector.h"

#include "base/Clock.h"
#include "base/Prefs.h"
#include "connector/ConnectorClient.h"
#include "model/AppModel.h"
#include "platform/LoginItem.h"
#include "settings/ConnectorSettings.h"
#include "settings/LicenseList.h"
#include "settings/OpenSourceSection.h"
#include "settings/SettingsModel.h"
#include "settings/SettingsView.h"
#include "settings/SettingsWidgets.h"
#include "settings/ToolsModel.h"
#include "settings/ToolsSection.h"
#include "setup/CommandRunner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWheelEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <memory>
#include <sys/stat.h>

using namespace halyard;
using namespace halyard::test;

namespace {

template <typename T>
T* byName(QWidget* root, const QString& name)
{
    for (T* w : root->findChildren<T*>())
        if (w->accessibleName() == name && w->isVisibleTo(root))
            return w;
    return nullptr;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QJsonObject jsonOf(const QString& path) { return QJsonDocument::fromJson(readAll(path)).object(); }

} // namespace

class TestSettingsWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void togglesWriteTheirDefaults_data();
    void togglesWriteTheirDefaults();
    void toolbarPickerAndHeight();
    void saveKeepsOtherKeysAndRestarts();
    void failedRestartShowsItsDescription();
    void badFilesAreLeftAlone_data();
    void badFilesAreLeftAlone();
    void failedWriteKeepsTheOldFile();
    void folderTrustPicker();
    void openAIWithoutKeyCannotSave();
    void loginToggleFailureIsShown();
    void integrationsWithTheRealCleat();
    void toolsWithTheRealCleat();
    void toolAnswersThatMisbehave();
    void openSourceList();
    void wideContentNeverWidensThePage();
    void wheelMovesASliderOnlyOnceFocused();

private:
    struct Window {
        std::unique_ptr<SettingsModel> model;
        std::unique_ptr<SettingsView> view;
    };
    Window open(ConnectorClient* client = nullptr);

    QTemporaryDir m_dir;
    QString m_home; // this test's connector home (no connector)
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<Prefs> m_prefs;
    FakeCommandRunner m_runner;
    FakeLoginItem m_login;
    AppModel m_app;
    int m_changes = 0, m_moves = 0, m_pairs = 0;

    // The real connector, shared by the tests that need it.
    QProcess m_cleat;
    QProcessEnvironment m_cleatEnv;
    QString m_cleatHome;
};

void TestSettingsWindow::initTestCase()
{
    qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
    // cleat's hooks land in a Claude folder of this test's own.
    qputenv("CLAUDE_CONFIG_DIR", m_dir.filePath("claude").toUtf8());
    QDir().mkpath(m_dir.filePath("claude"));

    writeFile(m_dir.filePath("tools.json"), R"({
      "machines": [{"id": "local", "name": "workstation"}],
      "tools": [
        {"id": "tarn", "name": "tmux", "installed": false, "update": false, "can_install": true,
         "install": "curl -fsSL https://tarn.example/install.sh | sh"},
        {"id": "rg", "name": "ripgrep", "installed": true, "version": "13.0", "latest": "14.1", "update": true,
         "note": "An old ripgrep misses .ignore files."},
        {"id": "fd", "name": "fd", "installed": false, "update": false}
      ]})");
    m_cleatEnv = QProcessEnvironment::systemEnvironment();
    QVERIFY(startConnector(m_cleat, m_cleatEnv, m_dir.filePath("connector"), {"--scenario", m_dir.filePath("tools.json")}));
    m_cleatHome = m_cleatEnv.value("CLEAT_HOME");
}

void TestSettingsWindow::cleanupTestCase()
{
    stop(m_cleat);
}

void TestSettingsWindow::init()
{
    static int n = 0;
    m_home = m_dir.filePath(QString("home%1").arg(++n));
    QDir().mkpath(m_home);
    qputenv("CLEAT_HOME", m_home.toUtf8());
    m_settings = std::make_unique<QSettings>(m_dir.filePath(QString("prefs%1.conf").arg(n)), QSettings::IniFormat);
    m_prefs = std::make_unique<Prefs>(m_settings.get());
    m_runner.commands.clear();
    m_runner.answers.clear();
    m_login = FakeLoginItem{};
    m_changes = m_moves = m_pairs = 0;
}

void TestSettingsWindow::cleanup()
{
    m_prefs.reset();
    m_settings.reset();
}

TestSettingsWindow::Window TestSettingsWindow::open(ConnectorClient* client)
{
    SettingsModel::Environment env;
    env.runner = &m_runner;
    env.client = client;
    env.loginItem = &m_login;
    env.prefs = m_prefs.get();
    SettingsModel::Callbacks callbacks;
    callbacks.onChange = [this] { ++m_changes; };
    callbacks.onBarMoved = [this] { ++m_moves; };
    callbacks.onPair = [this] { ++m_pairs; };
    Window w;
    w.model = std::make_unique<SettingsModel>(env, callbacks);
    w.view = std::make_unique<SettingsView>(*w.model, m_app, SettingsSections{});
    w.view->resize(500, 720);
    return w;
}

void TestSettingsWindow::togglesWriteTheirDefaults_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("callsOnChange");
    QTest::newRow("double tap") << "Double-tap Alt opens Halyard" << int(Prefs::DoubleOption) << true;
    QTest::newRow("Alt Space") << "Alt Space opens Halyard" << int(Prefs::OptionSpace) << true;
    QTest::newRow("listen") << "Start listening when opened with Alt Alt" << int(Prefs::ListenOnOpen) << false;
    QTest::newRow("notify") << "Notify when an agent asks or finishes" << int(Prefs::Notify) << false;
    QTest::newRow("mascot") << "Pop out from the bar when an agent finishes" << int(Prefs::Mascot) << false;
}

void TestSettingsWindow::togglesWriteTheirDefaults()
{
    QFETCH(QString, name);
    QFETCH(int, key);
    QFETCH(bool, callsOnChange);
    Window w = open();
    auto* box = byName<QCheckBox>(w.view.get(), name);
    QVERIFY2(box, qPrintable(name));
    QVERIFY(box->isChecked()); // every one of them is on by default
    box->click();
    QCOMPARE(m_settings->value(Prefs::keyName(Prefs::Key(key))).toString(), "false");
    QCOMPARE(m_changes, callsOnChange ? 1 : 0);
    box->click();
    QCOMPARE(m_settings->value(Prefs::keyName(Prefs::Key(key))).toString(), "true");
    QCOMPARE(m_changes, callsOnChange ? 2 : 0);
}

void TestSettingsWindow::toolbarPickerAndHeight()
{
    Window w = open();
    auto* edge = byName<QComboBox>(w.view.get(), "Bar");
    auto* height = byName<QWidget>(w.view.get(), "Height on screen");
    auto* slider = byName<QSlider>(w.view.get(), "Bar position");
    auto* automatic = byName<QAbstractButton>(w.view.get(), "Automatic");
    QVERIFY(edge && height && slider && automatic);
    QCOMPARE(slider->value(), 310); // 0.31 while the bar places itself
    QVERIFY(!automatic->isEnabled());

    const QList<std::pair<QString, bool>> edges{{"left", true}, {"off", false}, {"right", true}};
    for (const auto& [value, heightEnabled] : edges) {
        edge->setCurrentIndex(edge->findData(value));
        emit edge->activated(edge->currentIndex());
        QCOMPARE(m_prefs->toolbarEdge(), value);
        QCOMPARE(height->isEnabled(), heightEnabled);
    }
    QCOMPARE(m_changes, 3);

    slider->setValue(800);
    QCOMPARE(m_prefs->barPosition(), std::optional<double>(0.8));
    QCOMPARE(m_moves, 1);
    QVERIFY(automatic->isEnabled());
    automatic->click();
    QVERIFY(!m_prefs->barPosition());
    QVERIFY(w.model->autoPlaced());
    QCOMPARE(m_moves, 2);
    QVERIFY(!automatic->isEnabled());
}

void TestSettingsWindow::saveKeepsOtherKeysAndRestarts()
{
    const QString path = m_home + "/settings.json";
    writeFile(path, R"({"local_addr":"127.0.0.1:7777","allow_remote_addr":false,"future":{"x":[1,2]},"brain":"rules"})");
    Window w = open();
    auto* field = byName<QLineEdit>(w.view.get(), "Anthropic API key (sk-ant-…)");
    auto* save = byName<QAbstractButton>(w.view.get(), "Save");
    QVERIFY(field && save);
    QVERIFY(field->text().isEmpty());
    QTest::keyClicks(field, "sk-ant-secret-123");
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    save->click();

    const QJsonObject saved = jsonOf(path);
    QCOMPARE(saved, QJsonDocument::fromJson(R"({"local_addr":"127.0.0.1:7777","allow_remote_addr":false,
        "future":{"x":[1,2]},"brain":"rules","anthropic_api_key":"sk-ant-secret-123"})").object());
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    QCOMPARE(m_runner.commands, (QList<QStringList>{{"service", "restart"}}));
    QCOMPARE(byName<QLabel>(w.view.get(), "Settings status")->text(), "Saved. The connector restarted.");
    // Once saved the key is shown only as its beginning and a mask.
    QVERIFY(!field->text().contains("secret"));
    QCOMPARE(field->text(), maskedKey(settings_edit::Provider::Anthropic));
    QCOMPARE(field->echoMode(), QLineEdit::Normal);

    // Reopened: still masked; saving untouched keeps the key.
    Window again = open();
    auto* field2 = byName<QLineEdit>(again.view.get(), "Anthropic API key (sk-ant-…)");
    QCOMPARE(field2->text(), maskedKey(settings_edit::Provider::Anthropic));
    byName<QAbstractButton>(again.view.get(), "Save")->click();
    QCOMPARE(jsonOf(path).value("anthropic_api_key").toString(), "sk-ant-secret-123");
    // Emptying the field removes it.
    field2->clear();
    emit field2->textEdited({});
    byName<QAbstractButton>(again.view.get(), "Save")->click();
    QVERIFY(!jsonOf(path).contains("anthropic_api_key"));
    QCOMPARE(jsonOf(path).value("local_addr").toString(), "127.0.0.1:7777");
}

void TestSettingsWindow::failedRestartShowsItsDescription()
{
    m_runner.answers["service restart"] = {{false, "the connector service isn't installed"}};
    Window w = open();
    w.model->setClaudeTrust("ask");
    QCOMPARE(w.model->status(), std::optional<QString>("the connector service isn't installed"));
    QCOMPARE(jsonOf(m_home + "/settings.json"), QJsonDocument::fromJson(R"({"claude_trust":"ask"})").object());
}

void TestSettingsWindow::badFilesAreLeftAlone_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key"); // typed into the key field
    QTest::newRow("not JSON") << QByteArray("{\"local_addr\": \"127.0.0.1:1\",}") << "sk-ant-ok";
    QTest::newRow("array") << QByteArray("[1,2]") << "sk-ant-ok";
    QTest::newRow("10 MB") << QByteArray("{\"pad\":\"") + QByteArray(10 << 20, 'x') + "\"}" << "sk-ant-ok";
    QTest::newRow("key with a line break") << QByteArray(R"({"local_addr":"127.0.0.1:1"})") << "sk-ant-a\nX-Evil: 1";
    QTest::newRow("5 KB key") << QByteArray(R"({"local_addr":"127.0.0.1:1"})") << QString(5000, 'k');
}

void TestSettingsWindow::badFilesAreLeftAlone()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    const QString path = m_home + "/settings.json";
    writeFile(path, file);
    Window w = open();
    w.model->editKey(key);
    w.model->save();
    QCOMPARE(readAll(path), file);
    QVERIFY(m_runner.commands.isEmpty());
    QVERIFY(w.model->status());
    QVERIFY2(!w.model->status()->contains("X-Evil") && !w.model->status()->contains("kkkk"), "the key is never shown");
    // On a file we can't read the folder-trust picker is refused the same way.
    if (!file.startsWith("{\"local_addr\":\"127.0.0.1:1\"}")) {
        w.model->setClaudeTrust("ask");
        QCOMPARE(readAll(path), file);
    }
}

void TestSettingsWindow::failedWriteKeepsTheOldFile()
{
    const QString path = m_home + "/settings.json";
    writeFile(path, R"({"local_addr":"127.0.0.1:1"})");
    // A folder where the temporary file goes makes the write fail before
    // the rename, for root as for anyone.
    QVERIFY(QDir().mkpath(m_home + QString("/.settings.json.%1.tmp/x").arg(QCoreApplication::applicationPid())));
    Window w = open();

    // The folder-trust picker goes back to what the file still says.
    auto* trust = byName<QComboBox>(w.view.get(), "When Claude Code asks to trust a folder");
    trust->setCurrentIndex(trust->findText("Ask in the Inbox"));
    emit trust->activated(trust->currentIndex());
    QVERIFY(w.model->status() && w.model->status()->startsWith("Couldn't save the connector settings"));
    QCOMPARE(w.model->claudeTrust(), QString());
    QCOMPARE(trust->currentText(), "Trust it");

    // The typed key stays in the field, and is not taken as stored.
    auto* field = byName<QLineEdit>(w.view.get(), "Anthropic API key (sk-ant-…)");
    QTest::keyClicks(field, "sk-ant-typed-1");
    byName<QAbstractButton>(w.view.get(), "Save")->click();
    QVERIFY(w.model->status() && w.model->status()->startsWith("Couldn't save the connector settings"));
    QCOMPARE(field->text(), "sk-ant-typed-1");
    QVERIFY(!w.model->keyStored());
    QVERIFY(w.model->keyEdited());

    QCOMPARE(readAll(path), QByteArray(R"({"local_addr":"127.0.0.1:1"})"));
    QVERIFY(m_runner.commands.isEmpty());
}

void TestSettingsWindow::folderTrustPicker()
{
    const QString path = m_home + "/settings.json";
    writeFile(path, R"({"claude_trust":"ask","other":"kept"})");
    Window w = open();
    auto* trust = byName<QComboBox>(w.view.get(), "When Claude Code asks to trust a folder");
    QVERIFY(trust);
    QCOMPARE(trust->currentText(), "Ask in the Inbox");
    trust->setCurrentIndex(trust->findText("Trust it"));
    emit trust->activated(trust->currentIndex());
    QCOMPARE(jsonOf(path), QJsonDocument::fromJson(R"({"other":"kept"})").object());
    trust->setCurrentIndex(trust->findText("Ask in the Inbox"));
    emit trust->activated(trust->currentIndex());
    QCOMPARE(jsonOf(path), QJsonDocument::fromJson(R"({"claude_trust":"ask","other":"kept"})").object());
    QCOMPARE(m_runner.commands.size(), 2);
}

void TestSettingsWindow::openAIWithoutKeyCannotSave()
{
    Window w = open();
    auto* provider = byName<QComboBox>(w.view.get(), "Provider");
    auto* save = byName<QAbstractButton>(w.view.get(), "Save");
    QVERIFY(save->isEnabled());
    provider->setCurrentIndex(provider->findData("openai"));
    emit provider->activated(provider->currentIndex());
    QVERIFY(!save->isEnabled());
    auto* field = byName<QLineEdit>(w.view.get(), "OpenAI API key (sk-…)");
    QVERIFY(field);
    QTest::keyClicks(field, "  ");
    QVERIFY(!save->isEnabled());
    QTest::keyClicks(field, "sk-proj-1");
    QVERIFY(save->isEnabled());
    save->click();
    QCOMPARE(jsonOf(m_home + "/settings.json"),
             QJsonDocument::fromJson(R"({"brain":"openai","openai_api_key":"sk-proj-1"})").object());
}

void TestSettingsWindow::loginToggleFailureIsShown()
{
    Window w = open();
    auto* login = byName<QCheckBox>(w.view.get(), "Open at login");
    QVERIFY(login && !login->isChecked());
    login->click();
    QVERIFY(m_login.on);
    m_login.failure = "Couldn't write the start-up entry.";
    login->click();
    QVERIFY(!login->isChecked()); // as the user set it
    QCOMPARE(byName<QLabel>(w.view.get(), "Settings status")->text(), "Couldn't write the start-up entry.");
}

void TestSettingsWindow::integrationsWithTheRealCleat()
{
    qputenv("CLEAT_HOME", m_cleatHome.toUtf8());
    ConnectorClient client;
    CleatCommandRunner runner(HALYARD_CLEAT_BIN);
    SettingsModel::Environment env;
    env.runner = &runner;
    env.client = &client;
    env.prefs = m_prefs.get();
    SettingsModel model(env, {});
    SettingsView view(model, m_app, SettingsSections{});
    model.loadIntegrations();
    QTRY_VERIFY_WITH_TIMEOUT(byName<QWidget>(&view, "Codex integration"), 10000);
    QVERIFY(byName<QWidget>(&view, "OpenCode integration"));
    QVERIFY(byName<QWidget>(&view, "Grok integration"));
    QVERIFY(!model.hooks());

    byName<QAbstractButton>(&view, "Codex integration: Install")->click();
    QVERIFY2(model.toolBusy() == std::optional<QString>("codex"), qPrintable(model.status().value_or("")));
    QVERIFY(!byName<QAbstractButton>(&view, "Grok integration: Install")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!model.toolBusy(), 20000);
    QCOMPARE(model.status(),
             std::optional<QString>("Installed. Codex asks you to trust Halyard's hook the next time it starts; choose Trust."));
    QTRY_VERIFY_WITH_TIMEOUT(byName<QAbstractButton>(&view, "Codex integration: Remove"), 10000);

    byName<QAbstractButton>(&view, "Claude Code integration: Install")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!model.hooksBusy(), 20000);
    QCOMPARE(model.status(), std::optional<QString>("Installed. Claude sessions report their state from their next action."));
    QVERIFY(model.hooks());
    QVERIFY(readAll(m_dir.filePath("claude/settings.json")).contains("hook"));
    byName<QAbstractButton>(&view, "Claude Code integration: Remove")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!model.hooksBusy(), 20000);
    QCOMPARE(model.status(), std::optional<QString>("Removed."));
    QVERIFY(!model.hooks());
}

void TestSettingsWindow::toolsWithTheRealCleat()
{
    qputenv("CLEAT_HOME", m_cleatHome.toUtf8());
    ConnectorClient client;
    int copies = 0;
    QString copied;
    ToolsModel model(&client, [&](const QString& text) { ++copies; copied = text; });
    ToolsSection section(model);
    section.show();
    QTRY_VERIFY_WITH_TIMEOUT(model.tools().size() == 3, 10000);
    QVERIFY(byName<QLabel>(&section, "An old ripgrep misses .ignore files."));
    QVERIFY(byName<QLabel>(&section, "not found")); // fd: nothing to offer

    byName<QAbstractButton>(&section, "tmux: Install")->click();
    QCOMPARE(model.busy(), std::optional<QString>("tarn"));
    // (rows are rebuilt at once; the new ones are shown by the next event loop turn)
    const auto labels = section.findChildren<QLabel*>();
    QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "Installing…"; }));
    QTRY_COMPARE_WITH_TIMEOUT(model.result("tarn"), QString("Installed."), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!model.loading() && model.tools().at(0).installed, 10000);

    byName<QAbstractButton>(&section, "ripgrep: Update to 14.1")->click();
    QTRY_VERIFY_WITH_TIMEOUT(model.hasResult("rg"), 10000);
    QCOMPARE(model.result("rg"), "Checking for updates…\nDownloading ripgrep 14.1…\nUpdated ripgrep from 13.0 to 14.1.");
    // The message took the note's place.
    QTRY_VERIFY_WITH_TIMEOUT(!model.loading(), 10000);
    QVERIFY(!byName<QLabel>(&section, "An old ripgrep misses .ignore files."));
    QCOMPARE(copies, 0);
}

void TestSettingsWindow::toolAnswersThatMisbehave()
{
    FakeConnector connector; // sets CLEAT_HOME to its own home
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    connector.server.Post("/api/tools/update", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.body.find("\"slow\"") != std::string::npos) {
            std::unique_lock lock(mutex);
            released.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
            return;
        }
        // A megabyte of output in one answer.
        std::string out;
        for (int i = 0; out.size() < (1u << 20); ++i)
            out += "progress line " + std::to_string(i) + "\\n";
        res.set_content("{\"ok\":false,\"error\":\"exit status 2\",\"output\":\"" + out + "\"}", "application/json");
    });
    connector.server.Get("/api/tools", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"tools":[{"id":"big","name":"Big","installed":true,"update":true},
                                     {"id":"slow","name":"Slow","installed":true,"update":true}]})",
                        "application/json");
    });

    ConnectorClient client;
    ToolsModel model(&client);
    model.load();
    QTRY_COMPARE_WITH_TIMEOUT(model.tools().size(), 2, 10000);

    model.run("big", false);
    QTRY_VERIFY_WITH_TIMEOUT(model.hasResult("big"), 10000);
    QVERIFY(model.result("big").startsWith("Failed: exit status 2\nprogress line "));
    QCOMPARE(model.result("big").count('\n'), 3);

    {
        FakeClock clock;
        ScopedClock scoped(&clock);
        ConnectorClient slowClient;
        ToolsModel slow(&slowClient);
        slow.run("slow", false);
        QCOMPARE(slow.busy(), std::optional<QString>("slow"));
        QTest::qWait(100); // the request reaches the server
        clock.advance(ToolsModel::kActionLimitSeconds + 1);
        QTRY_VERIFY_WITH_TIMEOUT(slow.hasResult("slow"), 10000);
        QCOMPARE(slow.result("slow"), "Failed: no answer within 30 s; it may still be running, check again later.");
        QVERIFY(!slow.busy());
    }
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
}

void TestSettingsWindow::openSourceList()
{
    const auto labels = [](QWidget* root) {
        QStringList out;
        for (QLabel* l : root->findChildren<QLabel*>())
            if (l->isVisibleTo(root))
                out << l->text();
        return out;
    };
    OpenSourceSection empty({});
    QVERIFY(!labels(&empty).contains(OpenSourceSection::missingText())); // collapsed at first
    empty.expand();
    QVERIFY(labels(&empty).contains("The license list is missing from this build."));

    const auto list = decodeLicenseList(R"({"groups":[{"title":"Libraries","items":[
        {"name":"Qt","version":"","license":"LGPL-3.0","url":"https://qt.io","text":"GNU LESSER GENERAL PUBLIC LICENSE"}]}]})");
    QVERIFY(list);
    OpenSourceSection section(list->groups);
    section.expand();
    QCOMPARE(labels(&section), (QStringList{"Open-source libraries", "Libraries", "Qt", "LGPL-3.0"})); // no version text
    QVERIFY(!labels(&section).contains("GNU LESSER GENERAL PUBLIC LICENSE")); // laid out only when opened
    section.expand("Qt");
    QVERIFY(labels(&section).contains("GNU LESSER GENERAL PUBLIC LICENSE"));
}

void TestSettingsWindow::wideContentNeverWidensThePage()
{
    const QString rule(300, u'=');
    QCOMPARE(breakableText(rule, 40).remove(QChar(0x200B)), rule);
    QCOMPARE(breakableText(rule, 40).count(QChar(0x200B)), 7);
    QCOMPARE(breakableText("short words stay whole", 5), QString("short words stay whole"));

    // A licence text whose lines cannot wrap, opened in the page.
    const auto list = decodeLicenseList(QString(R"({"groups":[{"title":"Libraries","items":[
        {"name":"Qt","version":"","license":"LGPL-3.0","url":"https://qt.io","text":"%1"}]}]})").arg(rule).toUtf8());
    QVERIFY(list);
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* section = new OpenSourceSection(list->groups, page);
    column->addWidget(section);
    auto* unbreakable = new QLabel(QString(200, u'x'), page);
    column->addWidget(unbreakable);
    scroll.setWidget(page);
    keepToViewportWidth(&scroll);
    scroll.resize(400, 500);
    scroll.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scroll));
    section->expand("Qt");
    QTRY_VERIFY(page->width() <= scroll.viewport()->width());
    QVERIFY(unbreakable->sizeHint().width() > scroll.viewport()->width());
}

void TestSettingsWindow::wheelMovesASliderOnlyOnceFocused()
{
    Window w = open();
    w.view->resize(500, 400);
    w.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.view.get()));
    auto* slider = byName<QSlider>(w.view.get(), "Bar position");
    QScrollBar* page = w.view->scrollArea()->verticalScrollBar();
    QVERIFY(slider && page->maximum() > 0);
    slider->clearFocus(); // the window may have handed it the focus on showing
    QVERIFY(!slider->hasFocus());
    const int before = slider->value();
    const auto wheel = [&] {
        const QPointF at = QPointF(slider->rect().center());
        QWheelEvent e(at, slider->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider, &e);
    };
    // (A wheel event sent by hand goes to no parent; a real one scrolls the page.)
    wheel();
    QCOMPARE(slider->value(), before);

    w.view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.view.get()));
    slider->setFocus();
    QVERIFY(slider->hasFocus());
    wheel();
    QVERIFY(slider->value() != before);
}

QTEST_MAIN(TestSettingsWindow)
#include "test_settings_window.moc"
