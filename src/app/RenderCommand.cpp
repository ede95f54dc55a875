/*
 * Turns a render request into a PNG. It finds the named view in the registry, applies a theme when
 * one is given, and fills an AppModel from a scenario file. It then builds the view's widget from
 * that model, sizes it and grabs it. loadScenarioView tries the file as a snapshot, then a
 * snapshot under one of four keys, then a lenient scenario whose times count back from the wall
 * clock. Bad input ends with code 2, and a widget that can't be built or a picture that can't be
 * written ends with 1, each after one line on stderr.
 */
#include "RenderCommand.h"

#include "RenderRegistry.h"
#include "base/Clock.h"
#include "model/AppModel.h"
#include "style/Palette.h"
#include "style/ThemeStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QPixmap>
#include <QTextStream>
#include <QWidget>

namespace halyard {

namespace {

// Returns the fallback for a missing key and also for a non-string value, so "name": 5 yields the
// fallback, not "5".
QString str(const QJsonObject& o, const char* key, const QString& fallback = {})
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

// Unlike str, this keeps absent apart from empty: a missing or non-string key gives nullopt, while
// "" stays an empty string.
std::optional<QString> optStr(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// The starting snapshot of a connector scenario (machines, agents and inbox
// as lenient lists; times relative to now). Timelines are the connector's.
std::optional<MeshView> viewFromScenario(const QJsonObject& root, qint64 nowMs)
{
    const QJsonArray machines = root.value(QLatin1String("machines")).toArray();
    // A scenario needs at least one machine; without any, the load ends by reporting that the file
    // holds no snapshot.
    if (machines.isEmpty())
        return std::nullopt;
    MeshView view;
    for (const QJsonValue& mv : machines) {
        const QJsonObject m = mv.toObject();
        MachineState state;
        state.seq = 1;
        state.machine.id = str(m, "id");
        // One machine without an id rejects the whole scenario rather than just that entry.
        if (state.machine.id.isEmpty())
            return std::nullopt;
        state.machine.name = str(m, "name", QStringLiteral("this computer"));
        state.machine.os = str(m, "os", QStringLiteral("linux"));
        state.machine.canRoute = m.value(QLatin1String("can_route")).toBool(false);
        // Only the first machine defaults to primary, because view.machines is still empty while
        // it is read.
        state.machine.primary = m.value(QLatin1String("primary")).toBool(view.machines.isEmpty());
        state.machine.tarn = m.value(QLatin1String("tarn")).toBool(true);
        state.machine.version = str(m, "version");
        if (m.value(QLatin1String("online")).toBool(true))
            view.online << state.machine.id;
        view.machines << state;
    }
    view.me = str(root, "me", view.machines.first().machine.id);
    view.connected = root.value(QLatin1String("connected")).toBool(true);
    view.smart = root.value(QLatin1String("smart")).toBool(false);
    view.primary = root.value(QLatin1String("primary")).toBool(true);
    view.brain = optStr(root, "brain");
    view.relayError = optStr(root, "relay_error");
    view.tarnInstall = optStr(root, "tarn_install");
    view.tarnInstallError = optStr(root, "tarn_install_error");

    QHash<QString, QString> machineOfAgent;
    auto stateOf = [&view](const QString& id) -> MachineState* {
        for (auto& ms : view.machines)
            if (ms.machine.id == id)
                return &ms;
        return nullptr;
    };
    for (const QJsonValue& av : root.value(QLatin1String("agents")).toArray()) {
        const QJsonObject o = av.toObject();
        Agent a;
        a.id = str(o, "id");
        a.machine = str(o, "machine", view.me);
        a.kind = str(o, "kind", QStringLiteral("claude"));
        a.name = str(o, "name", a.id);
        a.title = str(o, "title");
        a.cwd = str(o, "cwd");
        a.status = str(o, "status", QStringLiteral("idle"));
        a.pane = str(o, "pane");
        // since_ago counts seconds back from now, so 90 with nowMs 1000000 gives 910000; otherwise
        // since is taken in milliseconds and defaults to now.
        a.since = o.contains(QLatin1String("since_ago"))
                      ? nowMs - qint64(o.value(QLatin1String("since_ago")).toDouble() * 1000)
                      : qint64(o.value(QLatin1String("since")).toDouble(double(nowMs)));
        a.activity = optStr(o, "activity");
        a.source = optStr(o, "source");
        a.readOnly = optStr(o, "read_only");
        MachineState* ms = stateOf(a.machine);
        if (a.id.isEmpty() || !ms)
            return std::nullopt;
        // A repeated agent id replaces the earlier mapping, so inbox items for it land on the last
        // such agent's machine.
        machineOfAgent.insert(a.id, a.machine);
        ms->agents << a;
    }
    for (const QJsonValue& iv : root.value(QLatin1String("inbox")).toArray()) {
        const QJsonObject o = iv.toObject();
        Item item;
        item.id = str(o, "id");
        item.agent = str(o, "agent");
        item.kind = str(o, "kind", QStringLiteral("question"));
        item.title = str(o, "title");
        item.body = optStr(o, "body");
        item.created = nowMs - qint64(o.value(QLatin1String("ago")).toDouble() * 1000);
        QList<Option> options;
        // Options without their own n are numbered by position, and n advances for every entry:
        // ["Yes", {"n": 5}, "No"] numbers 1, 5 and 3.
        qint64 n = 1;
        for (const QJsonValue& ov : o.value(QLatin1String("options")).toArray()) {
            Option opt;
            if (ov.isString()) {
                opt.n = n;
                opt.label = ov.toString();
            } else {
                const QJsonObject oo = ov.toObject();
                opt.n = oo.value(QLatin1String("n")).toInteger(n);
                opt.label = str(oo, "label");
                if (oo.value(QLatin1String("recommended")).isBool())
                    opt.recommended = oo.value(QLatin1String("recommended")).toBool();
            }
            options << opt;
            ++n;
        }
        if (!options.isEmpty())
            item.options = options;
        // An unknown agent maps to an empty machine id, which stateOf never finds because machines
        // without an id were rejected, so the scenario is rejected.
        MachineState* ms = stateOf(machineOfAgent.value(item.agent));
        if (item.title.isEmpty() || !ms)
            return std::nullopt;
        ms->inbox << item;
    }
    return view;
}

} // namespace

std::optional<MeshView> loadScenarioView(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        *error = QStringLiteral("%1 is not a JSON object (%2)").arg(path, parseError.errorString());
        return std::nullopt;
    }
    const QJsonObject root = doc.object();
    if (auto view = meshViewFromJson(root))
        return view;
    // These keys are tried only when the root itself is no snapshot, and the first key that
    // converts wins.
    for (const char* key : {"view", "mesh", "initial", "snapshot"})
        if (auto view = meshViewFromJson(root.value(QLatin1String(key))))
            return view;
    if (auto view = viewFromScenario(root, Clock::shared().wallMs()))
        return view;
    *error = QStringLiteral("%1 holds no mesh snapshot").arg(path);
    return std::nullopt;
}

int runRender(const RenderRequest& request)
{
    QTextStream err(stderr);
    const RenderView* it = findRenderView(request.view);
    if (!it) {
        err << "halyard: unknown view \"" << request.view << "\" (known: "
            << renderViewNames().join(QStringLiteral(", ")) << ")\n";
        return 2;
    }
    if (!request.theme.isEmpty()) {
        // "system" passes without a palette lookup; any other id must name a palette.
        if (request.theme != QLatin1String("system") && !Palette::byId(request.theme)) {
            err << "halyard: unknown theme \"" << request.theme << "\"\n";
            return 2;
        }
        ThemeStore::shared().setChoice(request.theme);
    }

    AppModel model;
    if (!request.scenario.isEmpty()) {
        QString error;
        const auto view = loadScenarioView(request.scenario, &error);
        if (!view) {
            err << "halyard: " << error << "\n";
            return 2;
        }
        model.applyLink(LinkState::Online);
        model.applyView(*view);
    }

    RenderContext ctx;
    ctx.model = &model;
    // The unique_ptr deletes the top-level widget on every return below.
    std::unique_ptr<QWidget> widget(it->make(ctx));
    if (!widget) {
        err << "halyard: view \"" << request.view << "\" could not be built\n";
        return 1;
    }
    // Size comes from --size when valid and non-empty, then the view's table size, then the size
    // hint, then the widget's own size. For example, --size 0x300 counts as empty, so peek falls
    // back to 520x560.
    QSize size = request.size.isValid() && !request.size.isEmpty() ? request.size : it->size;
    if (size.isEmpty())
        size = widget->sizeHint().isValid() ? widget->sizeHint() : widget->size();
    // Polishing and activating the layout settle style and geometry for a widget that is never
    // shown before grab.
    widget->ensurePolished();
    widget->resize(size);
    if (auto* layout = widget->layout())
        layout->activate();
    const QPixmap picture = widget->grab();
    if (picture.isNull() || !picture.save(request.out, "PNG")) {
        err << "halyard: cannot write " << request.out << "\n";
        return 1;
    }
    return 0;
}

} // namespace halyard
