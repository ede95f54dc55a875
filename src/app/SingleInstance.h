#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace halyard {

// One Halyard per user session. The first start holds a lock in the user's
// runtime folder and listens on a socket beside it that only this user can
// reach; a later start hands its arguments over and ends. The kernel lets go
// of the lock when its holder ends, crashed or not, so a stale socket never
// blocks a start.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Role { First, HandedOver, Failed };
    // How long a start keeps asking a running one, and one answer's limit.
    static constexpr int kClaimMs = 10000;
    static constexpr int kAnswerMs = 1000;

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and listens, or hands `args` to the instance that holds
    // it. Failed comes with error(): a running one that did not answer, or a
    // runtime folder that can't be used.
    Role claim(const QStringList& args);
    QString error() const { return m_error; }

    // The session's name: the display and the settings folder, hashed; the
    // socket and lock live in the runtime folder under it.
    static QString socketPath();

signals:
    // A later start's arguments (program name left out).
    void startedAgain(const QStringList& args);

private:
    void release();
    bool handOver(const QStringList& args, qint64 withinMs);
    void accept();

    int m_lock = -1;
    QLocalServer* m_server = nullptr;
    QString m_error;
};

} // namespace halyard
