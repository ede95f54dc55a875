/*
 * Seals relay payloads with AES-256-GCM under a key hashed from the mesh key, binding the topic in
 * as associated data, and opens them again, refusing any payload that fails authentication.
 * Machine identities are Ed25519 keys held in OpenSSL objects behind shared pointers, so copies of
 * a SigningKey or VerifyKey share one key object. signedBytes builds the exact bytes those keys
 * sign and check. relayUserFor turns a mesh id into a fixed-length relay user name.
 */
#include "RelaySeal.h"

#include <QCryptographicHash>
#include <QString>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace cleat {

namespace {

// unseal refuses any first byte other than this, so a payload sealed under another value never
// reaches the cipher.
constexpr char kVersion = 1;
// Twelve bytes is GCM's default IV length in OpenSSL, so no IV-length control call is needed
// before the key and nonce are set.
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

// The mesh key itself never meets the cipher: a derived key keeps a future
// second use of the mesh key (say, signing) independent of this one.
QByteArray cipherKey(const QByteArray& meshKey)
{
    // The explicit length 19 keeps the label's trailing NUL, which the char-pointer constructor
    // alone would drop; SHA-256 yields the 32 bytes AES-256 needs from a mesh key of any length.
    return QCryptographicHash::hash(QByteArray("cleat mesh seal v1\0", 19) + meshKey, QCryptographicHash::Sha256);
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

// Any random or OpenSSL failure returns an empty array, while a real result is at least 29 bytes,
// so callers can test isEmpty.
QByteArray seal(const QByteArray& meshKey, const QByteArray& topic, const QByteArray& plain)
{
    const QByteArray key = cipherKey(meshKey);
    // E.g. a 10-byte plaintext gives 1 + 12 + 10 + 16 = 39 bytes.
    QByteArray out(1 + kNonceBytes + plain.size() + kTagBytes, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    o[0] = kVersion;
    // The nonce is fresh random bytes written straight into the output, so it travels with the
    // payload; if they can't be had, nothing is sealed.
    if (RAND_bytes(o + 1, kNonceBytes) != 1)
        return {};
    Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    // The first init picks the cipher and the second sets key and nonce. The Update with a null
    // output feeds the topic as associated data and must come before the plaintext. GCM adds no
    // padding, so the plaintext Update writes all plain.size() bytes, Final writes none, and the
    // tag lands right after the ciphertext.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), o + 1) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(topic.constData()),
                             int(topic.size()))
            != 1
        || EVP_EncryptUpdate(ctx.get(), o + 1 + kNonceBytes, &len,
                             reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size()))
            != 1
        || EVP_EncryptFinal_ex(ctx.get(), o + 1 + kNonceBytes + len, &len) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, o + 1 + kNonceBytes + plain.size()) != 1)
        return {};
    return out;
}

// Returns nullopt without touching the cipher when the payload is shorter than 29 bytes (an empty
// plaintext) or has another version byte.
std::optional<QByteArray> unseal(const QByteArray& meshKey, const QByteArray& topic, const QByteArray& sealed)
{
    if (sealed.size() < 1 + kNonceBytes + kTagBytes || sealed.at(0) != kVersion)
        return std::nullopt;
    const QByteArray key = cipherKey(meshKey);
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.constData());
    // E.g. a 39-byte payload leaves 39 - 1 - 12 - 16 = 10 bytes of ciphertext.
    const int cipherLen = int(sealed.size()) - 1 - kNonceBytes - kTagBytes;
    QByteArray plain(cipherLen, Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    // GCM needs the expected tag set before DecryptFinal, which is where it is compared.
    QByteArray tag = sealed.right(kTagBytes);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), in + 1) != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(topic.constData()),
                             int(topic.size()))
            != 1
        || EVP_DecryptUpdate(ctx.get(), p, &len, in + 1 + kNonceBytes, cipherLen) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1)
        return std::nullopt;
    int tail = 0;
    // Final fails when the tag doesn't match: a wrong key, another topic or any changed byte. The
    // plaintext already written into plain is then dropped with it.
    if (EVP_DecryptFinal_ex(ctx.get(), p + len, &tail) != 1)
        return std::nullopt;
    return plain;
}

namespace {

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// A null pointer from OpenSSL stays a null shared_ptr, which is how fromPrivate and fromPublic
// detect failure; otherwise the last copy frees the key.
std::shared_ptr<EVP_PKEY> owned(EVP_PKEY* key)
{
    return key ? std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free) : nullptr;
}

// OpenSSL writes at most 32 bytes and stores the real count in len, to which the result is
// trimmed; a failure gives an empty array.
QByteArray rawKey(EVP_PKEY* key, bool privatePart)
{
    size_t len = kMachineKeyBytes;
    QByteArray out(int(len), Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const int rc = privatePart ? EVP_PKEY_get_raw_private_key(key, o, &len) : EVP_PKEY_get_raw_public_key(key, o, &len);
    return rc == 1 ? out.left(int(len)) : QByteArray();
}

} // namespace

// The length 22 keeps the label's trailing NUL, and the NUL after the topic marks where the topic
// ends and the JSON begins.
QByteArray signedBytes(const QByteArray& topic, const QByteArray& json)
{
    return QByteArray("cleat mesh message v1\0", 22) + topic + '\0' + json;
}

std::optional<SigningKey> SigningKey::generate()
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    // A missing context or a failed keygen both yield nullopt, so no half-made key is returned.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
        return std::nullopt;
    SigningKey k;
    k.key_ = owned(key);
    return k;
}

std::optional<SigningKey> SigningKey::fromPrivate(const QByteArray& raw)
{
    // Only a 32-byte Ed25519 private key is accepted; OpenSSL derives the public half from it.
    if (raw.size() != kMachineKeyBytes)
        return std::nullopt;
    SigningKey k;
    k.key_ = owned(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(raw.constData()), raw.size()));
    return k.key_ ? std::optional<SigningKey>(k) : std::nullopt;
}

QByteArray SigningKey::privateBytes() const { return rawKey(key_.get(), true); }
QByteArray SigningKey::publicBytes() const { return rawKey(key_.get(), false); }

QByteArray SigningKey::sign(const QByteArray& data) const
{
    MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t len = kSignatureBytes;
    QByteArray sig(kSignatureBytes, Qt::Uninitialized);
    // Ed25519 signs the whole message in one pass, so the one-shot EVP_DigestSign is used with no
    // digest; any failure returns an empty array instead of a signature.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1
        || EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                          reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()))
            != 1)
        return {};
    return sig;
}

std::optional<VerifyKey> VerifyKey::fromPublic(const QByteArray& raw)
{
    if (raw.size() != kMachineKeyBytes)
        return std::nullopt;
    VerifyKey k;
    k.key_ = owned(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(raw.constData()), raw.size()));
    return k.key_ ? std::optional<VerifyKey>(k) : std::nullopt;
}

bool VerifyKey::verify(const QByteArray& data, const QByteArray& signature) const
{
    // A signature of the wrong length is refused before OpenSSL sees it; any failing OpenSSL call
    // also reads as false.
    if (signature.size() != kSignatureBytes)
        return false;
    MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) == 1
        && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()), kSignatureBytes,
                            reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()))
        == 1;
}

QString relayUserFor(const QString& meshId)
{
    // Any mesh id gives "m" plus the first 20 lowercase hex digits of its SHA-256: 21 characters,
    // the same every time for the same id.
    return QStringLiteral("m")
        + QString::fromLatin1(QCryptographicHash::hash(meshId.toUtf8(), QCryptographicHash::Sha256).toHex().left(20));
}

} // namespace cleat
