/*
 * Reads the connector's two services from disk and stops those running a given executable. Each
 * label can appear in two places. One is a systemd user unit, whose program unitProgram takes from
 * ExecStart. The other is a pid file, whose process executable is read from /proc. Both paths are
 * compared only after resolved normalises them. Matching units are stopped with systemctl --user,
 * and matching processes get SIGTERM.
 */
#include "ConnectorServices.h"

#include "connector/ConnectorClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>

namespace halyard::services {

namespace {

QString resolved(const QString& path)
{
    // canonicalFilePath is empty for a path that doesn't exist, so the cleaned path is used and
    // the comparison still works.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

// The executable of a running process, or empty.
QString processExecutable(qint64 pid)
{
    // Empty when the process is gone or the link can't be read, which never matches a target.
    QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // A file replaced while the process ran reads as "path (deleted)".
    exe.remove(QStringLiteral(" (deleted)"));
    return exe;
}

void stopUnit(const QString& label)
{
    const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (systemctl.isEmpty())
        return;
    QProcess p;
    p.start(systemctl, {QStringLiteral("--user"), QStringLiteral("stop"), label + QStringLiteral(".service")});
    // Waits up to 10 s, then kills systemctl itself; the stop's exit status is not checked.
    if (!p.waitForFinished(10000))
        p.kill();
}

} // namespace

QString unitDir()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset, empty or relative XDG_CONFIG_HOME falls back to ~/.config.
    if (!QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/systemd/user");
}

QString unitPath(const QString& label) { return unitDir() + QLatin1Char('/') + label + QStringLiteral(".service"); }

QString pidFilePath(const QString& label)
{
    // A label ending in ".relay" maps to relay.pid; every other label maps to connector.pid.
    const QString file = label.endsWith(QLatin1String(".relay")) ? QStringLiteral("relay.pid")
                                                                 : QStringLiteral("connector.pid");
    return ConnectorClient::homeDir() + QLatin1Char('/') + file;
}

std::optional<QString> unitProgram(const QByteArray& unitText)
{
    for (const QString& raw : QString::fromUtf8(unitText).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.startsWith(QLatin1String("ExecStart=")))
            continue;
        // mid(10) drops the 10 characters of "ExecStart=". Only the first ExecStart line is used.
        QString value = line.mid(10).trimmed();
        // Prefixes that change how systemd runs it, not what.
        while (!value.isEmpty() && QStringLiteral("-@:+!").contains(value.front()))
            value.remove(0, 1);
        QString word;
        // Inside quotes, a backslash takes the next character literally and the closing quote ends
        // the word; without a closing quote the word runs to the end of the line.
        if (value.startsWith(QLatin1Char('"'))) {
            for (qsizetype i = 1; i < value.size(); ++i) {
                const QChar c = value.at(i);
                if (c == QLatin1Char('\\') && i + 1 < value.size()) {
                    word += value.at(++i);
                } else if (c == QLatin1Char('"')) {
                    break;
                } else {
                    word += c;
                }
            }
        } else {
            // An unquoted word ends at the first space.
            word = value.section(QLatin1Char(' '), 0, 0);
        }
        // Doubled % and $ are systemd's escapes and collapse to one character.
        word.replace(QStringLiteral("%%"), QStringLiteral("%"));
        word.replace(QStringLiteral("$$"), QStringLiteral("$"));
        // An empty first word returns none without looking at later ExecStart lines.
        return word.isEmpty() ? std::nullopt : std::optional<QString>(word);
    }
    return std::nullopt;
}

bool relayInstalled()
{
    const QString relay = labels().at(1);
    // Either form counts: the unit file or the pid file for labels().at(1), the relay label.
    return QFile::exists(unitPath(relay)) || QFile::exists(pidFilePath(relay));
}

void stopServicesOf(const QString& executable)
{
    const QString target = resolved(executable);
    for (const QString& label : labels()) {
        QFile unit(unitPath(label));
        if (unit.open(QIODevice::ReadOnly)) {
            // Reads at most 64 KiB of the unit file.
            const auto program = unitProgram(unit.read(64 * 1024));
            if (program && resolved(*program) == target)
                stopUnit(label);
        }
        QFile pidFile(pidFilePath(label));
        if (pidFile.open(QIODevice::ReadOnly)) {
            // Reads at most 32 bytes. Text that doesn't parse gives 0, and the pid > 1 check then
            // skips it along with pid 1.
            const qint64 pid = QString::fromLatin1(pidFile.read(32)).trimmed().toLongLong();
            // Comparing the process's executable means a reused pid held by another program is not
            // signalled.
            if (pid > 1 && resolved(processExecutable(pid)) == target)
                ::kill(pid_t(pid), SIGTERM);
        }
    }
}

} // namespace halyard::services
