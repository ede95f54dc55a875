#pragma once

#include <QString>

class QLineEdit;

namespace halyard {

// What was typed but not sent, by field ("item:ID", "agent:ID", "peek:ID"),
// for as long as the process runs, so view rebuilds lose nothing.
namespace unsent {

QString text(const QString& key);
// An empty text forgets the key.
void store(const QString& key, const QString& text);
// Puts back text that could not be sent; a bound field that is empty shows it.
void restore(const QString& key, const QString& text);
// Fills an empty field from the memory and keeps the memory in step with it.
void bind(QLineEdit* field, const QString& key);

} // namespace unsent
} // namespace halyard
