#pragma once

// Spoken test sentences and the word error rate they are judged by.

#include "conversation/speech/SpeechModel.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace halyard::test {

// Why speech tests cannot run here, or empty.
inline QString speechSkipReason()
{
    if (!speech::installed())
        return QStringLiteral("the speech model is not installed and could not be fetched (scripts/fetch-speech-model)");
    if (QStandardPaths::findExecutable("espeak-ng").isEmpty())
        return QStringLiteral("espeak-ng is not installed (scripts/bootstrap)");
    return {};
}

// `text` spoken by espeak-ng into a WAVE file.
inline bool speak(const QString& text, const QString& wavPath, int wordsPerMinute = 160, const QString& voice = "en-us")
{
    QProcess p;
    p.start("espeak-ng", {"-v", voice, "-s", QString::number(wordsPerMinute), "-w", wavPath, text});
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

inline QStringList words(const QString& s)
{
    QString t = s.toLower();
    for (QChar& c : t)
        if (!c.isLetterOrNumber() && c != '\'')
            c = ' ';
    return t.split(' ', Qt::SkipEmptyParts);
}

// One word written joined on one side and split on the other ("frontend",
// "front end") is one spelling: neighbours in `a` are joined where `other`
// has them as one word.
inline void joinAsIn(QStringList& a, const QStringList& other)
{
    for (qsizetype i = 0; i + 1 < a.size(); ++i)
        if (other.contains(a[i] + a[i + 1])) {
            a[i] += a[i + 1];
            a.removeAt(i + 1);
        }
}

// Word edits (substitutions, insertions, deletions) over the reference's
// words, both sides read the same way: case, punctuation and hyphens aside.
inline double wordErrorRate(const QString& reference, const QString& heard)
{
    QStringList r = words(reference), h = words(heard);
    joinAsIn(h, r);
    joinAsIn(r, h);
    std::vector<int> prev(size_t(h.size() + 1)), cur(prev.size());
    for (size_t j = 0; j < prev.size(); ++j)
        prev[j] = int(j);
    for (qsizetype i = 1; i <= r.size(); ++i) {
        cur[0] = int(i);
        for (qsizetype j = 1; j <= h.size(); ++j)
            cur[size_t(j)] = std::min({prev[size_t(j)] + 1, cur[size_t(j - 1)] + 1,
                                       prev[size_t(j - 1)] + (r[i - 1] == h[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    return r.isEmpty() ? (h.isEmpty() ? 0.0 : 1.0) : double(prev[size_t(h.size())]) / double(r.size());
}

} // namespace halyard::test
