#pragma once

// Every user default of the application in one place: its key, its type and
// its value when absent. Nothing else names a key.
//
//   Prefs::shared().theme();                       // read
//   Prefs::shared().setToolbarEdge("left");        // store; changed(ToolbarEdge) if it changed
//   connect(&Prefs::shared(), &Prefs::changed, this, [](Prefs::Key k) { ... });
//
// The shared one keeps them in $XDG_CONFIG_HOME/halyard/halyard.conf
// (~/.config when unset), opened afresh for every read and write. A Prefs
// over another QSettings (tests, the bar's environment) reads and writes
// that file; its signal reports its own writes.

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace halyard {

class Prefs : public QObject {
    Q_OBJECT
public:
    enum Key {
        DoubleOption,      // bool, true: a double tap of Alt opens Talk listening
        OptionSpace,       // bool, true: Alt+Space toggles Talk
        AskedTrust,        // bool, false: the keyboard permission was asked for once
        Notify,            // bool, true: system notifications
        Theme,             // string, "cleat-black": a theme id or "system"
        PlaySounds,        // bool, true
        Sound,             // string, "classic"
        SoundVolume,       // double, 0.8
        UpdateNoticed,     // string, none: the release last announced
        CollapsedMachines, // string list, empty: folded machines of the agents list
        ToolbarEdge,       // string, "right": "right", "left" or "off"
        BarPosition,       // double, none: the bar's centre as a fraction from the top; none places it automatically
        Mascot,            // bool, true
        ListenOnOpen,      // bool, true: Talk starts listening when opened
        AutoUpdateCheck,   // bool, true
        ReduceMotion,      // bool, false: animations jump to their end
        WatchedAppClass,   // string, empty: window class of the application whose slim window the bar avoids
        WatchedAppName,    // string, empty: its name in the window list
    };
    Q_ENUM(Key)

    // Over `settings` (not owned; must outlive this), or the application's file.
    explicit Prefs(QSettings* settings = nullptr, QObject* parent = nullptr);
    ~Prefs() override;
    // The application's preferences; views and controllers use this one.
    static Prefs& shared();

    // The application's preferences file.
    static QString filePath();

    static QString keyName(Key key);
    static QVariant fallback(Key key); // invalid for keys that are absent by default
    static QList<Key> allKeys();

    bool doubleOption() const { return boolOf(DoubleOption); }
    void setDoubleOption(bool on) { store(DoubleOption, on); }
    bool optionSpace() const { return boolOf(OptionSpace); }
    void setOptionSpace(bool on) { store(OptionSpace, on); }
    bool askedTrust() const { return boolOf(AskedTrust); }
    void setAskedTrust(bool on) { store(AskedTrust, on); }
    bool notify() const { return boolOf(Notify); }
    void setNotify(bool on) { store(Notify, on); }
    QString theme() const { return stringOf(Theme); }
    void setTheme(const QString& id) { store(Theme, id); }
    bool playSounds() const { return boolOf(PlaySounds); }
    void setPlaySounds(bool on) { store(PlaySounds, on); }
    QString sound() const { return stringOf(Sound); }
    void setSound(const QString& name) { store(Sound, name); }
    double soundVolume() const;
    void setSoundVolume(double volume) { store(SoundVolume, volume); }
    std::optional<QString> updateNoticed() const;
    void setUpdateNoticed(const QString& version) { store(UpdateNoticed, version); }
    QStringList collapsedMachines() const;
    void setCollapsedMachines(QStringList ids); // stored sorted
    QString toolbarEdge() const { return stringOf(ToolbarEdge); }
    void setToolbarEdge(const QString& edge) { store(ToolbarEdge, edge); }
    std::optional<double> barPosition() const;
    void setBarPosition(std::optional<double> position);
    bool mascot() const { return boolOf(Mascot); }
    void setMascot(bool on) { store(Mascot, on); }
    bool listenOnOpen() const { return boolOf(ListenOnOpen); }
    void setListenOnOpen(bool on) { store(ListenOnOpen, on); }
    bool autoUpdateCheck() const { return boolOf(AutoUpdateCheck); }
    void setAutoUpdateCheck(bool on) { store(AutoUpdateCheck, on); }
    bool reduceMotion() const { return boolOf(ReduceMotion); }
    void setReduceMotion(bool on) { store(ReduceMotion, on); }
    QString watchedAppClass() const { return stringOf(WatchedAppClass); }
    void setWatchedAppClass(const QString& cls) { store(WatchedAppClass, cls); }
    QString watchedAppName() const { return stringOf(WatchedAppName); }
    void setWatchedAppName(const QString& name) { store(WatchedAppName, name); }

    bool contains(Key key) const;
    void remove(Key key);

signals:
    void changed(Prefs::Key key);

private:
    QVariant read(Key key) const;
    bool boolOf(Key key) const;
    QString stringOf(Key key) const;
    void store(Key key, const QVariant& value);

    // Null: the application's file, opened afresh each time so a change of
    // XDG_CONFIG_HOME (tests) is followed.
    QPointer<QSettings> m_settings;
    bool m_injected = false;
};

} // namespace halyard
