// The connector's command line: mesh files, pairing codes, integrations and
// the shape of its failures, run against the real program in a private home.

#include "CleatProcess.h"

#include <QFileInfo>
#include <QHostInfo>
#include <QJsonArray>
#include <QtTest>

using cleattest::CleatProcess;
using cleattest::CliRun;

namespace {

// Reads the whole file and parses it. An unreadable file or one that does not hold a JSON object
// gives an empty QJsonObject, so the value checks that follow fail instead of the helper stopping
// the test.
QJsonObject readJson(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Decodes the captured output as UTF-8 and trims the ends, so "cleat: x\n" becomes "cleat: x". The
// startsWith and contains checks can then ignore the trailing newline.
QString text(const CliRun& r) { return QString::fromUtf8(r.output).trimmed(); }

// First line of `cleat pair`: the code alone.
QString pairCode(const CleatProcess& cleat)
{
    const CliRun r = cleat.runCli({QStringLiteral("pair")});
    return r.exitCode == 0 ? text(r).section(QLatin1Char('\n'), 0, 0) : QString();
}

// Makes a mesh called "box" on the given relay. QVERIFY2 returns only from this helper: the test
// is already marked failed, but the caller keeps running.
void initMesh(const CleatProcess& cleat, const QString& relay)
{
    const CliRun r = cleat.runCli({QStringLiteral("init"), QStringLiteral("--relay"), relay, QStringLiteral("--name"),
                                   QStringLiteral("box")});
    QVERIFY2(r.exitCode == 0, r.output.constData());
}

// An invitation from api/invite of a running `cleat serve` whose home has a
// shared local relay, with the code as it stands in the join step.
struct Invitation {
    // The JSON body that api/invite answered with.
    QJsonObject answer;
    // The code taken from the quoted join command. It stays empty when any step of inviteFromServe
    // fails, which is how callers detect failure.
    QString code;
    // Raw mesh.json of the inviting home, read after share and invite, so the joiner's fields can
    // be compared with it.
    QByteArray meshJson;
};

// The steps must run in this order: init on a local relay, switch to the fake programs, share the
// relay, start serve, then post the invite. Any failing step returns early with the fields filled
// so far.
Invitation inviteFromServe(CleatProcess& cleat)
{
    Invitation inv;
    initMesh(cleat, QStringLiteral("http://127.0.0.1:7718"));
    cleat.useFakePrograms();
    if (cleat.runCli({QStringLiteral("share")}).exitCode != 0 || !cleat.start())
        return inv;
    const auto r = cleat.post("/api/invite", "{}");
    if (r.status != 200)
        return inv;
    inv.answer = r.json();
    // What the other machine runs: cleat join 'CODE' --name "$(hostname)".
    static const QRegularExpression join(QStringLiteral("cleat join '([^']+)' --name"));
    const auto m = join.match(inv.answer.value(QLatin1String("command")).toString());
    inv.code = m.captured(1);
    QFile f(cleat.homeFile(QStringLiteral("mesh.json")));
    if (f.open(QIODevice::ReadOnly))
        inv.meshJson = f.readAll();
    return inv;
}

} // namespace

// Each slot that has a _data companion runs once per row, and every test builds its own
// CleatProcess, so homes are never shared between tests.
class TestCommands : public QObject {
    Q_OBJECT

private slots:
    void initWritesMeshAndRoster_data();
    void initWritesMeshAndRoster();
    void initRefusesAnExistingMesh();
    void pairThenJoin_data();
    void pairThenJoin();
    void joinRejectsAnAlteredCode();
    void invitationFromTheAppJoins();
    void joinRejectsADamagedInvitation();
    void localRelayMustBeSharedBeforePairing();
    void integrationsAreRecorded();
    void failuresAreOnePrefixedLine_data();
    void failuresAreOnePrefixedLine();
    void versionIsOneLine();
};

void TestCommands::initWritesMeshAndRoster_data()
{
    QTest::addColumn<QString>("relay");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("storedRelay");
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<bool>("local");

    // The test runs on the same computer as the program, so a row with an empty name expects this
    // host name back.
    const QString host = QHostInfo::localHostName();
    QTest::newRow("own relay") << "https://relay.example.net" << "box" << "" << "https://relay.example.net" << "box"
                               << false;
    QTest::newRow("local relay") << "http://127.0.0.1:7718" << "box" << "" << "http://127.0.0.1:7718" << "box" << true;
    QTest::newRow("localhost") << "http://localhost:7718" << "box" << "" << "http://localhost:7718" << "box" << true;
    QTest::newRow("registration token") << "https://relay.example.net" << "box" << "s3cret-Token-XYZ"
                                        << "https://relay.example.net" << "box" << false;
    QTest::newRow("url with spaces") << "  https://relay.example.net  " << "box" << "" << "https://relay.example.net"
                                     << "box" << false;
    QTest::newRow("quotes in the name stay as typed") << "https://relay.example.net" << "Maya's \"box\"" << ""
                                                      << "https://relay.example.net" << "Maya's \"box\"" << false;
    QTest::newRow("empty name takes the host name") << "https://relay.example.net" << "" << ""
                                                    << "https://relay.example.net" << host << false;
}

// The token reaches the program only through the environment, never as an argument. This lets the
// test check that it never shows up in the output.
void TestCommands::initWritesMeshAndRoster()
{
    QFETCH(QString, relay);
    QFETCH(QString, name);
    QFETCH(QString, token);
    QFETCH(QString, storedRelay);
    QFETCH(QString, storedName);
    QFETCH(bool, local);

    CleatProcess cleat;
    // Rows with an empty token do not set CLEAT_TOKEN here, and for those rows token_given must be
    // false.
    if (!token.isEmpty())
        cleat.setEnv(QStringLiteral("CLEAT_TOKEN"), token);
    const CliRun r = cleat.runCli({QStringLiteral("init"), QStringLiteral("--relay"), relay, QStringLiteral("--name"), name});
    QVERIFY2(r.exitCode == 0, r.output.constData());

    const QJsonObject mesh = readJson(cleat.homeFile(QStringLiteral("mesh.json")));
    QCOMPARE(mesh.value(QLatin1String("relay")).toString(), storedRelay);
    QCOMPARE(mesh.value(QLatin1String("name")).toString(), storedName);
    // local_relay and shared are compared as JSON booleans. A fresh init is never shared.
    QCOMPARE(mesh.value(QLatin1String("local_relay")), QJsonValue(local));
    QCOMPARE(mesh.value(QLatin1String("shared")), QJsonValue(false));
    QCOMPARE(mesh.value(QLatin1String("token_given")), QJsonValue(!token.isEmpty()));
    const QString meshId = mesh.value(QLatin1String("mesh")).toString();
    const QString machineId = mesh.value(QLatin1String("machine")).toString();
    // The mesh id must have at least 16 characters. The machine id only has to be non-empty.
    QVERIFY(meshId.size() >= 16);
    QVERIFY(!machineId.isEmpty());

    // The roster starts with exactly one machine: this one, with mesh.json's machine id, the
    // stored name and os "linux".
    const QJsonArray machines = readJson(cleat.homeFile(QStringLiteral("roster.json"))).value(QLatin1String("machines")).toArray();
    QCOMPARE(machines.size(), 1);
    const QJsonObject self = machines.first().toObject();
    QCOMPARE(self.value(QLatin1String("id")).toString(), machineId);
    QCOMPARE(self.value(QLatin1String("name")).toString(), storedName);
    QCOMPARE(self.value(QLatin1String("os")).toString(), QStringLiteral("linux"));

    // Every group and other permission bit. Any bit that is set fails the check, so 0600 passes
    // and 0644 fails through ReadGroup and ReadOther.
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const char* file : {"mesh.json", "roster.json"})
        QVERIFY2(!(QFileInfo(cleat.homeFile(QLatin1String(file))).permissions() & others), file);

