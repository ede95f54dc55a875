#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <string_view>

namespace cleat {

// The longest texts the interface takes, in characters. Anything longer is
// refused with 400 rather than stored, sent to every stream or kept forever.
inline constexpr qsizetype kMaxTextChars = 100000;    // a prompt or a Talk request
inline constexpr qsizetype kMaxNotesChars = 1000000;  // notes.md as a whole
inline constexpr qsizetype kMaxFieldChars = 4096;     // ids, names, paths, commands

// Unpaired UTF-16 surrogates become U+FFFD; true when the text holds a NUL.
bool cleanText(QString& text);

// A request body read as a JSON object. Every string in it (keys too) is
// cleaned as it is read: a lone surrogate escape becomes U+FFFD, and a NUL
// anywhere refuses the body. The first fault becomes the 400 reason.
class RequestBody {
public:
    explicit RequestBody(std::string_view raw);

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    void fail(const QString& why);
    const QJsonObject& object() const { return obj_; }

    // A required string of at most maxChars; empty ones count as missing
    // unless allowEmpty.
    QString str(const char* key, bool allowEmpty = false, qsizetype maxChars = kMaxFieldChars);
    std::optional<QString> optStr(const char* key, qsizetype maxChars = kMaxFieldChars);
    qint64 integer(const char* key, qint64 min, qint64 max);
    bool boolean(const char* key);

private:
    bool fits(const char* key, const QString& s, qsizetype maxChars);

    QJsonObject obj_;
    QString error_;
};

} // namespace cleat
