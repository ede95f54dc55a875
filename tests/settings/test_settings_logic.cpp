// The settings window's pure parts: settings.json reading and edits, API-key
// checks, texts, the integration, tool and licence decoders, the login entry.
#include "platform/LoginItem.h"
#include "settings/ConnectorSettings.h"
#include "settings/LicenseList.h"
#include "settings/SettingsText.h"
#include "settings/ToolRows.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace halyard;
using settings_edit::Provider;

class TestSettingsLogic : public QObject {
    Q_OBJECT
private slots:
    void readsSettingsFile_data();
    void readsSettingsFile();
    void unreadableFileIsUnusable();
    void saveEdits_data();
    void saveEdits();
    void apiKeyChecks_data();
    void apiKeyChecks();
    void integrationsDecode();
    void integrationTexts_data();
    void integrationTexts();
    void snapshotLines();
    void toolsDecode_data();
    void toolsDecode();
    void toolActions_data();
    void toolActions();
    void toolMessages_data();
    void toolMessages();
    void licenseListDecode_data();
    void licenseListDecode();
    void builtLicenseListCoversWhatWeLink();
    void autostartEntryAppearsAndGoes();
    void autostartExecQuoting_data();
    void autostartExecQuoting();
};

namespace {

QString write(const QTemporaryDir& dir, const QByteArray& data)
{
    const QString path = dir.filePath("settings.json");
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(data);
    return path;
}

QJsonObject obj(const char* json) { return QJsonDocument::fromJson(json).object(); }

} // namespace

void TestSettingsLogic::readsSettingsFile_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("trust"); // claude_trust as read

    using S = SettingsFile::State;
    QTest::newRow("object") << QByteArray(R"({"claude_trust":"ask","local_addr":"127.0.0.1:1"})") << int(S::Usable) << "ask";
    QTest::newRow("non-string value is absent") << QByteArray(R"({"claude_trust":5})") << int(S::Usable) << "";
    QTest::newRow("not JSON") << QByteArray("{local_addr: nope") << int(S::Unusable) << "";
    QTest::newRow("array") << QByteArray(R"(["claude_trust","ask"])") << int(S::Unusable) << "";
    QTest::newRow("10 MB") << QByteArray("{\"pad\":\"") + QByteArray(10 << 20, 'x') + "\"}" << int(S::Unusable) << "";
}

void TestSettingsLogic::readsSettingsFile()
{
    QFETCH(QByteArray, data);
    QFETCH(int, state);
    QFETCH(QString, trust);
    QTemporaryDir dir;
    const SettingsFile file = readSettingsFile(write(dir, data));
    QCOMPARE(int(file.state), state);
    QCOMPARE(file.string("claude_trust"), trust);
    QCOMPARE(file.problem.isEmpty(), state == int(SettingsFile::State::Usable));
    QCOMPARE(int(readSettingsFile(dir.filePath("absent.json")).state), int(SettingsFile::State::Missing));
}

void TestSettingsLogic::unreadableFileIsUnusable()
{
    QTemporaryDir dir;
    // A folder where the file should be can't be read by anyone, root included.
    QVERIFY(QDir(dir.path()).mkdir("settings.json"));
    SettingsFile file = readSettingsFile(dir.filePath("settings.json"));
    QCOMPARE(int(file.state), int(SettingsFile::State::Unusable));
    QVERIFY(file.problem.contains("settings.json"));

    const QString path = dir.filePath("locked.json");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{}");
    f.close();
    QFile::setPermissions(path, QFileDevice::Permissions());
    if (::geteuid() == 0)
        QSKIP("root reads a mode-000 file");
    QCOMPARE(int(readSettingsFile(path).state), int(SettingsFile::State::Unusable));
}

