/*
 * Runs the cleat command line. runCommand picks a handler by the first word and passes it the
 * remaining words. Each handler parses and checks its own arguments, does the work, and returns
 * the process exit status: 0 on success, 1 through fail. say writes results to stdout. fail writes
 * errors prefixed "cleat: " to stderr, flushing stdout first so the two streams keep their order.
 * init and join build and save a new mesh and refuse when one already exists; pair and share read
 * the saved mesh. hook forwards an agent program's event from stdin to the running connector over
 * local HTTP.
 */
#include "Commands.h"

#include "ClaudeHooks.h"
#include "Home.h"
#include "MeshFiles.h"
#include "RelayBroker.h"
#include "Service.h"
#include "Spawn.h"
#include "connector/ListenerOwner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHash>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <poll.h>
#include <unistd.h>
#include <optional>

namespace cleat {

void say(const QString& line)
{
    // Flushing after every line keeps output prompt and in order with stderr when both are piped.
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

int fail(const QString& message)
{
    std::fflush(stdout);
    std::fputs((QStringLiteral("cleat: ") + message).toUtf8().append('\n').constData(), stderr);
    // Returning 1 lets handlers write `return fail(...)` as their exit status.
    return 1;
}

namespace {

const QString kUsage = QStringLiteral(
    "usage: cleat serve|up|service|relay|init|join|pair|share|integration|hook ... (cleat help lists them)");

const char kHelp[] = R"(cleat, the local connector of Halyard

  serve [--demo | --scenario FILE [--mesh]] [--addr HOST:PORT]
                                                        serve the local HTTP interface
  up [--demo | --scenario FILE] [--addr HOST:PORT]      the same, in the background
  service install|restart|repair|uninstall              the connector service
  service install-relay|uninstall-relay                 a local relay at http://127.0.0.1:7718
  relay [--port N]                                      run the local relay (Mosquitto) in the foreground
  init --relay URL --name NAME                          create a mesh (token in CLEAT_TOKEN)
  pair                                                  print a code for another machine to join
  join CODE --name NAME                                 join a mesh with a pairing code or an invitation
  share                                                 share the local relay on your tailnet
  integration install|uninstall KIND                    an agent program's hooks
  hook EVENT                                            report an agent's hook event (JSON on stdin) to the connector
  --version                                             print the connector's version

  serve without --demo or --scenario shows this computer's agents in tmux
  (--tmux-socket PATH adds a tmux server besides the user's own).
)";

// Options of the form "--key VALUE" or "--key=VALUE" and positional words.
struct Parsed {
    // Keyed by the option name with its dashes, e.g. "--name"; a repeated option keeps its last
    // value.
    QHash<QString, QString> options;
    QStringList words;
    QString error;
};

// Every option must be listed in `valued` and takes a value, either after "=" or as the next
// argument, even when that argument itself starts with "--". Parsing stops at the first error.
// Example: {"--name=a", "CODE"} gives options {"--name": "a"} and words {"CODE"}; {"--name",
// "--relay"} gives "--name" the value "--relay"; a trailing "--name" sets "--name needs a value".
Parsed parse(const QStringList& args, const QStringList& valued)
{
    Parsed p;
    for (int i = 0; i < args.size() && p.error.isEmpty(); ++i) {
        const QString& a = args.at(i);
        if (!a.startsWith(QLatin1String("--"))) {
            p.words << a;
            continue;
        }
        const int eq = a.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? a : a.left(eq);
        if (!valued.contains(key))
            p.error = QStringLiteral("unknown option %1").arg(key);
        else if (eq >= 0)
            p.options.insert(key, a.mid(eq + 1));
        else if (i + 1 < args.size())
            p.options.insert(key, args.at(++i));
        else
            p.error = QStringLiteral("%1 needs a value").arg(key);
    }
    return p;
}

qint64 nowSecs() { return QDateTime::currentSecsSinceEpoch(); }

int refuseExistingMesh()
{
    // init and join both call this before writing anything, so an existing mesh.json is never
    // overwritten.
    return fail(QStringLiteral("a mesh already exists in %1; run cleat service uninstall and move mesh.json "
                               "aside before creating or joining another")
                    .arg(homeDir()));
}

constexpr int kMaxRelayLength = 2048;
constexpr int kMaxNameLength = 64;

bool hasControlOrSpace(const QString& text, bool spacesToo)
{
    // Control characters and the Unicode line and paragraph separators always count. With
    // spacesToo any whitespace counts too, so a name may hold spaces but a relay URL may not.
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator
            || (spacesToo && c.isSpace()))
            return true;
    return false;
}

// Checked before the address is quoted back in an error line, so that line
// stays one short line.
std::optional<QString> relayProblem(const QString& relay)
{
    if (relay.size() > kMaxRelayLength)
        return QStringLiteral("the relay URL is too long (at most %1 characters)").arg(kMaxRelayLength);
    if (hasControlOrSpace(relay, true))
        return QStringLiteral("the relay URL must not contain spaces or line breaks");
    // checkRelayUrl judges the URL itself only after the length and character checks have passed.
    return checkRelayUrl(relay);
}

std::optional<QString> nameProblem(const QString& name)
{
    if (name.size() > kMaxNameLength)
        return QStringLiteral("the name is too long (at most %1 characters)").arg(kMaxNameLength);
    if (hasControlOrSpace(name, false))
        return QStringLiteral("the name must be one line of text");
    return std::nullopt;
}

// freshRoster is passed through to writeMesh; init and join pass true, while share keeps the
// default false.
int saveMesh(const MeshConfig& mesh, bool freshRoster = false)
{
    QString error;
    if (!writeMesh(mesh, &error, freshRoster))
        return fail(QStringLiteral("could not write the mesh files in %1: %2").arg(homeDir(), error));
    return 0;
}

// Made here and never sent anywhere: only its public half is shared.
bool giveMachineKey(MeshConfig& mesh)
{
    // On failure this returns false and leaves mesh.machineKey as it was.
    const auto key = SigningKey::generate();
    if (!key)
        return false;
    mesh.machineKey = key->privateBytes();
    return true;
}

// Everything is checked before any side effect: the options, that no mesh exists yet, the relay
// URL and the name. Credentials and the key are made next, the local relay learns the login after
// that, and the mesh is saved last.
int init(const QStringList& args)
{
    const QString usage = QStringLiteral("usage: cleat init --relay URL --name NAME");
    const Parsed p = parse(args, {QStringLiteral("--relay"), QStringLiteral("--name")});
    // Positional words are refused, and both --relay and --name are required. A parse error is
    // shown ahead of the usage line.
    if (!p.error.isEmpty() || !p.words.isEmpty() || !p.options.contains(QStringLiteral("--relay"))
        || !p.options.contains(QStringLiteral("--name")))
        return fail(p.error.isEmpty() ? usage : p.error + QStringLiteral("; ") + usage);
    if (meshExists())
        return refuseExistingMesh();
    const QString relay = p.options.value(QStringLiteral("--relay")).trimmed();
    if (const auto bad = relayProblem(relay))
        return fail(*bad);
    if (const auto bad = nameProblem(p.options.value(QStringLiteral("--name"))))
        return fail(*bad);

    MeshConfig mesh;
    mesh.relay = relay;
    // The raw name was checked above; machineName then derives the stored name from it.
    mesh.name = machineName(p.options.value(QStringLiteral("--name")));
    mesh.mesh = newId(16);
    mesh.machine = newId(8);
    mesh.localRelay = isLocalRelay(relay);
    const QString token = qEnvironmentVariable("CLEAT_TOKEN");
    // An empty CLEAT_TOKEN counts as not given, so fresh credentials are made for the mesh
    // instead.
    mesh.tokenGiven = !token.isEmpty();
    QString error;
    if (mesh.tokenGiven) {
        // "My relay": the token is the login the relay's owner made for this mesh.
        const auto creds = credentialsFromToken(token, &error);
        if (!creds)
            return fail(error);
        mesh.creds = *creds;
    } else {
        mesh.creds = newCredentials(mesh.mesh);
    }
    if (!giveMachineKey(mesh))
        return fail(QStringLiteral("could not make this machine's key"));
    // Our own relay learns the login before the mesh exists, so a failure leaves nothing half made.
    if (mesh.localRelay && !mesh.tokenGiven && !registerRelayLogin(mesh.creds, &error))
        return fail(QStringLiteral("could not add the mesh's login to the local relay: %1").arg(error));
    if (const int status = saveMesh(mesh, true))
        return status;
    say(QStringLiteral("Created a new mesh on %1 with this computer as \"%2\".").arg(mesh.relay, mesh.name));
    // With a remote relay and no token, the generated login exists only in mesh.json, so the user
    // is told the relay has to be set up to accept it.
    if (!mesh.localRelay && !mesh.tokenGiven)
        say(QStringLiteral("The relay must accept the login in mesh.json (relay_user, relay_password); pass the one "
                           "your relay expects in CLEAT_TOKEN as USER:PASSWORD instead."));
    return 0;
}

int join(const QStringList& args)
{
    const QString usage = QStringLiteral("usage: cleat join CODE --name NAME");
    const Parsed p = parse(args, {QStringLiteral("--name")});
    // Exactly one positional word, the code, and --name are required.
    if (!p.error.isEmpty() || p.words.size() != 1 || !p.options.contains(QStringLiteral("--name")))
        return fail(p.error.isEmpty() ? usage : p.error + QStringLiteral("; ") + usage);
    if (meshExists())
        return refuseExistingMesh();
    if (const auto bad = nameProblem(p.options.value(QStringLiteral("--name"))))
        return fail(*bad);
    QString error;
    // The code is read against the current time in seconds; a code it rejects fails here, before
    // anything is written.
    const auto code = readJoinCode(p.words.first(), nowSecs(), &error);
    if (!code)
        return fail(error);

    MeshConfig mesh;
    mesh.relay = code->relay;
    mesh.name = machineName(p.options.value(QStringLiteral("--name")));
    mesh.mesh = code->mesh;
    mesh.machine = newId(8);
    mesh.creds = code->creds;
    // Whatever the address says, that relay runs on the machine that paired us.
    mesh.localRelay = false;
    if (!giveMachineKey(mesh))
        return fail(QStringLiteral("could not make this machine's key"));
    if (const int status = saveMesh(mesh, true))
        return status;
    // The relay address comes from the code, so it is printed through plainText, limited to the
    // relay length.
    say(QStringLiteral("Joined the mesh on %1 as \"%2\".").arg(plainText(mesh.relay, kMaxRelayLength), mesh.name));
    // The user compares it with the code the app shows next to the invitation.
    if (!code->inviter.isEmpty())
        say(QStringLiteral("The inviting computer's code: %1").arg(code->inviter));
    return 0;
}

int pair(const QStringList& args)
{
    if (!args.isEmpty())
        return fail(QStringLiteral("usage: cleat pair"));
    QString error;
    const auto mesh = readMesh(&error);
    if (!mesh)
        return fail(error);
    // The code carries reachableRelay() rather than the relay field, along with the mesh id, the
    // credentials and the current time.
    say(makePairingCode(mesh->reachableRelay(), mesh->mesh, mesh->creds, nowSecs()));
    // Another connector home on this computer can still use it.
    if (mesh->localRelay && !mesh->shared)
        say(QStringLiteral("Your relay only runs on this computer, so this code works only for another connector on "
                           "this computer; run cleat share so other machines can reach it."));
    // Integer division: a kPairingValidSeconds of 90, for example, would print as 1 minute.
    say(QStringLiteral("On the other machine run: cleat join CODE --name NAME (valid %1 minutes)")
            .arg(kPairingValidSeconds / 60));
    return 0;
}

int share(const QStringList& args)
{
    if (!args.isEmpty())
        return fail(QStringLiteral("usage: cleat share"));
    QString error;
    auto mesh = readMesh(&error);
    if (!mesh)
        return fail(error);
    // Only a relay on this computer can be shared. The returned URL and the shared flag are saved,
    // so pair no longer warns about the relay being local.
    if (!mesh->localRelay)
        return fail(QStringLiteral("the relay %1 does not run on this computer; only a local relay can be shared")
                        .arg(mesh->relay));
    const auto url = shareOnTailnet(*mesh, &error);
    if (!url)
        return fail(error);
    mesh->shared = true;
    mesh->sharedUrl = *url;
    if (const int status = saveMesh(*mesh))
        return status;
    say(QStringLiteral("Shared the local relay on your tailnet at %1.").arg(mesh->sharedUrl));
    return 0;
}

int integration(const QStringList& args)
{
    const QString usage = QStringLiteral("usage: cleat integration install|uninstall KIND");
    // The action must be exactly install or uninstall followed by one kind; nothing changes until
    // the kind is also known.
    if (args.size() != 2
        || (args.at(0) != QLatin1String("install") && args.at(0) != QLatin1String("uninstall")))
        return fail(usage);
    const QString& kind = args.at(1);
    if (!integrationKinds().contains(kind))
        return fail(QStringLiteral("unknown integration \"%1\"; known kinds: %2")
                        .arg(kind, integrationKinds().join(QStringLiteral(", "))));
    const bool install = args.at(0) == QLatin1String("install");
    QString error;
    // The program with hooks gets ours in its own settings file.
    if (kind == QLatin1String("claude")) {
        const QString path = claudeSettingsPath();
        // The hook commands name this executable's own path, as QCoreApplication reports it.
        const bool done = install ? installClaudeHooks(path, QCoreApplication::applicationFilePath(), &error)
                                  : uninstallClaudeHooks(path, &error);
        if (!done)
            return fail(error);
    }
    if (!setIntegration(kind, install, &error))
        return fail(QStringLiteral("could not record the integration: %1").arg(error));
    say(install ? QStringLiteral("Installed the %1 integration.").arg(kind)
                : QStringLiteral("Removed the %1 integration.").arg(kind));
    return 0;
}

// Reads what the agent program writes on our stdin, without waiting on a
// terminal or a writer that never closes.
QByteArray readHookInput()
{
    // A terminal on stdin means no program is piping an event, so nothing is read instead of
    // waiting for typing.
    if (::isatty(0))
        return {};
    QByteArray data;
    char buf[16384];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Reading stops at 1 MiB, at end of input, on a read error, or once a single 2 second deadline
    // passes; each poll waits only for what is left of that deadline.
    while (data.size() < (1 << 20)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{0, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, int(left.count())) <= 0)
            break;
        const ssize_t got = ::read(0, buf, sizeof buf);
        if (got <= 0)
            break;
        data.append(buf, got);
    }
    return data;
}

int hook(const QStringList& args)
{
    if (args.size() != 1 || args.first().startsWith(QLatin1Char('-')))
        return fail(QStringLiteral("usage: cleat hook EVENT (the event's JSON on stdin)"));
    const QByteArray input = readHookInput();
    QJsonParseError pe;
    // Empty or all-whitespace input is treated as "{}", so an event without a body is still
    // reported.
    const QJsonDocument doc = QJsonDocument::fromJson(input.trimmed().isEmpty() ? QByteArray("{}") : input, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject())
        return fail(QStringLiteral("the hook event on stdin isn't a JSON object"));
    // Our parent is the agent, or the shell it runs hooks in.
    const QJsonObject body{{"event", args.first()}, {"pid", qint64(::getppid())}, {"payload", doc.object()}};
    const QString addr = localAddr();
    const int colon = addr.lastIndexOf(QLatin1Char(':'));
    const QString host = addr.left(colon);
    const int port = addr.mid(colon + 1).toInt();
    // A result from foreignListener is an error message; it stops the hook before any request is
    // sent.
    if (const auto foreign = halyard::foreignListener(host, port))
        return fail(*foreign);
    httplib::Client client(host.toStdString(), port);
    // Timeouts of 1 s to connect and 3 s to read bound how long the agent program waits on this
    // hook.
    client.set_connection_timeout(1, 0);
    client.set_read_timeout(3, 0);
    const httplib::Headers headers{{"X-Cleat", ensureToken().toStdString()}};
    const auto res = client.Post("/api/hook", headers, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                                 "application/json");
    if (!res)
        return fail(QStringLiteral("the connector isn't running at %1").arg(addr));
    // Any status other than 200 fails, using the connector's trimmed response body as the message.
    if (res->status != 200)
        return fail(QString::fromStdString(res->body).trimmed());
    return 0;
}

} // namespace

