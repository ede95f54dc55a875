/*
 * Talks to a tmux server through its socket and parses what it reports. run prefixes "tmux -S
 * socket" to each argument vector and turns spawn failure, timeout or stderr into a one-line
 * error. listPanes pairs paneFormat with parsePanes through a per-call nonce, so the separators
 * can't be forged by pane text. Other methods each issue one or a few tmux commands and pass their
 * error back.
 */
#include "Tmux.h"

#include "Spawn.h"

#include <QRandomGenerator>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace cleat {

namespace {

const QString kRecord = QStringLiteral("\x1e");
const QString kField = QStringLiteral("\x1f");
// Number of fields in paneFormat; parsePanes drops records with any other count.
constexpr int kPaneFields = 13;

} // namespace

// Each field is preceded by the separator plus the nonce. With nonce "k3" a record reads marker,
// "k3", separator, "k3", pane id, separator, "k3", pane pid, and so on.
QString paneFormat(const QString& nonce)
{
    const QString sep = kField + nonce;
    const QStringList fields{
        QStringLiteral("#{pane_id}"),        QStringLiteral("#{pane_pid}"),     QStringLiteral("#{pid}"),
        QStringLiteral("#{session_name}"),   QStringLiteral("#{window_index}"), QStringLiteral("#{pane_index}"),
        QStringLiteral("#{window_activity}"), QStringLiteral("#{cursor_x}"),    QStringLiteral("#{cursor_y}"),
        QStringLiteral("#{history_size}"),   QStringLiteral("#{pane_height}"),
        // Free text last.
        QStringLiteral("#{pane_title}"),     QStringLiteral("#{pane_current_path}"),
    };
    return kRecord + nonce + sep + fields.join(sep);
}

QList<TmuxPane> parsePanes(const QByteArray& output, const QString& nonce, const QString& socket)
{
    QList<TmuxPane> panes;
    // Without a nonce, the separators would be bare control characters that a title or path could
    // contain.
    if (nonce.isEmpty())
        return panes;
    const QString text = QString::fromUtf8(output);
    const QString sep = kField + nonce;
    // Element 0 holds whatever came before the first marker and is skipped.
    const QStringList records = text.split(kRecord + nonce + sep);
    for (qsizetype r = 1; r < records.size(); ++r) {
        QString rec = records[r];
        if (rec.endsWith(QLatin1Char('\n')))
            rec.chop(1);
        const QStringList f = rec.split(sep);
        // Thirteen fields, and a pane id beginning with '%', or the record is dropped.
        if (f.size() != kPaneFields || !f[0].startsWith(QLatin1Char('%')))
            continue;
        bool okPid = false, okServer = false;
        TmuxPane p;
        p.socket = socket;
        p.id = f[0];
        p.pid = f[1].toLongLong(&okPid);
        p.serverPid = f[2].toLongLong(&okServer);
        if (!okPid || !okServer || p.pid <= 0)
            continue;
        p.session = f[3];
        p.window = f[4].toInt();
        p.pane = f[5].toInt();
        // Joins activity, cursor position, history size, height and title, so a change in any of
        // them gives a new key.
        p.changeKey = QStringList{f[6], f[7], f[8], f[9], f[10], f[11]}.join(QLatin1Char(','));
        p.height = f[10].toInt();
        p.title = f[11];
        p.path = f[12];
        panes << p;
    }
    return panes;
}

QStringList tmuxSockets(uint uid, const QStringList& extra)
{
    QString base = qEnvironmentVariable("TMUX_TMPDIR");
    if (base.isEmpty())
        base = QStringLiteral("/tmp");
    const QDir dir(QStringLiteral("%1/tmux-%2").arg(base).arg(uid));
    QStringList found;
    const QStringList names = dir.entryList(QDir::System | QDir::Hidden | QDir::Files, QDir::Name);
    for (const QString& n : names) {
        const QByteArray path = dir.filePath(n).toLocal8Bit();
        struct stat st {};
        // lstat doesn't follow symlinks, so only real sockets owned by uid are listed.
        if (::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == uid)
            found << dir.filePath(n);
    }
    for (const QString& e : extra) {
        // Extra sockets are made absolute and skipped when already found.
        const QString abs = QFileInfo(e).absoluteFilePath();
        if (!found.contains(abs))
            found << abs;
    }
    return found;
}

// Whitespace runs collapse to one space, and leading and trailing spaces vanish because a space is
// only written before the next kept character. Example: "  a\n\tb  " gives "a b". Stops at
// maxLength characters.
QString oneLine(const QString& text, int maxLength)
{
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), maxLength));
    bool space = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            space = !out.isEmpty();
            continue;
        }
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            continue;
        if (space)
            out += QLatin1Char(' ');
        space = false;
        out += c;
        if (out.size() >= maxLength)
            break;
    }
    return out;
}

QString typeableText(const QString& text)
{
    QString t = text;
    // CRLF is handled before the lone CR, or "a\r\nb" would become two line breaks; "a\r\nb\rc"
    // gives "a\nb\nc".
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QString out;
    out.reserve(t.size());
    for (const QChar c : t)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\t') || c.category() != QChar::Other_Control)
            out += c;
    return out;
}

Tmux::Result Tmux::run(const QStringList& args, int timeoutMs) const
{
    const SpawnResult r = spawnProgram(QStringList{QStringLiteral("tmux"), QStringLiteral("-S"), socket_} + args, timeoutMs);
    Result out;
    out.ok = r.ok();
    out.out = r.out;
    // Checked in this order, so a missing tmux or a timeout is reported before any stderr text.
    if (!r.started)
        out.error = QStringLiteral("tmux isn't installed");
    else if (r.timedOut)
        out.error = QStringLiteral("tmux didn't answer");
    else if (!out.ok)
        out.error = oneLine(QString::fromUtf8(r.err)).isEmpty() ? QStringLiteral("tmux failed")
                                                                 : oneLine(QString::fromUtf8(r.err));
    return out;
}