void TestSettingsLogic::saveEdits_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QVariant>("anthropic"); // null: untouched
    QTest::addColumn<QVariant>("openai");
    QTest::addColumn<bool>("openaiProvider");
    QTest::addColumn<QByteArray>("after");

    const QVariant none;
    QTest::newRow("anthropic, empty key: key and openai brain go")
        << QByteArray(R"({"anthropic_api_key":"sk-ant-1","brain":"openai","x":1})") << QVariant(" \n") << none << false
        << QByteArray(R"({"x":1})");
    QTest::newRow("another engine survives")
        << QByteArray(R"({"brain":"local-llm"})") << QVariant("sk-ant-2") << none << false
        << QByteArray(R"({"anthropic_api_key":"sk-ant-2","brain":"local-llm"})");
    QTest::newRow("openai stores brain, trims key")
        << QByteArray(R"({"keep":{"a":[1,2]}})") << none << QVariant("  sk-o\n") << true
        << QByteArray(R"({"brain":"openai","keep":{"a":[1,2]},"openai_api_key":"sk-o"})");
    QTest::newRow("untouched keys stay")
        << QByteArray(R"({"anthropic_api_key":"sk-ant-3","openai_api_key":"sk-o"})") << none << none << false
        << QByteArray(R"({"anthropic_api_key":"sk-ant-3","openai_api_key":"sk-o"})");
}

void TestSettingsLogic::saveEdits()
{
    QFETCH(QByteArray, before);
    QFETCH(QVariant, anthropic);
    QFETCH(QVariant, openai);
    QFETCH(bool, openaiProvider);
    QFETCH(QByteArray, after);
    QJsonObject o = QJsonDocument::fromJson(before).object();
    const auto opt = [](const QVariant& v) { return v.isNull() ? std::nullopt : std::optional<QString>(v.toString()); };
    settings_edit::applyKeys(o, opt(anthropic), opt(openai), openaiProvider ? Provider::OpenAI : Provider::Anthropic);
    QCOMPARE(o, QJsonDocument::fromJson(after).object());

    QJsonObject trust = obj(R"({"claude_trust":"ask","y":2})");
    settings_edit::setOrRemove(trust, "claude_trust", "");
    QCOMPARE(trust, obj(R"({"y":2})"));
    settings_edit::setOrRemove(trust, "claude_trust", "ask");
    QCOMPARE(trust, obj(R"({"claude_trust":"ask","y":2})"));
}

void TestSettingsLogic::apiKeyChecks_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("ok");
    QTest::newRow("plain") << "sk-ant-api03-AbC_12" << true;
    QTest::newRow("pasted with a line break at the end") << "sk-ant-abc\n" << true;
    QTest::newRow("empty removes") << "" << true;
    QTest::newRow("line break inside") << "sk-ant-abc\nX-Other: 1" << false;
    QTest::newRow("space inside") << "sk ant" << false;
    QTest::newRow("5 KB") << QString(5000, 'a') << false;
    QTest::newRow("the mask itself") << maskedKey(Provider::Anthropic) << false;
}

void TestSettingsLogic::apiKeyChecks()
{
    QFETCH(QString, key);
    QFETCH(bool, ok);
    const auto problem = settings_edit::checkApiKey(key);
    QCOMPARE(!problem.has_value(), ok);
    if (problem)
        QVERIFY2(!problem->contains(key.trimmed()) || key.trimmed().isEmpty(), "the key must not be echoed");
}

void TestSettingsLogic::integrationsDecode()
{
    const auto a = decodeIntegrations(R"({"claude_hooks":true,"integrations":[
        {"kind":"claude","name":"Claude Code","available":true},
        {"kind":"codex","name":"Codex","available":true,"installed":true},
        {"kind":"grok","available":true},
        {"kind":"opencode","name":"OpenCode","available":"yes"}]})");
    QVERIFY(a);
    QCOMPARE(a->claudeHooks, std::optional<bool>(true));
    QCOMPARE(a->integrations, (QList<AgentIntegration>{{"codex", "Codex", true, true}, {"opencode", "OpenCode", false, false}}));

    const auto b = decodeIntegrations(R"({"claude_hooks":"on","integrations":{}})");
    QVERIFY(b);
    QVERIFY(!b->claudeHooks);
    QVERIFY(b->integrations.isEmpty());
    QVERIFY(!decodeIntegrations("[]"));
    QVERIFY(!decodeIntegrations("not json"));
}

void TestSettingsLogic::integrationTexts_data()
{
    QTest::addColumn<QStringList>("kinds"); // available integrations
    QTest::addColumn<bool>("codex");
    QTest::addColumn<bool>("opencodeGrok");
    QTest::newRow("none") << QStringList{} << false << false;
    QTest::newRow("codex") << QStringList{"codex"} << true << false;
    QTest::newRow("grok") << QStringList{"grok"} << false << true;
    QTest::newRow("all") << QStringList{"codex", "opencode", "grok"} << true << true;
}