int runCommand(const QStringList& args)
{
    if (args.isEmpty())
        return fail(kUsage);
    const QString verb = args.first();
    const QStringList rest = args.mid(1);
    if (verb == QLatin1String("up"))
        return runUp(rest);
    if (verb == QLatin1String("service"))
        return runService(rest);
    if (verb == QLatin1String("relay"))
        return runRelay(rest);
    if (verb == QLatin1String("init"))
        return init(rest);
    if (verb == QLatin1String("join"))
        return join(rest);
    if (verb == QLatin1String("pair"))
        return pair(rest);
    if (verb == QLatin1String("share"))
        return share(rest);
    if (verb == QLatin1String("integration"))
        return integration(rest);
    if (verb == QLatin1String("hook"))
        return hook(rest);
    // Both "version" and "--version" print the version, and help, --help and -h all print the full
    // help text, each to stdout with status 0.
    if (verb == QLatin1String("--version") || verb == QLatin1String("version")) {
        std::printf("cleat %s\n", CLEAT_VERSION);
        return 0;
    }
    if (verb == QLatin1String("help") || verb == QLatin1String("--help") || verb == QLatin1String("-h")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    return fail(QStringLiteral("unknown command \"%1\"; %2").arg(verb, kUsage));
}

} // namespace cleat
