/*
 * Handles starting at login through one XDG desktop entry file, whose presence alone counts as
 * enabled. entryPath uses the given folder, or the autostart folder under the generic config
 * location. setEnabled(true) builds the text with entryText and writes it through a save file;
 * setEnabled(false) removes the file. entryText quotes the program with execQuoted, then doubles
 * every backslash again for the key-value level of the format.
 */
#include "platform/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace halyard {

namespace {

// An Exec argument in double quotes, as the desktop entry format reads it:
// the quoted characters escaped with a backslash, a percent sign doubled.
QString execQuoted(const QString& program)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : program) {
        // These four characters take a backslash inside double quotes; any other character passes
        // through unchanged.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        // A single percent would start a field code, so it is doubled to stand for itself.
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    return out + QLatin1Char('"');
}

} // namespace

AutostartLoginItem::AutostartLoginItem(const QString& folder, const QString& program)
    : m_folder(folder), m_program(program)
{
}

QString AutostartLoginItem::entryPath() const
{
    QString folder = m_folder;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
    return folder + QStringLiteral("/halyard.desktop");
}

bool AutostartLoginItem::enabled() const
{
    return QFileInfo::exists(entryPath());
}

std::optional<QByteArray> AutostartLoginItem::entryText(const QString& program)
{
    // A line break would end the Exec line early and start a new key, so such a path is refused.
    if (program.contains(QLatin1Char('\n')) || program.contains(QLatin1Char('\r')))
        return std::nullopt;
    // The desktop entry format escapes a backslash once more outside the quoting.
    QString exec = execQuoted(program);
    // Example: the path /a"b becomes "/a\"b" after execQuoted and "/a\\"b" after this line.
    exec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Halyard\n"
                          "Comment=Your coding agents at the edge of the screen\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(exec)
        .toUtf8();
}

std::optional<QString> AutostartLoginItem::setEnabled(bool on)
{
    const QString path = entryPath();
    if (!on) {
        // exists() follows links, so a dangling symlink reads as absent; the isSymLink check makes
        // sure it is still removed.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return std::nullopt;
        // One unlink: the entry is there or it isn't.
        if (!QFile::remove(path))
            return QStringLiteral("Couldn't remove %1.").arg(QDir::toNativeSeparators(path));
        return std::nullopt;
    }
    // With no program given, the running executable's canonical path is used, with symlinks
    // resolved.
    const QString program =
        m_program.isEmpty() ? QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath() : m_program;
    const auto text = entryText(program);
    if (!text)
        return QStringLiteral("Halyard's path can't go into a start-up entry.");
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("Couldn't make the folder %1.").arg(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and commit() swaps it in, so a short write or a failed
    // commit leaves any earlier entry as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(*text) != text->size() || !file.commit())
        return QStringLiteral("Couldn't write %1: %2.").arg(QDir::toNativeSeparators(path), file.errorString());
    return std::nullopt;
}

} // namespace halyard
