// A small freedesktop notification server for tests: owns
// org.freedesktop.Notifications on the session bus, records what it is sent,
// and emits ActionInvoked or NotificationReplied when told to on its control
// object "/test".
// Usage: notification_server [--caps a,b,c]

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QVariantMap>

namespace {

// The object path and interface every signal is sent from, matching where Server is registered in
// main.
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

class Server : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // caps is what GetCapabilities answers, unchanged.
    explicit Server(QStringList caps) : m_caps(std::move(caps)) {}

    // Each Notify appends one JSON record to calls, and each CloseNotification appends its id to
    // closed. Control reads both back.
    QJsonArray calls;
    QJsonArray closed;
    // Ids start at 1 and rise by one per Notify. replaces is ignored, so even a replacement gets a
    // new id.
    uint nextId = 1;

    void signal(const QString& name, const QVariantList& args)
    {
        QDBusMessage m = QDBusMessage::createSignal(kPath, kInterface, name);
        m.setArguments(args);
        QDBusConnection::sessionBus().send(m);
    }

public slots:
    QStringList GetCapabilities() { return m_caps; }

    // Qt D-Bus turns the return value and the non-const reference arguments into the reply's
    // outputs, in that order: name, vendor, version, spec.
    QString GetServerInformation(QString& vendor, QString& version, QString& spec)
    {
        vendor = QStringLiteral("halyard-tests");
        version = QStringLiteral("1");
        spec = QStringLiteral("1.2");
        return QStringLiteral("test-notifications");
    }

    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        const uint id = nextId++;
        QJsonObject hintObject;
        // Each hint is stored under its own key, so a test can check hints by name in the JSON.
        for (auto it = hints.begin(); it != hints.end(); ++it)
            hintObject.insert(it.key(), QJsonValue::fromVariant(it.value()));
        calls.append(QJsonObject{{"id", int(id)},
                                 {"app", app},
                                 {"summary", summary},
                                 {"body", body},
                                 {"actions", QJsonArray::fromStringList(actions)},
                                 {"hints", hintObject},
                                 {"timeout", timeout}});
        return id;
    }

    // The id is recorded and the closed signal is sent whether or not Notify ever issued that id.
    void CloseNotification(uint id)
    {
        closed.append(int(id));
        signal(QStringLiteral("NotificationClosed"), {id, uint(3)});
    }

private:
    QStringList m_caps;
};

class Control : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "dev.cleat.TestNotifications")
public:
    explicit Control(Server& server) : m_server(server) {}

public slots:
    // Returns compact JSON text of every recorded call, oldest first, for a test to fetch over the
    // bus.
    QString Calls() { return QString::fromUtf8(QJsonDocument(m_server.calls).toJson(QJsonDocument::Compact)); }
    QString Closed() { return QString::fromUtf8(QJsonDocument(m_server.closed).toJson(QJsonDocument::Compact)); }
    // Only emits the signal on the Notifications path, passing the id and action through as given.
    void Invoke(uint id, const QString& action) { m_server.signal(QStringLiteral("ActionInvoked"), {id, action}); }
    void Reply(uint id, const QString& text) { m_server.signal(QStringLiteral("NotificationReplied"), {id, text}); }

private:
    Server& m_server;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList caps{QStringLiteral("actions"), QStringLiteral("body")};
    const QStringList args = app.arguments();
    // The value after --caps is split on commas with empty pieces dropped, so "--caps a,,b" gives
    // a and b. A trailing --caps with no value keeps actions and body.
    const int at = int(args.indexOf(QStringLiteral("--caps")));
    if (at >= 0 && at + 1 < args.size())
        caps = args[at + 1].split(QLatin1Char(','), Qt::SkipEmptyParts);

    QDBusConnection bus = QDBusConnection::sessionBus();
    Server server(caps);
    Control control(server);
    // Both objects are registered before the well-known name is claimed, so a caller that sees the
    // name finds them. The first failure stops the chain and the program exits with 1.
    if (!bus.registerObject(kPath, &server, QDBusConnection::ExportAllSlots)
        || !bus.registerObject(QStringLiteral("/test"), &control, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        QTextStream(stderr) << "notification_server: cannot own the name: " << bus.lastError().message() << "\n";
        return 1;
    }
    // Printed only once the name is owned. Qt::endl flushes, so a process reading stdout can start
    // sending right away.
    QTextStream(stdout) << "ready" << Qt::endl;
    return app.exec();
}

#include "notification_server.moc"