void TestSettingsLogic::integrationTexts()
{
    QFETCH(QStringList, kinds);
    QFETCH(bool, codex);
    QFETCH(bool, opencodeGrok);
    QList<AgentIntegration> list{{"codex", "Codex", false, false}, {"opencode", "OpenCode", false, false}};
    for (const QString& k : kinds)
        list << AgentIntegration{k, k, true, false};
    const QString footer = settings_text::integrationsFooter(list);
    QVERIFY(footer.startsWith("Adds a hook to ~/.claude/settings.json (a backup is kept next to it)."));
    QCOMPARE(footer.contains("Codex gets one in ~/.codex/hooks.json"), codex);
    QCOMPARE(footer.contains("OpenCode and Grok get a small file of Halyard's own."), opencodeGrok);

    QCOMPARE(settings_text::integrationDone("codex", "Codex", true),
             "Installed. Codex asks you to trust Halyard's hook the next time it starts; choose Trust.");
    QCOMPARE(settings_text::integrationDone("opencode", "OpenCode", true),
             "Installed. OpenCode sessions started from now on report their state.");
    QCOMPARE(settings_text::integrationDone("grok", "Grok", true), "Installed. Grok sessions report their state from their next action.");
    QCOMPARE(settings_text::integrationDone("claude", "Claude Code", true),
             "Installed. Claude sessions report their state from their next action.");
    QCOMPARE(settings_text::integrationDone("grok", "Grok", false), "Removed.");
    QCOMPARE(settings_text::integrationButton(true, true), "…");
    QCOMPARE(settings_text::integrationButton(false, true), "Remove");
    QCOMPARE(settings_text::integrationButton(false, false), "Install");
    QCOMPARE(settings_text::integrationCaption("Grok", false), "See exactly when Grok sessions in other terminals need you.");
}

void TestSettingsLogic::snapshotLines()
{
    QCOMPARE(settings_text::relayLine(std::nullopt), "Relay unreachable");
    QCOMPARE(settings_text::machinesLine(std::nullopt), "0 machines online");
    MeshView v;
    v.relayError = "relay.example: refused";
    QCOMPARE(settings_text::relayLine(v), "relay.example: refused");
    v.connected = true;
    v.machines.resize(2);
    QCOMPARE(settings_text::relayLine(v), "Connected to your relay");
    QCOMPARE(settings_text::machinesLine(v), "2 machines online");
    v.machines.resize(1);
    QCOMPARE(settings_text::machinesLine(v), "1 machine online");

    QVERIFY(settings_text::brainLine(std::nullopt, Provider::OpenAI).startsWith("Now using: —. Without an API key"));
    QVERIFY(!settings_text::brainLine(std::nullopt, Provider::OpenAI).contains("Claude subscription"));
    v.brain = "claude-haiku";
    QVERIFY(settings_text::brainLine(v, Provider::Anthropic).startsWith("Now using: claude-haiku."));
    QVERIFY(settings_text::brainLine(v, Provider::Anthropic).endsWith("to use your Claude subscription."));
    QCOMPARE(settings_text::keyFieldTitle(Provider::OpenAI), "OpenAI API key (sk-…)");
    QCOMPARE(settings_text::providerFooter(Provider::OpenAI),
             "Powers Talk, recaps and next steps on this computer. Calls go straight to OpenAI with your key.");
}

void TestSettingsLogic::toolsDecode_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("rows"); // -1: undecodable
    QTest::newRow("full") << QByteArray(R"({"tools":[{"id":"tmux","name":"tmux","installed":true,"version":"3.3a","update":false},
        {"id":"x","name":"X","installed":false,"update":false,"install":"apt install x","can_install":true,"installing":true,"note":"n"}]})")
                          << 2;
    QTest::newRow("empty") << QByteArray(R"({"tools":[]})") << 0;
    QTest::newRow("no tools key") << QByteArray(R"({})") << -1;
    QTest::newRow("missing update") << QByteArray(R"({"tools":[{"id":"a","name":"A","installed":true}]})") << -1;
    QTest::newRow("version not a string") << QByteArray(R"({"tools":[{"id":"a","name":"A","installed":true,"update":false,"version":3}]})") << -1;
    QTest::newRow("can_install not a bool") << QByteArray(R"({"tools":[{"id":"a","name":"A","installed":true,"update":false,"can_install":1}]})") << -1;
    QTest::newRow("not JSON") << QByteArray("<html>") << -1;
}

