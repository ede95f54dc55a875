/*
 * Checks the connector executable against a detached Ed25519 signature using OpenSSL, and
 * remembers the last check that passed. check first stats both files, and if that stamp equals the
 * remembered one it returns at once without reading anything. Otherwise it reads the signature,
 * which must be exactly 64 bytes, reads the whole executable and verifies it. It stores the stamp
 * only if a second stat matches the first. Each failure comes back as a full sentence for the
 * user, built by failureMessage from a short reason.
 */
#include "Signing.h"

#include "CleatPublicKey.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

#include <sys/stat.h>

namespace halyard {

namespace {

constexpr int kSignatureBytes = 64;

// Joins seconds and nanoseconds into one 64-bit count. For example, 2 s and 5 ns give 2000000005.
qint64 nanos(const timespec& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Returns false if the key bytes do not form a raw Ed25519 public key, if the context cannot be
// set up, or if the signature does not match. Ed25519 needs the one-shot EVP_DigestVerify with no
// digest. The unique_ptrs free the key and the context on every return path.
bool verifyEd25519(const QByteArray& key, const QByteArray& message, const QByteArray& signature)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                    size_t(key.size())),
        EVP_PKEY_free);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size()))
        == 1;
}

} // namespace

bool Signing::verify(const QByteArray& key, const QByteArray& message, const QByteArray& signature)
{
    return verifyEd25519(key, message, signature);
}

Signing::Signing(QByteArray publicKey) : m_key(std::move(publicKey)) {}

// A function-local static built on the first call from the compiled-in key bytes. Every caller
// shares it, and so shares its remembered stamp.
Signing& Signing::builtIn()
{
    static Signing signing(QByteArray(reinterpret_cast<const char*>(kCleatPublicKey), sizeof kCleatPublicKey));
    return signing;
}

QString Signing::failureMessage(const QString& executable, const QString& reason)
{
    return QStringLiteral("Halyard's connector (") + executable + QStringLiteral(") isn't signed by Halyard (") + reason
        + QStringLiteral("), so it wasn't run. Reinstall Halyard to get a good copy of it.");
}

// Returns none if either the executable or its signature file cannot be stat'ed. The stamp covers
// inode, size, modification time and change time of both files, so replacing or rewriting either
// one gives a different stamp.
std::optional<Signing::Stamp> Signing::stampOf(const QString& executable)
{
    struct stat bin {};
    struct stat sig {};
    if (::stat(QFile::encodeName(executable).constData(), &bin) != 0
        || ::stat(QFile::encodeName(signatureFile(executable)).constData(), &sig) != 0)
        return std::nullopt;
    return Stamp{executable,
                 qint64(bin.st_ino),
                 qint64(bin.st_size),
                 nanos(bin.st_mtim),
                 nanos(bin.st_ctim),
                 qint64(sig.st_ino),
                 qint64(sig.st_size),
                 nanos(sig.st_mtim),
                 nanos(sig.st_ctim)};
}

std::optional<Signing::Failure> Signing::check(const QString& executable) const
{
    const auto before = stampOf(executable);
    // The shortcut applies only when the stat succeeded and matches the stamp stored by an earlier
    // pass.
    if (before && m_passed.get() == before)
        return std::nullopt;

    auto fail = [&](const QString& reason) { return Failure{failureMessage(executable, reason)}; };
    QFile sigFile(signatureFile(executable));
    if (!sigFile.exists())
        return fail(QStringLiteral("unsigned: there is no cleat.sig beside it"));
    if (!sigFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("its signature can't be read"));
    // Reading one byte past 64 lets a longer file be caught as damaged, just as a shorter one is.
    const QByteArray signature = sigFile.read(kSignatureBytes + 1);
    if (signature.size() != kSignatureBytes)
        return fail(QStringLiteral("its signature is damaged"));
    QFile binary(executable);
    if (!binary.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("it can't be read"));
    // The whole file is read into memory, because the signature covers the entire executable as
    // one message.
    const QByteArray content = binary.readAll();
    if (!verifyEd25519(m_key, content, signature))
        return fail(QStringLiteral("the signature does not match"));

    // Remembered only when nothing changed while we read.
    if (before && stampOf(executable) == before)
        m_passed.set(before);
    return std::nullopt;
}

} // namespace halyard
