#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace cleat {

// One pane as `list-panes -a` describes it.
struct TmuxPane {
    QString socket;   // the server's socket path
    qint64 serverPid = 0;
    QString id;       // "%12", unique for the server's life
    qint64 pid = 0;   // the pane's first process
    QString session;
    int window = 0;
    int pane = 0;
    QString title;
    QString path;     // tmux's idea of the current folder
    QString changeKey; // moves when the pane's screen may have changed
    int height = 0;

    bool operator==(const TmuxPane&) const = default;
};

// The list-panes format. Records start with a marker that holds a nonce
// chosen per call, so a folder name with a line break or a title a program
// set cannot forge a record or a field.
QString paneFormat(const QString& nonce);
QList<TmuxPane> parsePanes(const QByteArray& output, const QString& nonce, const QString& socket);

// Sockets of this user's tmux servers: every socket in $TMUX_TMPDIR (or
// /tmp)/tmux-UID, then the extra ones.
QStringList tmuxSockets(uint uid, const QStringList& extra);

// Drops control characters and line breaks from text a pane reports, so a
// name or title stays one readable line.
QString oneLine(const QString& text, int maxLength = 200);

// Types text as the keys of a terminal would, without tmux reading key names:
// line breaks become LF, other control characters are dropped.
QString typeableText(const QString& text);

// One tmux server, spoken to through its socket with argument vectors.
class Tmux {
public:
    explicit Tmux(QString socket) : socket_(std::move(socket)) {}

    const QString& socket() const { return socket_; }
    // Nothing when no server answers.
    std::optional<QList<TmuxPane>> listPanes() const;
    // The visible screen, or the last `history` lines when history > 0.
    std::optional<QStringList> capture(const QString& pane, int history = 0) const;
    bool typeLiteral(const QString& pane, const QString& text, QString* error) const;
    bool sendKeys(const QString& pane, const QStringList& keys, QString* error) const;
    bool killPane(const QString& pane, QString* error) const;
    // Selects the pane's window and the pane, switching a client to it when
    // none shows its session; client is the pid of the one that shows it, or 0.
    bool focus(const QString& pane, qint64* client, QString* error) const;
    // A new window (or session when no server runs) running argv in cwd;
    // returns the new pane's id.
    std::optional<QString> newWindow(const QString& cwd, const QStringList& argv, QString* error) const;

    static QString version(); // "tmux 3.3a" or empty
    static bool installed();

private:
    struct Result {
        bool ok = false;
        QByteArray out;
        QString error;
    };
    Result run(const QStringList& args, int timeoutMs = 3000) const;

    QString socket_;
};

} // namespace cleat