void TestSettingsLogic::toolsDecode()
{
    QFETCH(QByteArray, body);
    QFETCH(int, rows);
    const auto list = decodeTools(body);
    QCOMPARE(list ? int(list->size()) : -1, rows);
    if (rows == 2) {
        QCOMPARE(list->at(1).install, std::optional<QString>("apt install x"));
        QVERIFY(list->at(1).canInstall && list->at(1).installing);
        QCOMPARE(list->at(0).version, std::optional<QString>("3.3a"));
    }
}

void TestSettingsLogic::toolActions_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("update");
    QTest::addColumn<bool>("canInstall");
    QTest::addColumn<bool>("hasCommand");
    QTest::addColumn<bool>("installing");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("version");
    using A = tools_text::Action;
    QTest::newRow("busy") << true << true << false << false << false << true << int(A::Progress) << "1.0";
    QTest::newRow("connector installing") << false << false << true << false << true << false << int(A::Progress) << "not found";
    QTest::newRow("update") << true << true << false << false << false << false << int(A::Update) << "1.0";
    QTest::newRow("can install") << false << false << true << true << false << false << int(A::Install) << "not found";
    QTest::newRow("copy command") << false << false << false << true << false << false << int(A::CopyCommand) << "not found";
    QTest::newRow("nothing to offer") << false << false << false << false << false << false << int(A::None) << "not found";
    QTest::newRow("up to date") << true << false << false << false << false << false << int(A::None) << "1.0";
}

void TestSettingsLogic::toolActions()
{
    QFETCH(bool, installed);
    QFETCH(bool, update);
    QFETCH(bool, canInstall);
    QFETCH(bool, hasCommand);
    QFETCH(bool, installing);
    QFETCH(bool, busy);
    QFETCH(int, action);
    QFETCH(QString, version);
    ToolRow row{"t", "T", installed, QString("1.0")};
    row.update = update;
    row.canInstall = canInstall;
    row.installing = installing;
    if (hasCommand)
        row.install = "apt install t";
    QCOMPARE(int(tools_text::action(row, busy ? std::optional<QString>("t") : std::nullopt)), action);
    QCOMPARE(tools_text::versionText(row), version);
    QCOMPARE(tools_text::progressText(row), installed ? "Updating…" : "Installing…");
    row.version.reset();
    QCOMPARE(tools_text::versionText(row), installed ? "?" : "not found");
    QCOMPARE(tools_text::updateButton(row), "Update to latest");
}

void TestSettingsLogic::toolMessages_data()
{
    QTest::addColumn<QVariant>("body"); // null: no answer
    QTest::addColumn<bool>("install");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<QString>("message");
    QTest::newRow("update tail of 3") << QVariant(R"({"ok":true,"output":"a\n\nb\nc\r\nd\n"})") << false << false << "b\nc\nd";
    QTest::newRow("update without output") << QVariant(R"({"ok":true})") << false << false << "";
    QTest::newRow("install ok") << QVariant(R"({"ok":true,"output":"x\ny"})") << true << false << "Installed.";
    QTest::newRow("install fails with many lines")
        << QVariant(R"({"ok":false,"error":"disk full","output":"1\n2\n3\n4\n"})") << true << false << "Failed: disk full\n3\n4";
    QTest::newRow("no ok is a failure") << QVariant(R"({"output":"done"})") << false << false << "Failed: no answer\ndone";
    QTest::newRow("not an object") << QVariant("[1]") << false << false << "Failed: no answer";
    QTest::newRow("no answer") << QVariant() << false << false << "Failed: no answer";
    QTest::newRow("timed out")
        << QVariant() << false << true << "Failed: no answer within 30 s; it may still be running, check again later.";
}

void TestSettingsLogic::toolMessages()
{
    QFETCH(QVariant, body);
    QFETCH(bool, install);
    QFETCH(bool, timedOut);
    QFETCH(QString, message);
    const std::optional<QByteArray> b = body.isNull() ? std::nullopt : std::optional<QByteArray>(body.toByteArray());
    QCOMPARE(tools_text::resultMessage(b, install, timedOut, 30), message);
}

