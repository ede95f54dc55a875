/*
 * Starts a separate notification server process and waits for it to print "ready". It then reads
 * what the server recorded and drives its actions through a control interface at /test under the
 * org.freedesktop.Notifications name. calls and closed fetch JSON arrays that the Calls and Closed
 * methods return as strings, and invoke and reply forward to Invoke and Reply. stop terminates the
 * process, then waits until the name leaves the session bus, so a later start can claim it. The
 * destructor calls stop.
 */
#pragma once

// Drives our test notification server (tests/app/notification_server.cpp)
// on the private session bus of a test run under dbus-run-session.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

namespace halyard::test {

class TestNotificationServer {
public:
    ~TestNotificationServer() { stop(); }

    // Starts the server and waits until it owns the name.
    bool start(const QStringList& args = {})
    {
        // Stderr goes straight to the test's own stderr, and stdout is kept so the ready line can
        // be read from it.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(HALYARD_NOTIFICATION_SERVER), args);
        // A server that does not start within 5 s, or prints nothing within 10 s, counts as
        // failed. Otherwise the first output read must contain "ready".
        if (!m_process.waitForStarted(5000) || !m_process.waitForReadyRead(10000))
            return false;
        return m_process.readAllStandardOutput().contains("ready");
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        // Terminate gets 3 s to work before a kill, and the kill gets 3 s more.
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
        // Gone from the bus before the next one takes the name.
        QDeadlineTimer deadline(5000);
        auto* bus = QDBusConnection::sessionBus().interface();
        // Without a session bus interface the wait is skipped. Otherwise it polls every 20 ms for
        // up to 5 s.
        while (bus && bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")) && !deadline.hasExpired())
            QThread::msleep(20);
    }

    QJsonArray calls() const { return array(QStringLiteral("Calls")); }
    // The posts with this summary, oldest first.
    QList<QJsonObject> calls(const QString& summary) const
    {
        QList<QJsonObject> out;
        for (const QJsonValue& c : calls())
            if (c.toObject().value("summary").toString() == summary)
                out << c.toObject();
        return out;
    }
    QJsonArray closed() const { return array(QStringLiteral("Closed")); }
    void invoke(uint id, const QString& action) const { control().call(QStringLiteral("Invoke"), id, action); }
    void reply(uint id, const QString& text) const { control().call(QStringLiteral("Reply"), id, text); }

private:
    // A new proxy is built on each call, so no interface state is kept between calls.
    QDBusInterface control() const
    {
        return QDBusInterface(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/test"),
                              QStringLiteral("dev.cleat.TestNotifications"));
    }
    QJsonArray array(const QString& method) const
    {
        QDBusReply<QString> r = control().call(method);
        // An invalid reply, such as the server having gone or the method failing, yields an empty
        // array rather than an error.
        return r.isValid() ? QJsonDocument::fromJson(r.value().toUtf8()).array() : QJsonArray();
    }

    QProcess m_process;
};

} // namespace halyard::test