    // The token is the relay login of "my relay": kept only in the 0600 mesh.json, never printed.
    if (!token.isEmpty()) {
        QVERIFY(!r.output.contains(token.toUtf8()));
        QCOMPARE(mesh.value(QLatin1String("relay_user")).toString(), QStringLiteral("cleat"));
        QCOMPARE(mesh.value(QLatin1String("relay_password")).toString(), token);
    }
    // The key must decode from base64 to 32 bytes, which is 44 base64 characters including one
    // padding sign.
    QCOMPARE(QByteArray::fromBase64(mesh.value(QLatin1String("key")).toString().toLatin1()).size(), 32);
}

// A second init and a join in a home that already has a mesh must both exit with 1. Comparing the
// file bytes before and after shows that neither one rewrote mesh.json.
void TestCommands::initRefusesAnExistingMesh()
{
    CleatProcess cleat;
    initMesh(cleat, QStringLiteral("https://relay.example.net"));
    // An unreadable file gives an empty QByteArray, so a deleted mesh.json would also differ from
    // before.
    const auto meshBytes = [&] {
        QFile f(cleat.homeFile(QStringLiteral("mesh.json")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = meshBytes();

    // The join uses a valid code from this same home, so the refusal can only come from the
    // existing mesh. pairCode runs once, while the list is built, before either command.
    for (const QStringList& args : {QStringList{"init", "--relay", "https://other.example.net", "--name", "x"},
                                    QStringList{"join", pairCode(cleat), "--name", "x"}}) {
        const CliRun r = cleat.runCli(args);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(text(r).startsWith(QStringLiteral("cleat: a mesh already exists")), r.output.constData());
    }
    QCOMPARE(meshBytes(), before);
}

// All three forms of the same code must be accepted by join.
void TestCommands::pairThenJoin_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("as printed") << "plain";
    QTest::newRow("upper case with a trailing newline") << "upper";
    QTest::newRow("split into groups") << "grouped";
}

void TestCommands::pairThenJoin()
{
    QFETCH(QString, form);
    CleatProcess first;
    initMesh(first, QStringLiteral("https://relay.example.net"));
    QString code = pairCode(first);
    QVERIFY(!code.isEmpty());
    QVERIFY(!code.contains(QLatin1Char(' ')));
    // "upper" adds a newline as well as upper-casing. "grouped" inserts hyphens from the end,
    // every 8 characters. For a 20-character code it inserts at 12 and then at 4, giving 4-8-8.
    // Inserting from the end keeps the earlier positions valid.
    if (form == QLatin1String("upper"))
        code = code.toUpper() + QLatin1Char('\n');
    else if (form == QLatin1String("grouped"))
        for (int at = code.size() - 8; at > 0; at -= 8)
            code.insert(at, QLatin1Char('-'));

    // A fresh home with no init: join alone has to create mesh.json and roster.json.
    CleatProcess second;
    const CliRun r = second.runCli({QStringLiteral("join"), code, QStringLiteral("--name"), QStringLiteral("laptop")});
    QVERIFY2(r.exitCode == 0, r.output.constData());

    const QJsonObject a = readJson(first.homeFile(QStringLiteral("mesh.json")));
    const QJsonObject b = readJson(second.homeFile(QStringLiteral("mesh.json")));
    // The joiner takes the relay and mesh id, keeps its own name and gets a new machine id. Its
    // roster lists only itself.
    QCOMPARE(b.value(QLatin1String("relay")), a.value(QLatin1String("relay")));
    QCOMPARE(b.value(QLatin1String("mesh")), a.value(QLatin1String("mesh")));
    QCOMPARE(b.value(QLatin1String("name")).toString(), QStringLiteral("laptop"));
    QCOMPARE(b.value(QLatin1String("local_relay")), QJsonValue(false));
    QVERIFY(!b.value(QLatin1String("machine")).toString().isEmpty());
    QVERIFY(b.value(QLatin1String("machine")) != a.value(QLatin1String("machine")));
    const QJsonArray machines = readJson(second.homeFile(QStringLiteral("roster.json"))).value(QLatin1String("machines")).toArray();
    QCOMPARE(machines.size(), 1);
    QCOMPARE(machines.first().toObject().value(QLatin1String("id")), b.value(QLatin1String("machine")));
}

void TestCommands::joinRejectsAnAlteredCode()
{
    CleatProcess first;
    initMesh(first, QStringLiteral("https://relay.example.net"));
    const QString code = pairCode(first);
    // A length above 20 means the loop alters at least three positions, and left(10) and mid(11)
    // stay inside the code.
    QVERIFY(code.size() > 20);

    // Every single-letter change, a cut and a non-base32 letter must be caught.
    QStringList altered;
    // Changes positions 0, 7, 14 and so on. An 'a' becomes 'b' and any other letter becomes 'a',
    // so each copy differs from the original.
    for (int at = 0; at < code.size(); at += 7) {
        QString c = code;
        c[at] = c[at] == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
        altered << c;
    }
    // Adds a copy cut by 3, one with an extra 'a', and one with '1' at position 10. '1' is not in
    // the standard base32 alphabet A–Z, 2–7.
    altered << code.left(code.size() - 3) << code + QStringLiteral("a") << code.left(10) + QStringLiteral("1") + code.mid(11);

    // One home takes every attempt, so a single attempt that partly succeeded would leave files
    // behind for the final checks.
    CleatProcess second;
    for (const QString& bad : altered) {
        const CliRun r = second.runCli({QStringLiteral("join"), bad, QStringLiteral("--name"), QStringLiteral("x")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(text(r).startsWith(QStringLiteral("cleat: that pairing code is not valid")), r.output.constData());
    }
    QVERIFY(!QFile::exists(second.homeFile(QStringLiteral("mesh.json"))));
    QVERIFY(!QFile::exists(second.homeFile(QStringLiteral("roster.json"))));
}

void TestCommands::invitationFromTheAppJoins()
{
    CleatProcess first;
    const Invitation inv = inviteFromServe(first);
    QVERIFY2(!inv.code.isEmpty(), first.output().constData());
    // The code quoted in the command must equal the answer's invite field.
    QCOMPARE(inv.code, inv.answer.value(QLatin1String("invite")).toString());

    CleatProcess second;
    const CliRun r = second.runCli({QStringLiteral("join"), inv.code, QStringLiteral("--name"), QStringLiteral("vps")});
    QVERIFY2(r.exitCode == 0, r.output.constData());
    // The machine prints the code the app shows beside the invitation.
    QVERIFY2(text(r).contains(inv.answer.value(QLatin1String("fingerprint")).toString()), r.output.constData());

    // The inviting home's mesh as it stood right after the invite.
    const QJsonObject a = QJsonDocument::fromJson(inv.meshJson).object();
    const QJsonObject b = readJson(second.homeFile(QStringLiteral("mesh.json")));
    // The shared relay's tailnet address, and the login and key of the mesh.
    QCOMPARE(b.value(QLatin1String("relay")), a.value(QLatin1String("shared_url")));
    // The joiner must carry the same mesh id, relay login, relay password and key as the inviting
    // home.
    for (const char* key : {"mesh", "relay_user", "relay_password", "key"})
        QCOMPARE(b.value(QLatin1String(key)), a.value(QLatin1String(key)));
    QCOMPARE(b.value(QLatin1String("name")).toString(), QStringLiteral("vps"));
    QCOMPARE(b.value(QLatin1String("local_relay")), QJsonValue(false));
    QVERIFY(b.value(QLatin1String("machine")) != a.value(QLatin1String("machine")));
}

void TestCommands::joinRejectsADamagedInvitation()
{
    CleatProcess first;
    const Invitation inv = inviteFromServe(first);
    // With more than 40 characters, the loop damages at least positions 7, 18, 29 and 40.
    QVERIFY2(inv.code.size() > 40, first.output().constData());

    QStringList damaged;
    for (qsizetype at = 7; at < inv.code.size(); at += 11) {
        QString c = inv.code;
        // Every 11th character from position 7 is flipped between 'x' and 'y'. Then a copy cut by
        // 4 and a copy with "AA" added are tried.
        c[at] = c[at] == QLatin1Char('x') ? QLatin1Char('y') : QLatin1Char('x');
        damaged << c;
    }
    damaged << inv.code.left(inv.code.size() - 4) << inv.code + QStringLiteral("AA");

    CleatProcess second;
    for (const QString& bad : damaged) {
        const CliRun r = second.runCli({QStringLiteral("join"), bad, QStringLiteral("--name"), QStringLiteral("x")});
        QCOMPARE(r.exitCode, 1);
        // Exactly one newline means the refusal is a single line.
        QVERIFY2(r.output.count('\n') == 1, r.output.constData());
        QVERIFY2(text(r).startsWith(QStringLiteral("cleat: that invitation is not valid")), r.output.constData());
    }
    QVERIFY(!QFile::exists(second.homeFile(QStringLiteral("mesh.json"))));
    QVERIFY(!QFile::exists(second.homeFile(QStringLiteral("roster.json"))));
}

void TestCommands::localRelayMustBeSharedBeforePairing()
{
    CleatProcess cleat;
    initMesh(cleat, QStringLiteral("http://127.0.0.1:7718"));
    cleat.useFakePrograms();

    // Unshared, a code still forms a mesh of connector homes on this computer, and says so.
    CliRun r = cleat.runCli({QStringLiteral("pair")});
    QVERIFY2(r.exitCode == 0, r.output.constData());
    QVERIFY2(text(r).contains(QStringLiteral("works only for another connector on this computer")), r.output.constData());

    // With the fake Tailscale stopped, share must fail and leave shared false in mesh.json.
    cleat.setEnv(QStringLiteral("FAKE_TAILSCALE"), QStringLiteral("stopped"));
    r = cleat.runCli({QStringLiteral("share")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(text(r).startsWith(QStringLiteral("cleat: Tailscale isn't running")), r.output.constData());
    QCOMPARE(readJson(cleat.homeFile(QStringLiteral("mesh.json"))).value(QLatin1String("shared")), QJsonValue(false));

    // With it running, share succeeds, prints the tailnet address and marks the mesh shared.
    cleat.setEnv(QStringLiteral("FAKE_TAILSCALE"), QStringLiteral("running"));
    r = cleat.runCli({QStringLiteral("share")});
    QVERIFY2(r.exitCode == 0, r.output.constData());
    QVERIFY(text(r).contains(QStringLiteral("https://box.tail1234.ts.net:8443")));
    QCOMPARE(readJson(cleat.homeFile(QStringLiteral("mesh.json"))).value(QLatin1String("shared")), QJsonValue(true));

    // Codes now point other machines at the tailnet address.
    CleatProcess other;
    // The code is taken after sharing, so the joining home stores the tailnet address as its relay
    // instead of 127.0.0.1.
    r = other.runCli({QStringLiteral("join"), pairCode(cleat), QStringLiteral("--name"), QStringLiteral("laptop")});
    QVERIFY2(r.exitCode == 0, r.output.constData());
    QCOMPARE(readJson(other.homeFile(QStringLiteral("mesh.json"))).value(QLatin1String("relay")).toString(),
             QStringLiteral("https://box.tail1234.ts.net:8443"));
}

void TestCommands::integrationsAreRecorded()
{
    CleatProcess cleat;
    // claude is installed and then removed, so it ends up false. gemini is only ever uninstalled,
    // and that is still recorded as false. codex and omp stay true.
    const QList<QStringList> steps{
        {"integration", "install", "claude"},   {"integration", "install", "codex"},
        {"integration", "install", "omp"},      {"integration", "uninstall", "claude"},
        {"integration", "uninstall", "gemini"},
    };
    for (const QStringList& args : steps) {
        const CliRun r = cleat.runCli(args);
        QVERIFY2(r.exitCode == 0, r.output.constData());
        QVERIFY(!text(r).isEmpty());
    }
    // QJsonObject equality also rules out any extra keys in integrations.json.
    const QJsonObject expected{{"claude", false}, {"codex", true}, {"omp", true}, {"gemini", false}};
    QCOMPARE(readJson(cleat.homeFile(QStringLiteral("integrations.json"))), expected);
}

void TestCommands::failuresAreOnePrefixedLine_data()
{
    // Only the remote-relay share row makes a mesh first. says is a substring the single output
    // line must contain.
    QTest::addColumn<QString>("mesh"); // relay of a mesh made first, or empty
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");

    QTest::newRow("no command") << "" << QStringList{} << "usage: cleat serve|up|service|relay|init|join|pair";
    QTest::newRow("unknown command") << "" << QStringList{"launch"} << "unknown command \"launch\"";
    QTest::newRow("init without --name") << "" << QStringList{"init", "--relay", "https://r.example.net"}
                                         << "usage: cleat init";
    QTest::newRow("init without --relay") << "" << QStringList{"init", "--name", "box"} << "usage: cleat init";
    QTest::newRow("init with a dangling option") << "" << QStringList{"init", "--name", "box", "--relay"}
                                                 << "--relay needs a value";
    QTest::newRow("init with an unknown option") << "" << QStringList{"init", "--relay", "https://r.example.net", "--name", "b", "--force"}
                                                 << "unknown option --force";
    QTest::newRow("init with another scheme") << "" << QStringList{"init", "--relay", "ftp://r.example.net", "--name", "b"}
                                              << "must start with http:// or https://";
    QTest::newRow("init without a host") << "" << QStringList{"init", "--relay", "https://", "--name", "b"}
                                         << "relay URL";
    QTest::newRow("init with a bare word") << "" << QStringList{"init", "--relay", "relay", "--name", "b"}
                                           << "must start with http:// or https://";
    QTest::newRow("init with a script address") << "" << QStringList{"init", "--relay", "javascript:alert(1)", "--name", "b"}
                                                << "must start with http:// or https://";
    // 10240 'r' letters between the scheme and the domain.
    QTest::newRow("init with a 10 KB address")
        << "" << QStringList{"init", "--relay", "https://" + QString(10240, 'r') + ".example.net", "--name", "b"}
        << "too long";
    QTest::newRow("init with spaces inside the address")
        << "" << QStringList{"init", "--relay", "https://relay example.net", "--name", "b"} << "must not contain spaces";
    QTest::newRow("init with a line break in the address")
        << "" << QStringList{"init", "--relay", "https://relay.example.net\nrm -rf", "--name", "b"}
        << "must not contain spaces or line breaks";
    QTest::newRow("init with a name on two lines")
        << "" << QStringList{"init", "--relay", "https://r.example.net", "--name", "box\nsecond"} << "one line of text";
    QTest::newRow("init with a 300-character name")
        << "" << QStringList{"init", "--relay", "https://r.example.net", "--name", QString(300, 'n')} << "too long";
    // "abcd" is itself not a valid code, yet the expected message is the one about the name, and a
    // carriage return counts as a line break.
    QTest::newRow("join with a name on two lines")
        << "" << QStringList{"join", "abcd", "--name", "a\rb"} << "one line of text";
    QTest::newRow("join without a code") << "" << QStringList{"join", "--name", "b"} << "usage: cleat join";
    QTest::newRow("join with a word") << "" << QStringList{"join", "hello", "--name", "b"}
                                      << "that pairing code is not valid";
    // A bare cleat1_ gets the invitation message, while a plain word such as "hello" gets the
    // pairing-code one.
    QTest::newRow("join with a bare invitation prefix") << "" << QStringList{"join", "cleat1_", "--name", "b"}
                                                        << "that invitation is not valid";
    QTest::newRow("pair without a mesh") << "" << QStringList{"pair"} << "there is no mesh yet";
    QTest::newRow("share without a mesh") << "" << QStringList{"share"} << "there is no mesh yet";
    QTest::newRow("share of a remote relay") << "https://relay.example.net" << QStringList{"share"}
                                             << "does not run on this computer";
    QTest::newRow("integration of an unknown kind") << "" << QStringList{"integration", "install", "cursor"}
                                                    << "unknown integration \"cursor\"";
    QTest::newRow("integration without a kind") << "" << QStringList{"integration", "install"}
                                                << "usage: cleat integration";
    QTest::newRow("integration with another verb") << "" << QStringList{"integration", "add", "claude"}
                                                   << "usage: cleat integration";
    QTest::newRow("service without a verb") << "" << QStringList{"service"} << "usage: cleat service";
    QTest::newRow("service with an unknown verb") << "" << QStringList{"service", "start"} << "usage: cleat service";
    // Run with CLEAT_SERVICE_MODE set to pidfile, the mode set for every row below.
    QTest::newRow("restart before install") << "" << QStringList{"service", "restart"} << "not installed";
    QTest::newRow("up with a missing scenario") << "" << QStringList{"up", "--scenario", "/nonexistent/s.json"}
                                                << "no scenario file";
    QTest::newRow("up with both sources") << "" << QStringList{"up", "--demo", "--scenario", "x.json"}
                                          << "either --demo or --scenario";
    QTest::newRow("up with a bad address") << "" << QStringList{"up", "--demo", "--addr", "localhost"}
                                           << "HOST:PORT";
}

// Every failure must exit with 1 and print exactly one line that starts with "cleat: " and ends in
// a newline.
void TestCommands::failuresAreOnePrefixedLine()
{
    QFETCH(QString, mesh);
    QFETCH(QStringList, args);
    QFETCH(QString, says);

    CleatProcess cleat;
    cleat.setEnv(QStringLiteral("CLEAT_SERVICE_MODE"), QStringLiteral("pidfile"));
    if (!mesh.isEmpty())
        initMesh(cleat, mesh);
    const CliRun r = cleat.runCli(args);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.output.startsWith("cleat: "), r.output.constData());
    QVERIFY2(r.output.endsWith('\n') && r.output.count('\n') == 1, r.output.constData());
    QVERIFY2(text(r).contains(says), r.output.constData());
    // The line stays under 400 bytes even for the 10 KB address or the 300-character name.
    QVERIFY2(r.output.size() < 400, "the line stays short whatever was typed");
    // Rows with a mesh skip this check, because their initMesh wrote both files before the failing
    // command ran.
    if (mesh.isEmpty()) // a refused init or join leaves nothing behind
        for (const char* file : {"mesh.json", "roster.json"})
            QVERIFY2(!QFile::exists(cleat.homeFile(QString::fromLatin1(file))), file);
}

void TestCommands::versionIsOneLine()
{
    CleatProcess cleat;
    const CliRun r = cleat.runCli({QStringLiteral("--version")});
    QCOMPARE(r.exitCode, 0);
    // Only "cleat X.Y.Z" followed by a newline passes. For example "cleat 1.2.3\n" matches, while
    // "cleat 1.2\n" or "v1.2.3" does not.
    QVERIFY2(QRegularExpression(QStringLiteral("^cleat \\d+\\.\\d+\\.\\d+\n$")).match(QString::fromUtf8(r.output)).hasMatch(),
             r.output.constData());
}

// A main that uses QCoreApplication and runs every private slot.
QTEST_GUILESS_MAIN(TestCommands)
#include "test_commands.moc"
