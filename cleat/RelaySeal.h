#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

#include <openssl/types.h>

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

// A machine's identity: an Ed25519 key pair (OpenSSL). The key object is
// made once, so signing and checking cost only the arithmetic.
constexpr int kSignatureBytes = 64;
constexpr int kMachineKeyBytes = 32;

// What a message's signature covers: its topic and its JSON.
QByteArray signedBytes(const QByteArray& topic, const QByteArray& json);

class SigningKey {
public:
    static std::optional<SigningKey> generate();
    static std::optional<SigningKey> fromPrivate(const QByteArray& raw);
    QByteArray privateBytes() const;
    QByteArray publicBytes() const;
    QByteArray sign(const QByteArray& data) const; // kSignatureBytes
private:
    std::shared_ptr<EVP_PKEY> key_;
};

class VerifyKey {
public:
    static std::optional<VerifyKey> fromPublic(const QByteArray& raw);
    bool verify(const QByteArray& data, const QByteArray& signature) const;
private:
    std::shared_ptr<EVP_PKEY> key_;
};

} // namespace cleat
