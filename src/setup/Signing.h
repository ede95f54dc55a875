#pragma once

#include "Locked.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace halyard {

// The connector's integrity check: `cleat.sig` beside the executable must be
// an Ed25519 signature of the whole file by the key Halyard was built with.
// A passed check is remembered for the same unchanged pair of files.
class Signing {
public:
    struct Failure {
        QString errorDescription;
    };

    // publicKey: the raw 32 bytes of an Ed25519 public key.
    explicit Signing(QByteArray publicKey);
    // The key compiled into halyard.
    static Signing& builtIn();

    QByteArray publicKey() const { return m_key; }
    // An Ed25519 signature of `message` by `key` (raw 32 bytes).
    static bool verify(const QByteArray& key, const QByteArray& message, const QByteArray& signature);

    // None when the executable may run, else the failure naming what was found.
    std::optional<Failure> check(const QString& executable) const;

    static QString signatureFile(const QString& executable) { return executable + QStringLiteral(".sig"); }
    static QString failureMessage(const QString& executable, const QString& reason);

private:
    // Identity of the two files as last seen by a passed check.
    struct Stamp {
        QString path;
        qint64 inode = 0, size = 0, mtimeNs = 0, ctimeNs = 0;
        qint64 sigInode = 0, sigSize = 0, sigMtimeNs = 0, sigCtimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    static std::optional<Stamp> stampOf(const QString& executable);

    QByteArray m_key;
    mutable Locked<std::optional<Stamp>> m_passed;
};

} // namespace halyard
