#include "RelaySeal.h"

#include <QCryptographicHash>
#include <QString>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace cleat {

namespace {

constexpr char kVersion = 1;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

// The mesh key itself never meets the cipher: a derived key keeps a future
// second use of the mesh key (say, signing) independent of this one.
QByteArray cipherKey(const QByteArray& meshKey)
{
    return QCryptographicHash::hash(QByteArray("cleat mesh seal v1\0", 19) + meshKey, QCryptographicHash::Sha256);
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

QByteArray seal(const QByteArray& meshKey, const QByteArray& topic, const QByteArray& plain)
{
    const QByteArray key = cipherKey(meshKey);
    QByteArray out(1 + kNonceBytes + plain.size() + kTagBytes, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    o[0] = kVersion;
    if (RAND_bytes(o + 1, kNonceBytes) != 1)
        return {};
    Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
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

std::optional<QByteArray> unseal(const QByteArray& meshKey, const QByteArray& topic, const QByteArray& sealed)
{
    if (sealed.size() < 1 + kNonceBytes + kTagBytes || sealed.at(0) != kVersion)
        return std::nullopt;
    const QByteArray key = cipherKey(meshKey);
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.constData());
    const int cipherLen = int(sealed.size()) - 1 - kNonceBytes - kTagBytes;
    QByteArray plain(cipherLen, Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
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
    if (EVP_DecryptFinal_ex(ctx.get(), p + len, &tail) != 1)
        return std::nullopt;
    return plain;
}

QString relayUserFor(const QString& meshId)
{
    return QStringLiteral("m")
        + QString::fromLatin1(QCryptographicHash::hash(meshId.toUtf8(), QCryptographicHash::Sha256).toHex().left(20));
}

} // namespace cleat
