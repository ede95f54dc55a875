#include "SettingsModel.h"

#include "ToolsModel.h"
#include "base/Prefs.h"
#include "connector/ConnectorClient.h"
#include "platform/LoginItem.h"
#include "setup/CommandRunner.h"

#include <QPointer>

namespace halyard {

namespace {
const QString kClaudeTrust = QStringLiteral("claude_trust");
const QString kClaude = QStringLiteral("claude");
} // namespace

SettingsModel::SettingsModel(Environment env, Callbacks callbacks, QObject* parent)
    : QObject(parent), m_env(std::move(env)), m_callbacks(std::move(callbacks)),
      m_prefs(m_env.prefs ? m_env.prefs : &Prefs::shared()), m_tools(m_env.tools)
{
    if (!m_tools)
        m_tools = new ToolsModel(m_env.client, {}, this);
    if (m_env.loginItem)
        m_loginItem = m_env.loginItem->enabled();
    readSettings();
    m_poll = Clock::shared().every(kIntegrationPoll, this, [this] {
        if (!m_hooksBusy)
            loadIntegrations();
    });
}

SettingsModel::~SettingsModel() = default;

void SettingsModel::readSettings()
{
    const SettingsFile file = readSettingsFile(connectorSettingsPath());
    m_provider = settings_edit::providerOf(file.object);
    m_anthropicStored = !file.string(QStringLiteral("anthropic_api_key")).trimmed().isEmpty();
    m_openaiStored = !file.string(QStringLiteral("openai_api_key")).trimmed().isEmpty();
    m_claudeTrust = file.string(kClaudeTrust);
}

void SettingsModel::setStatus(const std::optional<QString>& status)
{
    m_status = status;
    emit changed();
}

// --- User defaults ---------------------------------------------------------------

void SettingsModel::setDoubleOption(bool on)
{
    m_prefs->setDoubleOption(on);
    if (m_callbacks.onChange)
        m_callbacks.onChange();
}

void SettingsModel::setOptionSpace(bool on)
{
    m_prefs->setOptionSpace(on);
    if (m_callbacks.onChange)
        m_callbacks.onChange();
}

void SettingsModel::setListenOnOpen(bool on) { m_prefs->setListenOnOpen(on); }
void SettingsModel::setNotify(bool on) { m_prefs->setNotify(on); }
void SettingsModel::setMascot(bool on) { m_prefs->setMascot(on); }

void SettingsModel::setToolbarEdge(const QString& edge)
{
    if (edge == m_prefs->toolbarEdge())
        return;
    m_prefs->setToolbarEdge(edge);
    emit changed();
    if (m_callbacks.onChange)
        m_callbacks.onChange();
}

bool SettingsModel::autoPlaced() const { return !m_prefs->barPosition().has_value(); }

double SettingsModel::sliderPosition() const { return m_prefs->barPosition().value_or(kAutoPosition); }

void SettingsModel::setBarPosition(double position)
{
    m_prefs->setBarPosition(std::clamp(position, 0.05, 0.95));
    emit changed();
    if (m_callbacks.onBarMoved)
        m_callbacks.onBarMoved();
}

void SettingsModel::automaticPosition()
{
    m_prefs->setBarPosition(std::nullopt);
    emit changed();
    if (m_callbacks.onBarMoved)
        m_callbacks.onBarMoved();
}

void SettingsModel::setLoginItem(bool on)
{
    m_loginItem = on;
    if (m_env.loginItem)
        if (auto failure = m_env.loginItem->setEnabled(on))
            return setStatus(*failure);
    emit changed();
}

// --- settings.json -------------------------------------------------------------------

void SettingsModel::setProvider(settings_edit::Provider provider)
{
    if (provider == m_provider)
        return;
    m_provider = provider;
    emit changed();
}

bool SettingsModel::keyStored() const
{
    return m_provider == settings_edit::Provider::OpenAI ? m_openaiStored : m_anthropicStored;
}

bool SettingsModel::keyEdited() const
{
    return (m_provider == settings_edit::Provider::OpenAI ? m_openaiEdit : m_anthropicEdit).has_value();
}

QString SettingsModel::keyFieldText() const
{
    const auto& edit = m_provider == settings_edit::Provider::OpenAI ? m_openaiEdit : m_anthropicEdit;
    if (edit)
        return *edit;
    return keyStored() ? maskedKey(m_provider) : QString();
}

void SettingsModel::editKey(const QString& text)
{
    auto& edit = m_provider == settings_edit::Provider::OpenAI ? m_openaiEdit : m_anthropicEdit;
    if (edit == text)
        return;
    edit = text;
    emit changed();
}

bool SettingsModel::canSave() const
{
    if (m_provider != settings_edit::Provider::OpenAI)
        return true;
    return m_openaiEdit ? !m_openaiEdit->trimmed().isEmpty() : m_openaiStored;
}

void SettingsModel::save()
{
    if (!canSave())
        return;
    for (const auto* edit : {&m_anthropicEdit, &m_openaiEdit})
        if (*edit)
            if (auto bad = settings_edit::checkApiKey(**edit))
                return setStatus(*bad);
    const SettingsFile file = readSettingsFile(connectorSettingsPath());
    if (file.state == SettingsFile::State::Unusable)
        return setStatus(file.problem);
    QJsonObject object = file.object;
    settings_edit::applyKeys(object, m_anthropicEdit, m_openaiEdit, m_provider);
    // A key that wasn't written stays typed in the field, and the old state stays.
    if (!writeAndRestart(object))
        return;
    // Saved keys are shown masked from now on.
    if (m_anthropicEdit)
        m_anthropicStored = !m_anthropicEdit->trimmed().isEmpty();
    if (m_openaiEdit)
        m_openaiStored = !m_openaiEdit->trimmed().isEmpty();
    m_anthropicEdit.reset();
    m_openaiEdit.reset();
    emit changed();
}

void SettingsModel::setClaudeTrust(const QString& value)
{
    if (value == m_claudeTrust)
        return;
    const SettingsFile file = readSettingsFile(connectorSettingsPath());
    QJsonObject object = file.object;
    settings_edit::setOrRemove(object, kClaudeTrust, value);
    // The picker shows what the file holds: the new answer only once it is written.
    if (file.state == SettingsFile::State::Unusable)
        setStatus(file.problem);
    else if (writeAndRestart(object))
        m_claudeTrust = value;
    emit changed();
}

bool SettingsModel::writeAndRestart(QJsonObject object)
{
    if (auto failure = ConnectorClient::writeSettings(object)) {
        setStatus(*failure);
        return false;
    }
    if (!m_env.runner) {
        setStatus(settings_text::savedStatus());
        return true;
    }
    const QPointer<SettingsModel> self(this);
    m_env.runner->run({QStringLiteral("service"), QStringLiteral("restart")}, [self](bool ok, const QString& output) {
        if (self)
            self->setStatus(ok ? settings_text::savedStatus() : output);
    });
    return true;
}

// --- Integrations -------------------------------------------------------------------------

void SettingsModel::loadIntegrations()
{
    if (!m_env.client)
        return;
    const QPointer<SettingsModel> self(this);
    m_env.client->get(QStringLiteral("api/integration"), [self](std::optional<QByteArray> body, int status) {
        if (!self || status != 200 || !body)
            return;
        if (const auto answer = decodeIntegrations(*body))
            self->applyIntegrations(*answer);
    });
}

void SettingsModel::applyIntegrations(const IntegrationAnswer& answer)
{
    if (answer.claudeHooks)
        m_hooks = *answer.claudeHooks;
    m_integrations = answer.integrations;
    emit changed();
}

void SettingsModel::toggleClaude()
{
    if (m_hooksBusy)
        return;
    m_hooksBusy = true;
    emit changed();
    const bool remove = m_hooks;
    const auto done = [self = QPointer<SettingsModel>(this), remove](bool ok, const QString& output) {
        if (!self)
            return;
        if (ok) {
            self->m_hooks = !remove;
            self->m_status = settings_text::integrationDone(kClaude, QStringLiteral("Claude Code"), !remove);
        } else {
            self->m_status = output;
        }
        self->m_hooksBusy = false;
        emit self->changed();
        self->loadIntegrations();
    };
    if (!m_env.runner)
        return done(false, missingCleatMessage());
    m_env.runner->run({QStringLiteral("integration"), remove ? QStringLiteral("uninstall") : QStringLiteral("install"),
                       kClaude},
                      done);
}

void SettingsModel::toggleIntegration(const QString& kind)
{
    if (m_toolBusy)
        return;
    const auto it = std::find_if(m_integrations.begin(), m_integrations.end(),
                                 [&](const AgentIntegration& i) { return i.kind == kind; });
    if (it == m_integrations.end())
        return;
    const bool remove = it->installed;
    const QString name = it->name;
    m_toolBusy = kind;
    emit changed();
    const auto done = [self = QPointer<SettingsModel>(this), kind, name, remove](bool ok, const QString& output) {
        if (!self)
            return;
        if (ok) {
            for (AgentIntegration& i : self->m_integrations)
                if (i.kind == kind)
                    i.installed = !remove;
            self->m_status = settings_text::integrationDone(kind, name, !remove);
        } else {
            self->m_status = output;
        }
        self->m_toolBusy.reset();
        emit self->changed();
        self->loadIntegrations();
    };
    if (!m_env.runner)
        return done(false, missingCleatMessage());
    m_env.runner->run(
        {QStringLiteral("integration"), remove ? QStringLiteral("uninstall") : QStringLiteral("install"), kind}, done);
}

} // namespace halyard
