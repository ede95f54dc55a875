#pragma once

#include "UpdaterFiles.h"
#include "UpdaterRules.h"
#include "base/Clock.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTemporaryFile;

namespace halyard {

class WakeSignal;

// Finds newer releases on the update host, and on request downloads one,
// proves it is an untouched, newer, signed Halyard, puts it in place of this
// installation and relaunches. Every refusal ends in Failed with a sentence.
class Updater : public QObject {
    Q_OBJECT
public:
    using Release = update::Release;
    enum class State { Idle, Checking, Downloading, Installing, UpToDate, Failed };

    static constexpr double kFirstCheckSeconds = 30;
    static constexpr double kCheckEverySeconds = 7200;
    static constexpr double kWakeCheckAge = 1800;
    static constexpr int kRequestTimeoutMs = 20000;

    // Where releases come from and what is being replaced.
    struct Config {
        QUrl releaseList;
        QString host;
        QString appId;
        QString runningVersion;
        QString installRoot;            // the folder holding bin/halyard
        QList<QSslCertificate> trusted; // added to the system's authorities
        QByteArray publicKey;
        QString updates;                // the working folders' parent

        // The build's configuration; a test build also reads
        // HALYARD_UPDATE_URL and HALYARD_UPDATE_CA.
        static Config fromBuild();
    };
    // What follows a successful replacement.
    struct Effects {
        std::function<void(const QString& root)> restartServices;
        std::function<void(const QString& program)> relaunch;
        std::function<void()> quit;
        update::RenameFn rename;
        static Effects real();
    };

    explicit Updater(QObject* parent = nullptr);
    Updater(Config config, Effects effects, QObject* parent = nullptr);
    ~Updater() override;

    static Updater& shared();
    // Installs another updater as the shared one (tests); nullptr restores the default.
    static void setShared(Updater* updater);

    const Config& config() const { return m_config; }
    std::optional<Release> available() const { return m_available; }
    State state() const { return m_state; }
    QString failureMessage() const { return m_failureMessage; }
    // Clock::now() at the end of the last check, or a negative value before the first.
    double lastCheck() const { return m_lastCheck; }
    bool busy() const { return m_state == State::Downloading || m_state == State::Installing; }

    // Checks 30 s from now, then every 7200 s and after waking; removes what
    // an earlier update left behind.
    virtual void start();
    // Checks unless automatic checks are off, one is in progress, or the last
    // one ended less than maxAgeSeconds ago.
    virtual void checkIfStale(double maxAgeSeconds);
    // Fetches the release list.
    virtual void check();
    // Checks, then downloads, verifies and installs the available release;
    // ends in Failed, or in this process quitting for the new one.
    virtual void install();
    // The computer woke from sleep.
    void woke();

    // Setters for tests and for the real checks.
    void setAvailable(const std::optional<Release>& release);
    void setState(State state, const QString& failureMessage = {});

signals:
    void availableChanged();
    void stateChanged();
    void lastCheckChanged();

protected:
    double m_lastCheck = -1;

private:
    void fetch(std::function<void()> then);
    void fetched(QNetworkReply* reply);
    void download(const Release& release);
    void downloaded(QNetworkReply* reply, const Release& release, bool offHost);
    void prepared(const QString& workFolder, const std::variant<QString, QString>& result);
    void fail(const QString& message, const QString& workFolder = {});
    void automaticCheck();
    void cleanUpEarlierUpdate();
    QNetworkAccessManager& network();
    QNetworkRequest request(const QUrl& url) const;

    Config m_config;
    Effects m_effects;
    std::optional<Release> m_available;
    State m_state = State::Idle;
    QString m_failureMessage;
    QNetworkAccessManager* m_network = nullptr;
    std::unique_ptr<QTemporaryFile> m_download;
    Timer m_first;
    Timer m_timer;
    QPointer<WakeSignal> m_wake;
    bool m_started = false;
};

} // namespace halyard
