#pragma once

#include <QByteArray>

#include <optional>

// End-to-end protection of what connectors send each other through the relay:
// AES-256-GCM under a key derived from the mesh key. The topic is bound in as
// associated data, so a sealed message moved to another topic is refused too.
namespace cleat {

constexpr int kMeshKeyBytes = 32;

// A sealed payload: version byte, 12-byte nonce, ciphertext, 16-byte tag.
QByteArray seal(const QByteArray& meshKey, const QByteArray& topic, const QByteArray& plain);
// The plaintext, or nothing when the key, the topic or any byte is wrong.
std::optional<QByteArray> unseal(const QByteArray& meshKey, const QByteArray& topic, const QByteArray& sealed);

// A short, stable name for a mesh on the relay that says nothing about it.
QString relayUserFor(const QString& meshId);

} // namespace cleat
