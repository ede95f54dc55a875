/*
 * Generates a fresh Ed25519 key pair through OpenSSL for each instance and signs data and files
 * with it for tests. Code under test is given publicKey(), while sign, signFile and writeProgram
 * produce signatures it should accept. writeProgram writes a shell script, makes it
 * owner-executable, then calls signFile, so the .sig covers the script's final bytes.
 */
#pragma once

// An Ed25519 key pair made for one test, and stand-in programs signed with it.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <openssl/evp.h>

#include <memory>

namespace halyard::test {

class SigningKey {
public:
    SigningKey() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}

    QByteArray publicKey() const
    {
        // Ed25519 public keys are 32 bytes; len carries the buffer size in and the written length
        // out.
        QByteArray raw(32, '\0');
        size_t len = size_t(raw.size());
        EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char*>(raw.data()), &len);
        return raw;
    }

    QByteArray sign(const QByteArray& message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // The null digest is how OpenSSL takes Ed25519, which signs the whole message in the
        // one-shot EVP_DigestSign call.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get());
        // Ed25519 signatures are 64 bytes, the size signFile checks its write against.
        QByteArray sig(64, '\0');
        size_t len = size_t(sig.size());
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()));
        return sig;
    }

    // Writes path.sig for the file as it is now.
    bool signFile(const QString& path) const
    {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        QFile out(path + ".sig");
        return out.open(QIODevice::WriteOnly) && out.write(sign(in.readAll())) == 64;
    }

    // An executable shell script, signed unless told otherwise.
    bool writeProgram(const QString& path, const QByteArray& body, bool signIt = true) const
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("#!/bin/sh\n" + body + "\n");
        // Closed before signing so every written byte is on disk when signFile reads the file
        // back.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return !signIt || signFile(path);
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
};

} // namespace halyard::test
