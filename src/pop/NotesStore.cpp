#include "pop/NotesStore.h"

#include "connector/ConnectorClient.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace halyard {

namespace {

const QString kUnreachable = QStringLiteral("Can't reach the connector. Trying again…");
const QString kUnreadable = QStringLiteral("Couldn't read the notes from the connector.");
const QString kNotSaved = QStringLiteral("Not saved yet: the connector isn't answering. Trying again…");

// The connector's own sentence in an answer, on one line; empty when it gave none.
QString sentenceOf(const std::optional<QByteArray>& body)
{
    const QString text = body ? QString::fromUtf8(body->left(300)).simplified() : QString();
    return text.startsWith(QLatin1Char('{')) ? QString() : text;
}

QString refusal(const std::optional<QByteArray>& body, int status)
{
    QString text = sentenceOf(body);
    if (text.isEmpty())
        text = QStringLiteral("The connector refused the notes (%1).").arg(status);
    return QStringLiteral("Not saved: ") + text;
}

} // namespace

NotesStore::NotesStore(ClientSource client, Clock& clock, QObject* parent)
    : QObject(parent), m_client(std::move(client)), m_clock(clock)
{
}

NotesStore::NotesStore(ConnectorClient* client, Clock& clock, QObject* parent)
    : NotesStore([client = QPointer<ConnectorClient>(client)]() -> ConnectorClient* { return client; }, clock, parent)
{
}

void NotesStore::setStatus(const QString& status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged();
}

void NotesStore::load()
{
    ConnectorClient* client = m_client ? m_client() : nullptr;
    if (!client || m_loaded)
        return;
    const QPointer<NotesStore> weak(this);
    client->get(QStringLiteral("api/notes"), [weak](std::optional<QByteArray> body, int status) {
        if (!weak || weak->m_loaded)
            return;
        if (!body) {
            // Nothing answered: the connector may be starting; ask again.
            weak->setStatus(kUnreachable);
            weak->m_retryLoad = weak->m_clock.after(kRetry, weak, [weak] { if (weak) weak->load(); });
            return;
        }
        if (status != 200) {
            // The connector's own sentence, and notes nobody may overwrite.
            const QString said = sentenceOf(body);
            weak->setStatus(said.isEmpty() ? kUnreadable : said);
            return;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(*body);
        const QJsonValue text = doc.isObject() ? doc.object().value(QLatin1String("text")) : QJsonValue();
        if (!text.isString()) {
            weak->setStatus(kUnreadable);
            return;
        }
        weak->m_text = weak->m_stored = text.toString();
        weak->m_loaded = true;
        weak->setStatus({});
        emit weak->textChanged();
        emit weak->loadedChanged();
    });
}

void NotesStore::adopt(const QString& text)
{
    m_text = m_stored = text;
    m_loaded = true;
    emit textChanged();
    emit loadedChanged();
}

void NotesStore::edit(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
    if (!m_loaded)
        return;
    m_saving = m_clock.after(kSaveDelay, this, [this] { save(); });
}

void NotesStore::flush()
{
    if (m_saving.isActive() || (unsaved() && !m_inFlight)) {
        m_saving.cancel();
        save();
    }
}

void NotesStore::save()
{
    ConnectorClient* client = m_client ? m_client() : nullptr;
    if (!client || !m_loaded)
        return;
    if (m_inFlight) {
        // One save at a time; the newest text goes when this one answers.
        return;
    }
    if (m_text == m_stored) {
        setStatus({});
        emit settled();
        return;
    }
    m_inFlight = true;
    const QString sent = m_text;
    const QPointer<NotesStore> weak(this);
    client->post(QStringLiteral("api/notes"), QJsonObject{{QStringLiteral("text"), sent}}, kSaveTimeout,
                   [weak, sent](std::optional<QByteArray> body, int status) {
                       if (!weak)
                           return;
                       weak->m_inFlight = false;
                       if (status == 200) {
                           weak->m_stored = sent;
                           if (weak->m_text == sent) {
                               weak->setStatus({});
                               emit weak->settled();
                           } else if (!weak->m_saving.isActive()) {
                               weak->save(); // typed while this one was on its way
                           }
                           return;
                       }
                       if (status >= 400 && status < 500) {
                           // Trying again would only be refused again; the text stays.
                           weak->setStatus(refusal(body, status));
                           return;
                       }
                       weak->setStatus(kNotSaved);
                       if (!weak->m_saving.isActive())
                           weak->m_saving = weak->m_clock.after(kRetry, weak, [weak] { if (weak) weak->save(); });
                   });
}

} // namespace halyard
