/*
 * Builds a command ready to paste into a shell, leaving words of safe characters bare and
 * single-quoting the rest.
 */
#include "SetupHint.h"

#include <QRegularExpression>

namespace halyard {

QString shellQuoted(const QString& word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:@%+=,-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    // Each quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'; an empty
    // word matches nothing and becomes ''.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString cleatInitCommand(const QString& program, const QString& machineName)
{
    const QString name = machineName.trimmed().isEmpty() ? QStringLiteral("this-computer") : machineName.trimmed();
    return shellQuoted(program.isEmpty() ? QStringLiteral("cleat") : program)
           + QStringLiteral(" init --relay http://127.0.0.1:7718 --name ") + shellQuoted(name);
}

} // namespace halyard
