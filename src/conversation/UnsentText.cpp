/*
 * Keeps a process-wide map from field key to unsent text, plus a hidden singleton QObject that
 * announces restores. bind ties a line edit to a key in three ways: it fills the field when it is
 * bound, writes every edit back to the map, and refills the field when that key is restored while
 * the field is empty.
 */
#include "conversation/UnsentText.h"

#include <QHash>
#include <QLineEdit>

namespace halyard::unsent {

namespace {
QHash<QString, QString>& memory()
{
    static QHash<QString, QString> m;
    return m;
}

// Tells bound fields about restored text.
class Restorer final : public QObject {
    Q_OBJECT
public:
    static Restorer& shared()
    {
        static Restorer r;
        return r;
    }
signals:
    void restored(const QString& key);
};
} // namespace

QString text(const QString& key)
{
    return memory().value(key);
}

void store(const QString& key, const QString& value)
{
    if (value.isEmpty())
        memory().remove(key);
    else
        memory().insert(key, value);
}

// A restore never overwrites anything. It is dropped when the value is empty or when the key
// already holds text, for example something typed since.
void restore(const QString& key, const QString& value)
{
    if (value.isEmpty() || !text(key).isEmpty())
        return;
    store(key, value);
    emit Restorer::shared().restored(key);
}

void bind(QLineEdit* field, const QString& key)
{
    if (field->text().isEmpty())
        field->setText(text(key));
    // Using the field as the context object makes both connections end when the field is
    // destroyed. Clearing the field removes the key, because store() forgets empty text.
    QObject::connect(field, &QLineEdit::textChanged, field, [key](const QString& t) { store(key, t); });
    QObject::connect(&Restorer::shared(), &Restorer::restored, field, [field, key](const QString& which) {
        if (which == key && field->text().isEmpty())
            field->setText(text(key));
    });
}

} // namespace halyard::unsent

#include "UnsentText.moc"
