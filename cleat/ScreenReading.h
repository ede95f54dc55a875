#pragma once

#include "connector/Records.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace cleat {

// What an agent's screen says about it.
struct ScreenReading {
    enum State { Unknown, Working, Choice, Idle };
    State state = Unknown;
    QString activity;                  // Working: the status line, shortened
    QString question;                  // Choice
    QList<halyard::Option> options;    // Choice, numbered from 1
    QString lastMessage;               // Idle: the agent's last words above the prompt

    bool operator==(const ScreenReading&) const = default;
};

// Reads the visible lines of an agent's pane: a numbered choice at the bottom
// waiting for a key, a working line, or an idle prompt.
ScreenReading readScreen(const QStringList& lines);

// Whether a question that offered these options (none when its menu could not
// be read) is still what the screen asks.
bool stillAsks(const ScreenReading& screen, const QList<halyard::Option>& asked);

// The keys that pick option n in that kind's menu, and those that interrupt it.
QStringList answerKeys(const QString& kind, qint64 n);
QStringList stopKeys(const QString& kind);

} // namespace cleat