std::optional<QList<TmuxPane>> Tmux::listPanes() const
{
    // A fresh random 64-bit value in base 36 for each call.
    const QString nonce = QString::number(QRandomGenerator::global()->generate64(), 36);
    const Result r = run({QStringLiteral("list-panes"), QStringLiteral("-a"), QStringLiteral("-F"), paneFormat(nonce)});
    if (!r.ok)
        return std::nullopt;
    return parsePanes(r.out, nonce, socket_);
}

std::optional<QStringList> Tmux::capture(const QString& pane, int history) const
{
    // -J joins wrapped lines into one; -S with a negative number starts that many lines back in
    // the history.
    QStringList args{QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-J"), QStringLiteral("-t"), pane};
    if (history > 0)
        args << QStringLiteral("-S") << QString::number(-history);
    const Result r = run(args);
    if (!r.ok)
        return std::nullopt;
    QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
    // Blank lines at the bottom of the screen are dropped.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines;
}

bool Tmux::typeLiteral(const QString& pane, const QString& text, QString* error) const
{
    // -l sends the text as characters rather than key names, and "--" keeps text starting with '-'
    // from being read as an option.
    const Result r = run({QStringLiteral("send-keys"), QStringLiteral("-l"), QStringLiteral("-t"), pane,
                          QStringLiteral("--"), typeableText(text)});
    if (!r.ok && error)
        *error = r.error;
    return r.ok;
}

bool Tmux::sendKeys(const QString& pane, const QStringList& keys, QString* error) const
{
    const Result r = run(QStringList{QStringLiteral("send-keys"), QStringLiteral("-t"), pane, QStringLiteral("--")} + keys);
    if (!r.ok && error)
        *error = r.error;
    return r.ok;
}

bool Tmux::killPane(const QString& pane, QString* error) const
{
    const Result r = run({QStringLiteral("kill-pane"), QStringLiteral("-t"), pane});
    if (!r.ok && error)
        *error = r.error;
    return r.ok;
}

bool Tmux::focus(const QString& pane, qint64* client, QString* error) const
{
    // The window first, then the pane; the first failure is returned.
    for (const QString& verb : {QStringLiteral("select-window"), QStringLiteral("select-pane")}) {
        const Result r = run({verb, QStringLiteral("-t"), pane});
        if (!r.ok) {
            if (error)
                *error = r.error;
            return false;
        }
    }
    // Failures of these two aren't checked; empty output leaves *client at 0 and the call still
    // returns true.
    const Result session = run({QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("-t"), pane,
                                QStringLiteral("#{session_name}")});
    const Result clients = run({QStringLiteral("list-clients"), QStringLiteral("-F"),
                                QStringLiteral("#{client_name}\x1f#{client_pid}\x1f#{client_session}")});
    const QString name = QString::fromUtf8(session.out).trimmed();
    QString other;
    qint64 otherPid = 0;
    *client = 0;
    for (const QString& line : QString::fromUtf8(clients.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qint64 pid = line.section(QLatin1Char('\x1f'), 1, 1).toLongLong();
        // The first client on the pane's session wins; the first client on any other session is
        // kept as the fallback.
        if (line.section(QLatin1Char('\x1f'), 2) == name) {
            if (!*client)
                *client = pid;
        } else if (other.isEmpty()) {
            other = line.section(QLatin1Char('\x1f'), 0, 0);
            otherPid = pid;
        }
    }
    // No terminal shows that session: bring it to the one that shows tmux.
    if (!*client && !other.isEmpty()
        && run({QStringLiteral("switch-client"), QStringLiteral("-c"), other, QStringLiteral("-t"), pane}).ok)
        *client = otherPid;
    return true;
}

std::optional<QString> Tmux::newWindow(const QString& cwd, const QStringList& argv, QString* error) const
{
    // More than one word makes tmux run the program directly rather than through a shell.
    QStringList program = argv;
    // A single word gets /usr/bin/env in front, so {"htop"} becomes {"/usr/bin/env", "htop"}.
    if (program.size() == 1)
        program.prepend(QStringLiteral("/usr/bin/env"));
    // If list-sessions fails, no server is taken to be running, so a detached session is created
    // instead of a window.
    const bool running = run({QStringLiteral("list-sessions")}).ok;
    QStringList args = running ? QStringList{QStringLiteral("new-window")}
                               : QStringList{QStringLiteral("new-session"), QStringLiteral("-d")};
    // -P with -F prints the new pane's id, which is returned trimmed.
    args << QStringLiteral("-P") << QStringLiteral("-F") << QStringLiteral("#{pane_id}") << QStringLiteral("-c") << cwd
         << QStringLiteral("--") << program;
    const Result r = run(args);
    if (!r.ok) {
        if (error)
            *error = r.error;
        return std::nullopt;
    }
    return QString::fromUtf8(r.out).trimmed();
}

QString Tmux::version()
{
    const SpawnResult r = spawnProgram({QStringLiteral("tmux"), QStringLiteral("-V")}, 3000);
    return r.ok() ? QString::fromUtf8(r.out).trimmed() : QString();
}

bool Tmux::installed() { return !findProgram(QStringLiteral("tmux")).isEmpty(); }

} // namespace cleat
