#pragma once

#include <QString>

#include <optional>

namespace halyard {

// Starting Halyard when the user logs in.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool enabled() const = 0;
    // Returns the failure's sentence, or nullopt when it worked.
    virtual std::optional<QString> setEnabled(bool on) = 0;
};

// The XDG autostart entry `halyard.desktop` in `folder` (normally
// $XDG_CONFIG_HOME/autostart), pointing at `program`; written and removed
// atomically.
class AutostartLoginItem final : public LoginItem {
public:
    // Empty arguments: the desktop's autostart folder and the running executable.
    explicit AutostartLoginItem(const QString& folder = {}, const QString& program = {});

    QString entryPath() const;
    bool enabled() const override;
    std::optional<QString> setEnabled(bool on) override;

    // The entry's text; nullopt when the program's path can't be written in
    // an Exec line (a line break in it).
    static std::optional<QByteArray> entryText(const QString& program);

private:
    QString m_folder;
    QString m_program;
};

// Remembers its state (tests and --render).
class FakeLoginItem final : public LoginItem {
public:
    bool on = false;
    std::optional<QString> failure;
    bool enabled() const override { return on; }
    std::optional<QString> setEnabled(bool value) override
    {
        if (failure)
            return failure;
        on = value;
        return std::nullopt;
    }
};

} // namespace halyard
