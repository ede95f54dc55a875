/*
 * Reads and writes preferences either in an injected QSettings or in an INI file under the XDG
 * config directory; the file is opened afresh for each read and write. A static table gives each
 * Key its stored name and its fallback. The typed getters read the raw value and use the fallback
 * when it is absent. store and remove skip writes that change nothing, and emit changed(key) only
 * after a real change.
 */
#include "base/Prefs.h"

#include <QDir>

#include <algorithm>

namespace halyard {

namespace {

struct Entry {
    const char* name;
    QVariant fallback;
};

const Entry& entry(Prefs::Key key)
{
    // Rows are indexed by Key, so they must follow the enum's order; the static_assert checks only
    // their count.
    static const Entry table[] = {
        {"doubleOption", true},
        {"optionSpace", true},
        {"askedTrust", false},
        {"notify", true},
        {"theme", QStringLiteral("cleat-black")},
        {"playSounds", true},
        {"sound", QStringLiteral("classic")},
        {"soundVolume", 0.8},
        {"updateNoticed", QVariant()},
        {"collapsedMachines", QStringList()},
        {"toolbarEdge", QStringLiteral("right")},
        {"barPosition", QVariant()},
        {"mascot", true},
        {"listenOnOpen", true},
        {"autoUpdateCheck", true},
        {"reduceMotion", false},
        {"watchedAppClass", QString()},
        {"watchedAppName", QString()},
    };
    static_assert(std::size(table) == Prefs::WatchedAppName + 1, "one entry per key, in key order");
    return table[key];
}

} // namespace

// A non-null settings object turns on injection, and then the file is never touched.
Prefs::Prefs(QSettings* settings, QObject* parent) : QObject(parent), m_settings(settings), m_injected(settings) {}

Prefs::~Prefs() = default;

Prefs& Prefs::shared()
{
    // The instance is never deleted, so it stays valid until the process ends.
    static Prefs* prefs = new Prefs;
    return *prefs;
}

QString Prefs::filePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative or unset XDG_CONFIG_HOME falls back to ~/.config, giving
    // ~/.config/halyard/halyard.conf.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/halyard/halyard.conf");
}

QString Prefs::keyName(Key key) { return QString::fromLatin1(entry(key).name); }

QVariant Prefs::fallback(Key key) { return entry(key).fallback; }

QList<Prefs::Key> Prefs::allKeys()
{
    QList<Key> out;
    for (int k = 0; k <= WatchedAppName; ++k)
        out << Key(k);
    return out;
}

QVariant Prefs::read(Key key) const
{
    // With injection on but no settings object, every read is invalid, so the getters return
    // fallbacks.
    if (m_injected)
        return m_settings ? m_settings->value(keyName(key)) : QVariant();
    return QSettings(filePath(), QSettings::IniFormat).value(keyName(key));
}

bool Prefs::contains(Key key) const { return read(key).isValid(); }

bool Prefs::boolOf(Key key) const
{
    const QVariant v = read(key);
    return v.isValid() ? v.toBool() : entry(key).fallback.toBool();
}

QString Prefs::stringOf(Key key) const
{
    const QVariant v = read(key);
    return v.isValid() ? v.toString() : entry(key).fallback.toString();
}

double Prefs::soundVolume() const
{
    bool ok = false;
    const double v = read(SoundVolume).toDouble(&ok);
    // Text that does not parse as a number gives the fallback, 0.8.
    return ok ? v : entry(SoundVolume).fallback.toDouble();
}

std::optional<QString> Prefs::updateNoticed() const
{
    const QVariant v = read(UpdateNoticed);
    // This key has no fallback: absent means none.
    return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
}

QStringList Prefs::collapsedMachines() const { return read(CollapsedMachines).toStringList(); }

void Prefs::setCollapsedMachines(QStringList ids)
{
    // Sorting makes the same set in any order compare equal, so store skips the write.
    std::sort(ids.begin(), ids.end());
    store(CollapsedMachines, ids);
}

std::optional<double> Prefs::barPosition() const
{
    bool ok = false;
    const double v = read(BarPosition).toDouble(&ok);
    // An absent or non-numeric position gives none.
    return ok ? std::optional<double>(v) : std::nullopt;
}

void Prefs::setBarPosition(std::optional<double> position)
{
    if (position)
        store(BarPosition, *position);
    else
        remove(BarPosition);
}

void Prefs::store(Key key, const QVariant& value)
{
    // The file keeps text: "true" and true are the same value.
    const QVariant old = read(key);
    // Values are compared both as strings and as string lists; lists need the second test.
    if (old.isValid() && old.toString() == value.toString() && old.toStringList() == value.toStringList())
        return;
    if (m_injected) {
        // With injection on and no settings object, writes are dropped and no signal is sent.
        if (!m_settings)
            return;
        m_settings->setValue(keyName(key), value);
    } else {
        QSettings(filePath(), QSettings::IniFormat).setValue(keyName(key), value);
    }
    emit changed(key);
}

void Prefs::remove(Key key)
{
    // Removing an absent key does nothing and emits nothing.
    if (!contains(key))
        return;
    if (m_injected) {
        if (m_settings)
            m_settings->remove(keyName(key));
    } else {
        QSettings(filePath(), QSettings::IniFormat).remove(keyName(key));
    }
    emit changed(key);
}

} // namespace halyard
