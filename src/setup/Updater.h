#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace halyard {

// Finds and installs new releases of Halyard. This first version never finds
// one; it keeps the interface the menus, the bar and the delegate use.
class Updater : public QObject {
    Q_OBJECT
public:
    struct Release {
        QString version;
        bool operator==(const Release&) const = default;
    };
    enum class State { Idle, Checking, Downloading, Installing, Failed };

    explicit Updater(QObject* parent = nullptr);
    ~Updater() override;

    static Updater& shared();
    // Installs another updater as the shared one (tests); nullptr restores the default.
    static void setShared(Updater* updater);

    std::optional<Release> available() const { return m_available; }
    State state() const { return m_state; }
    QString failureMessage() const { return m_failureMessage; }
    // Clock::now() of the last check, or a negative value before the first.
    double lastCheck() const { return m_lastCheck; }

    // Starts the periodic checks.
    virtual void start();
    // Checks now when the last check is older than maxAgeSeconds.
    virtual void checkIfStale(double maxAgeSeconds);
    // Downloads and installs the available release; ends in Idle (the
    // application restarts) or Failed with a message.
    virtual void install();

    // Setters for tests and for the real checks.
    void setAvailable(const std::optional<Release>& release);
    void setState(State state, const QString& failureMessage = {});

signals:
    void availableChanged();
    void stateChanged();

protected:
    double m_lastCheck = -1;

private:
    std::optional<Release> m_available;
    State m_state = State::Idle;
    QString m_failureMessage;
};

} // namespace halyard