void TestSettingsLogic::licenseListDecode_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    const QByteArray item = R"({"name":"Qt","version":"","license":"LGPL-3.0","url":"https://qt.io","text":"T"})";
    QTest::newRow("empty version is fine") << QByteArray(R"({"groups":[{"title":"Libraries","items":[)" + item + "]}]}") << true;
    QTest::newRow("item lacks text")
        << QByteArray(R"({"groups":[{"title":"L","items":[{"name":"Qt","version":"1","license":"L","url":"u"}]}]})") << false;
    QTest::newRow("version is a number")
        << QByteArray(R"({"groups":[{"title":"L","items":[{"name":"Qt","version":6,"license":"L","url":"u","text":"t"}]}]})") << false;
    QTest::newRow("group lacks title") << QByteArray(R"({"groups":[{"items":[]}]})") << false;
    QTest::newRow("no groups") << QByteArray(R"({})") << false;
}

void TestSettingsLogic::licenseListDecode()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    const auto list = decodeLicenseList(json);
    QCOMPARE(list.has_value(), ok);
    if (ok)
        QCOMPARE(list->groups.first().items.first().version, QString());
    QTemporaryDir dir;
    QFile f(dir.filePath("Licenses.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(json);
    f.close();
    QCOMPARE(readLicenseGroups(f.fileName()).isEmpty(), !ok);
    QVERIFY(readLicenseGroups(dir.filePath("absent.json")).isEmpty());
}

void TestSettingsLogic::builtLicenseListCoversWhatWeLink()
{
    const auto groups = readLicenseGroups(HALYARD_LICENSES_JSON);
    QVERIFY2(!groups.isEmpty(), "the build writes Licenses.json beside halyard");
    QStringList names;
    for (const auto& g : groups)
        for (const auto& i : g.items) {
            names << i.name;
            QVERIFY2(i.text.size() > 200, qPrintable(i.name + " has no licence text"));
        }
    for (const char* expected : {"Qt", "simdjson", "cpp-httplib", "OpenSSL", "sherpa-onnx", "Silero VAD (through vad-web)",
                                 "Bootstrap Icons"})
        QVERIFY2(names.contains(expected), expected);
}

void TestSettingsLogic::autostartEntryAppearsAndGoes()
{
    QTemporaryDir dir;
    AutostartLoginItem item(dir.filePath("autostart"), "/opt/halyard/bin/halyard");
    QVERIFY(!item.enabled());
    QCOMPARE(item.setEnabled(true), std::nullopt);
    QVERIFY(item.enabled());
    QFile f(item.entryPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nExec=\"/opt/halyard/bin/halyard\"\n"));
    QCOMPARE(QDir(dir.filePath("autostart")).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary left
    QCOMPARE(item.setEnabled(true), std::nullopt); // again: rewritten, still one
    QCOMPARE(item.setEnabled(false), std::nullopt);
    QVERIFY(!item.enabled());
    QCOMPARE(item.setEnabled(false), std::nullopt);

    // A file where the folder should be: a sentence, no crash.
    QFile blocker(dir.filePath("blocked"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AutostartLoginItem blocked(dir.filePath("blocked"), "/usr/bin/halyard");
    const auto failure = blocked.setEnabled(true);
    QVERIFY(failure && failure->startsWith("Couldn't"));
}

void TestSettingsLogic::autostartExecQuoting_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("exec");
    QTest::newRow("spaces") << "/home/a b/halyard" << QByteArray("Exec=\"/home/a b/halyard\"");
    QTest::newRow("quote and dollar") << "/x/\"$HOME\"/h" << QByteArray(R"(Exec="/x/\\"\\$HOME\\"/h")");
    QTest::newRow("percent") << "/x/100%/h" << QByteArray("Exec=\"/x/100%%/h\"");
    QTest::newRow("backslash") << "/x/a\\b" << QByteArray(R"(Exec="/x/a\\\\b")");
}

void TestSettingsLogic::autostartExecQuoting()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, exec);
    const auto text = AutostartLoginItem::entryText(program);
    QVERIFY(text);
    QVERIFY2(text->contains("\n" + exec + "\n"), text->constData());
    QVERIFY(!AutostartLoginItem::entryText("/x/a\nExec=evil"));
}

QTEST_GUILESS_MAIN(TestSettingsLogic)
#include "test_settings_logic.moc"
