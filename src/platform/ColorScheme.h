#pragma once

#include <QObject>

#include <memory>

namespace halyard {

// The desktop's light or dark preference, observed live.
class ColorScheme : public QObject {
    Q_OBJECT
public:
    enum class Preference { None, Dark, Light };

    using QObject::QObject;
    ~ColorScheme() override = default;

    virtual Preference preference() const = 0;
    bool prefersDark() const { return preference() == Preference::Dark; }

    // The desktop's own source (the settings portal, with fallbacks). Never
    // blocks: the first answer may arrive later as changed().
    static std::unique_ptr<ColorScheme> createSystem(QObject* parent = nullptr);

signals:
    void changed();
};

// A preference set by hand (tests, and platforms with no source).
class FakeColorScheme final : public ColorScheme {
public:
    explicit FakeColorScheme(Preference p = Preference::None, QObject* parent = nullptr)
        : ColorScheme(parent), m_pref(p) {}

    Preference preference() const override { return m_pref; }
    void setPreference(Preference p)
    {
        if (p == m_pref)
            return;
        m_pref = p;
        emit changed();
    }

private:
    Preference m_pref;
};

} // namespace halyard
