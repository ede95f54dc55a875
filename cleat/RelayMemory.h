#pragma once

#include "MeshSource.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace cleat {

// What this machine must remember across restarts to refuse replays: its own
// run number (which orders its states before every later run's), the newest
// run seen of every other machine, and the requests it took on, kept until
// their deadline has passed. One file in the home, written atomically.
class RelayMemory {
public:
    explicit RelayMemory(QString path);

    // Reads the file (a missing one is an empty memory) and counts this run;
    // false with one line when it can't be read or written.
    bool open(QString* error);
    qint64 boot() const { return boot_; }

    qint64 knownBoot(const QString& machine) const;
    // Remembers a newer run of a machine; older ones change nothing.
    void noteBoot(const QString& machine, qint64 boot);

    struct Act {
        qint64 deadlineMs = 0;
        bool done = false; // false while it is being carried out, or if we died doing so
        ActOutcome out;
    };
    std::optional<Act> act(const QString& key) const;
    // Records a request before it is carried out, so a crash in between
    // leaves it refused rather than repeated. False when it is already known
    // or the record could not be saved.
    bool beginAct(const QString& key, qint64 deadlineMs, qint64 nowMs);
    void finishAct(const QString& key, const ActOutcome& out);

private:
    bool save(QString* error = nullptr) const; // with mu_ held
    void forgetPast(qint64 nowMs);

    QString path_;
    mutable std::mutex mu_;
    qint64 boot_ = 0;
    QHash<QString, qint64> boots_;
    QHash<QString, Act> acts_;
};

} // namespace cleat
