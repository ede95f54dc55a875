/*
 * Builds the settings window as a scrolling column of titled cards over a SettingsModel and the
 * AppModel, and keeps its controls in step with both. The constructor builds every section once
 * and keeps pointers to the controls whose state can change. User actions call straight into the
 * model. The model's changed signal runs sync and syncIntegrations, and the app's viewChanged runs
 * sync, to push state back into the controls. sync sets m_syncing so that slider moves it causes
 * itself are not sent back as edits. Integration rows are rebuilt on each change, while other
 * parts' sections come from SettingsSections factories or placeholder cards.
 */
#include "SettingsView.h"

#include "LicenseList.h"
#include "OpenSourceSection.h"
#include "SettingsModel.h"
#include "SettingsStyle.h"
#include "SettingsWidgets.h"
#include "ThemeTiles.h"
#include "ToolsSection.h"
#include "app/PermissionsSection.h"
#include "base/Prefs.h"
#include "model/AppModel.h"
#include "setup/RelaySwitch.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/PillPushButton.h"
#include "style/ThemeStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#ifndef HALYARD_VERSION
// Build-time fallbacks. With the empty website or support values, makeAboutSection leaves out
// those rows, because it checks isEmpty.
#define HALYARD_VERSION "0"
#endif
#ifndef HALYARD_WEBSITE
#define HALYARD_WEBSITE ""
#endif
#ifndef HALYARD_SUPPORT
#define HALYARD_SUPPORT ""
#endif

namespace halyard {

using settings_edit::Provider;

namespace {

// Another part's section in a card like every other one (a placeholder
// already is one).
QWidget* inCard(QWidget* content, const QString& title, QWidget* parent)
{
    // Null passes straight through so callers can skip it. Content that is already a
    // SettingsSection, such as a placeholder card, is returned unwrapped.
    if (!content || qobject_cast<SettingsSection*>(content))
        return content;
    auto* section = new SettingsSection(title, parent);
    content->setParent(section);
    section->addRow(content);
    return section;
}

// The slider works in whole thousandths of the bar position: 0.31 maps to 310, and the 0.05 to
// 0.95 range becomes 50 to 950.
constexpr int kSliderSteps = 1000;

QComboBox* picker(const QString& title, const QList<std::pair<QString, QString>>& choices, const QString& current,
                  QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setAccessibleName(title);
    for (const auto& [label, value] : choices)
        box->addItem(label, value);
    // findData returns -1 when the current value is not one of the choices, so the first choice is
    // selected instead.
    box->setCurrentIndex(std::max(0, box->findData(current)));
    return box;
}

QWidget* labelled(const QString& title, QWidget* control, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* label = settingsLabel(title, kSettingsStyle.body, currentPalette().text, row);
    label->setWordWrap(false);
    h->addWidget(label);
    h->addStretch(1);
    control->setParent(row);
    h->addWidget(control);
    return row;
}

QLabel* linkLabel(const QString& text, const QString& url, QWidget* parent)
{
    auto* label = new QLabel(parent);
    const QColor link = currentPalette().working;
    // The URL and the text are HTML-escaped before being placed in the anchor; the link colour is
    // the palette's working role.
    label->setText(QStringLiteral("<a style=\"color:%1;text-decoration:none\" href=\"%2\">%3</a>")
                       .arg(link.name(), url.toHtmlEscaped(), text.toHtmlEscaped()));
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(true);
    label->setFont(uiFont(kSettingsStyle.body));
    label->setAccessibleName(text);
    return label;
}

} // namespace

QString SettingsView::websiteUrl() { return QStringLiteral(HALYARD_WEBSITE); }
QString SettingsView::supportAddress() { return QStringLiteral(HALYARD_SUPPORT); }
// String-literal concatenation at compile time, so an unset HALYARD_VERSION reads "Version 0".
QString SettingsView::versionText() { return QStringLiteral("Version " HALYARD_VERSION); }

SettingsView::SettingsView(SettingsModel& settings, AppModel& app, const SettingsSections& sections, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_app(app), m_sections(sections)
{
    const SettingsStyle& st = kSettingsStyle;
    setAccessibleName(QStringLiteral("Halyard Settings"));
    // The palette is read once here and again in each section builder, so a built view carries a
    // single theme's colours.
    setStyleSheet(settingsStyleSheet(currentPalette()));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_form = new QWidget;
    m_form->setAccessibleName(QStringLiteral("Settings form"));
    auto* column = new QVBoxLayout(m_form);
    // Room at the top for the transparent title bar.
    column->setContentsMargins(st.margin, st.margin + 12, st.margin, st.margin);
    column->setSpacing(st.sectionGap);

    column->addWidget(lookSection());
    // external returns null when there is no factory and placeholders are off, and the Sound card
    // is then left out entirely.
    if (QWidget* w = inCard(external(m_sections.sound, QStringLiteral("Sound")), QStringLiteral("Sound"), m_form))
        column->addWidget(w);
    // The permissions card appears only when a Permissions object is supplied; renderSettings
    // supplies the shared one.
    if (m_sections.permissions) {
        auto* permissions = new SettingsSection({}, m_form);
        permissions->addRow(new PermissionsSection(*m_sections.permissions, permissions));
        column->addWidget(permissions);
    }
    column->addWidget(talkSection());
    column->addWidget(integrationsSection());
    column->addWidget(agentsSection());
    column->addWidget(brainSection());
    column->addWidget(new ToolsSection(m_settings.tools(), m_form));
    column->addWidget(devicesSection());
    // The browser section carries its own title.
    if (QWidget* w = inCard(external(m_sections.webApp, QStringLiteral("Use Halyard in a browser")), {}, m_form))
        column->addWidget(w);
    column->addWidget(makeAboutSection(m_sections, m_form));
    m_status = settingsLabel({}, st.status, currentPalette().*st.statusColor, m_form);
    m_status->setAccessibleName(QStringLiteral("Settings status"));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_status);
    column->addStretch(1);
    m_scroll->setWidget(m_form);
    keepToViewportWidth(m_scroll);
    wheelOnlyWhenFocused(m_form);
    outer->addWidget(m_scroll);

    // Both slots hang off the same signal and run in connection order, sync first. AppModel view
    // changes run sync alone, since they don't affect integration rows.
    connect(&m_settings, &SettingsModel::changed, this, &SettingsView::sync);
    connect(&m_settings, &SettingsModel::changed, this, &SettingsView::syncIntegrations);
    connect(&m_app, &AppModel::viewChanged, this, &SettingsView::sync);
    // Every scroll is written back to the model, so a view rebuilt for a new theme can reopen at
    // the same place. Control positions shift with it, so they are traced again.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        m_settings.scroll = v;
        traceControls();
    });
    // The bar restored once the form has its height.
    QTimer::singleShot(0, this, [this] { m_scroll->verticalScrollBar()->setValue(m_settings.scroll); });
    // Must run after every section is built, because sync dereferences m_edge, m_slider, m_key,
    // m_brain and the other stored controls.
    sync();
    syncIntegrations();
}

namespace {

// Another part's section, or its stand-in.
QWidget* externalSection(const std::function<QWidget*(QWidget*)>& make, bool placeholder, const QString& name,
                         QWidget* parent, bool titled = true)
{
    // A supplied factory always wins; the placeholder text is used only without one.
    if (make)
        return make(parent);
    if (!placeholder)
        return nullptr;
    const QString line = name + QStringLiteral(": shown here by its own part of Halyard.");
    // The untitled form is a bare label; the About section uses it for the Updates row inside its
    // own card.
    if (!titled)
        return settingsLabel(line, kSettingsStyle.note, currentPalette().text3, parent);
    auto* section = new SettingsSection(name, parent);
    section->addRow(settingsLabel(line, kSettingsStyle.note, currentPalette().text3, section));
    return section;
}

} // namespace

QWidget* SettingsView::external(const std::function<QWidget*(QWidget*)>& make, const QString& name)
{
    return externalSection(make, m_sections.placeholders, name, m_form);
}

QCheckBox* SettingsView::toggle(const QString& text, bool on, std::function<void(bool)> changed, QWidget* parent)
{
    auto* box = new QCheckBox(text, parent);
    box->setFont(uiFont(kSettingsStyle.body));
    box->setAccessibleName(text);
    // Checked before connecting, so the initial state does not call the model back.
    box->setChecked(on);
    connect(box, &QCheckBox::toggled, this, [changed = std::move(changed)](bool v) { changed(v); });
    return box;
}

QWidget* SettingsView::lookSection()
{
    auto* section = new SettingsSection(QStringLiteral("Look"), m_form);
    const QString current = ThemeStore::shared().choice();
    // Only the "system" choice consults the palette's darkness; any named theme passes true.
    const bool dark = current == QLatin1String("system") ? currentPalette().isDark : true;
    section->addRow(makeThemeGrid(current, dark, [](const QString& id) {
        // The tile is deleted by the rebuild this causes; let its click end first.
        QTimer::singleShot(0, &ThemeStore::shared(), [id] { ThemeStore::shared().setChoice(id); });
    }, section));
    return section;
}

QWidget* SettingsView::talkSection()
{
    Prefs& prefs = m_settings.prefs();
    auto* section = new SettingsSection(QStringLiteral("Talk"), m_form);
    SettingsModel* s = &m_settings;
    // These toggles take their state from prefs when built. sync does not revisit them.
    section->addRow(toggle(settings_text::doubleOptionToggle(), prefs.doubleOption(),
                           [s](bool on) { s->setDoubleOption(on); }, section));
    section->addRow(toggle(settings_text::optionSpaceToggle(), prefs.optionSpace(),
                           [s](bool on) { s->setOptionSpace(on); }, section));
    section->addRow(toggle(settings_text::listenOnOpenToggle(), prefs.listenOnOpen(),
                           [s](bool on) { s->setListenOnOpen(on); }, section));
    return section;
}

QWidget* SettingsView::integrationsSection()
{
    auto* section = new SettingsSection(QStringLiteral("Agents in other terminals"), m_form);
    // An empty holder that syncIntegrations clears and refills. The footer starts with the text
    // for an empty list.
    m_integrationRows = new QWidget(section);
    auto* rows = new QVBoxLayout(m_integrationRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(kSettingsStyle.rowGap);
    section->addRow(m_integrationRows);
    m_integrationsFooter = section->setFooter(settings_text::integrationsFooter({}));
    return section;
}

void SettingsView::syncIntegrations()
{
    const Palette& pal = currentPalette();
    auto* rows = static_cast<QVBoxLayout*>(m_integrationRows->layout());
    // The pressed button may be among the old rows: delete them after its click.
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const auto addRow = [&](const QString& title, const QString& caption, const QString& button, bool enabled,
                            std::function<void()> press) {
        auto* row = new QWidget(m_integrationRows);
        row->setAccessibleName(title);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(settingsLabel(title, kSettingsStyle.body, pal.text, row));
        texts->addWidget(settingsLabel(caption, kSettingsStyle.caption, pal.text3, row));
        h->addLayout(texts, 1);
        auto* b = new PillPushButton(button, false, row);
        b->setAccessibleName(title + QStringLiteral(": ") + button);
        b->setEnabled(enabled);
        connect(b, &QAbstractButton::clicked, this, std::move(press));
        h->addWidget(b, 0, Qt::AlignVCenter);
        rows->addWidget(row);
    };
    SettingsModel* s = &m_settings;
    // The Claude row is always shown, and its button is disabled while hooksBusy.
    addRow(settings_text::claudeTitle(), settings_text::claudeCaption(s->hooks()),
           settings_text::integrationButton(s->hooksBusy(), s->hooks()), !s->hooksBusy(), [s] { s->toggleClaude(); });
    // Unavailable integrations get no row. Only the row whose kind equals toolBusy shows the
    // ellipsis, but every row is disabled while any tool is busy. With toolBusy "codex", the codex
    // row shows "…" and an opencode row shows a disabled Install.
    for (const AgentIntegration& i : s->integrations()) {
        if (!i.available)
            continue;
        addRow(settings_text::integrationTitle(i.name), settings_text::integrationCaption(i.name, i.installed),
               settings_text::integrationButton(s->toolBusy() == i.kind, i.installed), !s->toolBusy(),
               [s, kind = i.kind] { s->toggleIntegration(kind); });
    }
    const QString footer = settings_text::integrationsFooter(s->integrations());
    m_integrationsFooter->setText(footer);
    m_integrationsFooter->setAccessibleName(footer);
}

QWidget* SettingsView::agentsSection()
{
    const Palette& pal = currentPalette();
    Prefs& prefs = m_settings.prefs();
    SettingsModel* s = &m_settings;
    auto* section = new SettingsSection(QStringLiteral("Agents"), m_form);

    m_edge = picker(QStringLiteral("Bar"),
                    {{QStringLiteral("Right edge"), QStringLiteral("right")},
                     {QStringLiteral("Left edge"), QStringLiteral("left")},
                     {QStringLiteral("Hidden"), QStringLiteral("off")}},
                    prefs.toolbarEdge(), section);
    // activated fires only on user choice, not on sync's setCurrentIndex, so sync does not echo
    // the edge back into the model.
    connect(m_edge, &QComboBox::activated, this, [this, s](int) { s->setToolbarEdge(m_edge->currentData().toString()); });
    section->addRow(labelled(QStringLiteral("Bar"), m_edge, section));

    m_heightRow = new QWidget(section);
    m_heightRow->setAccessibleName(QStringLiteral("Height on screen"));
    auto* height = new QVBoxLayout(m_heightRow);
    height->setContentsMargins(0, 0, 0, 0);
    height->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->addWidget(settingsLabel(QStringLiteral("Height on screen"), kSettingsStyle.body, pal.text, m_heightRow), 1);
    m_automatic = new LinkButton(QStringLiteral("Automatic"), 12, m_heightRow);
    connect(m_automatic, &QAbstractButton::clicked, this, [s] { s->automaticPosition(); });
    top->addWidget(m_automatic);
    height->addLayout(top);
    auto* sliderRow = new QHBoxLayout;
    auto* topLabel = settingsLabel(QStringLiteral("Top"), 11, pal.text3, m_heightRow);
    topLabel->setWordWrap(false);
    sliderRow->addWidget(topLabel);
    m_slider = new QSlider(Qt::Horizontal, m_heightRow);
    m_slider->setAccessibleName(QStringLiteral("Bar position"));
    m_slider->setRange(int(0.05 * kSliderSteps), int(0.95 * kSliderSteps));
    connect(m_slider, &QSlider::valueChanged, this, [this, s](int v) {
        // sync's setValue also emits valueChanged; the flag keeps that from being taken as a user
        // move.
        if (!m_syncing)
            s->setBarPosition(double(v) / kSliderSteps);
    });
    sliderRow->addWidget(m_slider, 1);
    auto* bottomLabel = settingsLabel(QStringLiteral("Bottom"), 11, pal.text3, m_heightRow);
    bottomLabel->setWordWrap(false);
    sliderRow->addWidget(bottomLabel);
    height->addLayout(sliderRow);
    section->addRow(m_heightRow);

    section->addRow(toggle(QStringLiteral("Notify when an agent asks or finishes"), prefs.notify(),
                           [s](bool on) { s->setNotify(on); }, section));
    section->addRow(toggle(QStringLiteral("Pop out from the bar when an agent finishes"), prefs.mascot(),
                           [s](bool on) { s->setMascot(on); }, section));
    section->addRow(settingsLabel(QStringLiteral("The agent's mark peeks out beside the bar. Double-tap Alt to open it "
                                                 "and reply."),
                                  kSettingsStyle.caption, pal.text3, section));

    const QString trustTitle = QStringLiteral("When Claude Code asks to trust a folder");
    // An empty value means trusting the folder, and "ask" routes it to the Inbox. An unknown
    // stored value selects "Trust it".
    m_trust = picker(trustTitle, {{QStringLiteral("Trust it"), QString()}, {QStringLiteral("Ask in the Inbox"), QStringLiteral("ask")}},
                     m_settings.claudeTrust(), section);
    connect(m_trust, &QComboBox::activated, this, [this, s](int) { s->setClaudeTrust(m_trust->currentData().toString()); });
    section->addRow(labelled(trustTitle, m_trust, section));
    section->addRow(settingsLabel(QStringLiteral("Happens when Halyard reopens a conversation in tmux. The folder is "
                                                 "where that conversation already ran."),
                                  kSettingsStyle.caption, pal.text3, section));
    section->addRow(toggle(QStringLiteral("Open at login"), m_settings.loginItem(),
                           [s](bool on) { s->setLoginItem(on); }, section));
    return section;
}

QWidget* SettingsView::brainSection()
{
    const Palette& pal = currentPalette();
    SettingsModel* s = &m_settings;
    auto* section = new SettingsSection(QStringLiteral("Talk and recaps"), m_form);
    m_provider = picker(QStringLiteral("Provider"),
                        {{QStringLiteral("Anthropic (Claude)"), QStringLiteral("anthropic")},
                         {QStringLiteral("OpenAI"), QStringLiteral("openai")}},
                        settings_edit::providerId(s->provider()), section);
    connect(m_provider, &QComboBox::activated, this, [this, s](int) {
        // An id the mapping does not recognise falls back to Anthropic.
        s->setProvider(settings_edit::providerFromId(m_provider->currentData().toString()).value_or(Provider::Anthropic));
    });
    section->addRow(labelled(QStringLiteral("Provider"), m_provider, section));

    m_keyTitle = settingsLabel({}, kSettingsStyle.body, pal.text, section);
    section->addRow(m_keyTitle);
    m_key = new QLineEdit(section);
    m_key->setFont(uiFont(kSettingsStyle.body));
    // The filter catches focus-in on the key field to select a stored key's mask.
    m_key->installEventFilter(this);
    // textEdited reports only typing, not sync's setText, so restoring the field never counts as
    // an edit.
    connect(m_key, &QLineEdit::textEdited, this, [s](const QString& text) { s->editKey(text); });
    section->addRow(m_key);

    auto* row = new QWidget(section);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    m_brain = settingsLabel({}, kSettingsStyle.note, pal.text3, row);
    h->addWidget(m_brain, 1);
    m_save = new PillPushButton(QStringLiteral("Save"), true, row);
    m_save->setAccessibleName(QStringLiteral("Save"));
    connect(m_save, &QAbstractButton::clicked, this, [s] { s->save(); });
    h->addWidget(m_save, 0, Qt::AlignVCenter);
    section->addRow(row);
    m_brainFooter = section->setFooter(settings_text::providerFooter(s->provider()));
    return section;
}

QWidget* SettingsView::devicesSection()
{
    const Palette& pal = currentPalette();
    auto* section = new SettingsSection(QStringLiteral("Devices"), m_form);
    auto* row = new QWidget(section);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_relay = settingsLabel({}, kSettingsStyle.body, pal.text, row);
    m_relay->setAccessibleName(QStringLiteral("Relay"));
    m_machines = settingsLabel({}, kSettingsStyle.note, pal.text3, row);
    m_machines->setAccessibleName(QStringLiteral("Machines online"));
    texts->addWidget(m_relay);
    texts->addWidget(m_machines);
    h->addLayout(texts, 1);
    auto* pair = new PillPushButton(QStringLiteral("Take Halyard with you…"), false, row);
    pair->setAccessibleName(pair->text());
    // Callbacks may be empty (renderSettings passes none), in which case the button does nothing.
    connect(pair, &QAbstractButton::clicked, this, [this] {
        if (m_settings.callbacks().onPair)
            m_settings.callbacks().onPair();
    });
    h->addWidget(pair, 0, Qt::AlignVCenter);
    section->addRow(row);

    // Switching the kind of relay starts from its confirmation.
    auto* switches = new QHBoxLayout;
    auto* local = new LinkButton(QStringLiteral("Use a relay on this computer…"), 12, section);
    connect(local, &QAbstractButton::clicked, this, [] { RelaySwitch::confirm(SetupPreset::Mode::Local); });
    auto* own = new LinkButton(QStringLiteral("Use my own relay…"), 12, section);
    connect(own, &QAbstractButton::clicked, this, [] { RelaySwitch::confirm(SetupPreset::Mode::Relay); });
    switches->addWidget(local);
    switches->addSpacing(12);
    switches->addWidget(own);
    switches->addStretch(1);
    // A layout, not a widget, so it goes straight into the section's row layout.
    section->rows()->addLayout(switches);
    return section;
}

QWidget* makeAboutSection(const SettingsSections& sections, QWidget* parent)
{
    const Palette& pal = currentPalette();
    auto* section = new SettingsSection(QStringLiteral("About"), parent);
    auto* head = new QWidget(section);
    auto* h = new QHBoxLayout(head);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    h->addWidget(new LogoMark(40, head));
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(settingsLabel(QStringLiteral("Halyard"), 14, pal.text, head, QFont::DemiBold));
    auto* version = settingsLabel(SettingsView::versionText(), kSettingsStyle.note, pal.text3, head);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(version);
    h->addLayout(names, 1);
    section->addRow(head);
    // The Updates row is left out when there is neither a factory nor placeholders.
    if (QWidget* update = externalSection(sections.updateRow, sections.placeholders, QStringLiteral("Updates"),
                                              section, false))
        section->addRow(update);
    const QString website = SettingsView::websiteUrl(), support = SettingsView::supportAddress();
    if (!website.isEmpty())
        section->addRow(labelled(QStringLiteral("Website"), linkLabel(website, website, section), section));
    if (!support.isEmpty())
        section->addRow(labelled(QStringLiteral("Support"),
                                 linkLabel(support, QStringLiteral("mailto:") + support, section), section));
    section->addRow(new OpenSourceSection(loadedLicenseGroups(), section));
    return section;
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    wheelOnlyWhenFocused(m_form);
    traceControls();
}

void SettingsView::traceControls() const
{
    // Runs only when HALYARD_TRACE parses to a positive integer and the view is visible. Unset, 0
    // or non-numeric values turn tracing off.
    if (qEnvironmentVariableIntValue("HALYARD_TRACE") <= 0 || !isVisible())
        return;
    // Where the controls are now, for end-to-end runs that click them.
    QTextStream err(stderr);
    for (QWidget* w : m_form->findChildren<QWidget*>()) {
        // Only theme tiles, check boxes and combo boxes with an accessible name are listed, each
        // as a line such as `halyard: settings control "Bar" at 812,430` in global coordinates.
        const bool control = qobject_cast<ThemeTile*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QComboBox*>(w);
        if (!control || w->accessibleName().isEmpty())
            continue;
        const QPoint c = w->mapToGlobal(w->rect().center());
        err << "halyard: settings control \"" << w->accessibleName() << "\" at " << c.x() << "," << c.y() << "\n";
    }
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event)
{
    // A stored key shows only its mask; typing replaces it whole.
    if (watched == m_key && event->type() == QEvent::FocusIn && !m_settings.keyEdited() && m_settings.keyStored())
        QTimer::singleShot(0, m_key, [key = m_key] { key->selectAll(); });
    return QWidget::eventFilter(watched, event);
}

void SettingsView::sync()
{
    m_syncing = true;
    const Prefs& prefs = m_settings.prefs();
    const Provider provider = m_settings.provider();
    const std::optional<MeshView>& view = m_app.view();

    // A stored edge value not among the choices selects the first one, Right edge.
    m_edge->setCurrentIndex(std::max(0, m_edge->findData(prefs.toolbarEdge())));
    // With the bar hidden ("off"), the height controls are disabled, not removed.
    m_heightRow->setEnabled(prefs.toolbarEdge() != QLatin1String("off"));
    // Skipped while the user holds the thumb, so a sync mid-drag does not pull it back. Otherwise
    // the position is rounded, so 0.31 becomes 310.
    if (!m_slider->isSliderDown())
        m_slider->setValue(int(std::lround(m_settings.sliderPosition() * kSliderSteps)));
    // Automatic is offered only when the bar is not already placing itself.
    m_automatic->setEnabled(!m_settings.autoPlaced());
    m_trust->setCurrentIndex(std::max(0, m_trust->findData(m_settings.claudeTrust())));

    m_provider->setCurrentIndex(std::max(0, m_provider->findData(settings_edit::providerId(provider))));
    const QString title = settings_text::keyFieldTitle(provider);
    m_keyTitle->setText(title);
    m_key->setAccessibleName(title);
    // Typed text is masked. A stored key's mask, or an empty field, is shown in normal echo.
    m_key->setEchoMode(m_settings.keyEdited() ? QLineEdit::Password : QLineEdit::Normal);
    // Setting the same text would still reset the cursor and selection while the user types, so it
    // is set only when it differs.
    if (m_key->text() != m_settings.keyFieldText())
        m_key->setText(m_settings.keyFieldText());
    m_brain->setText(settings_text::brainLine(view, provider));
    m_save->setEnabled(m_settings.canSave());
    m_brainFooter->setText(settings_text::providerFooter(provider));

    m_relay->setText(settings_text::relayLine(view));
    m_machines->setText(settings_text::machinesLine(view));

    const auto status = m_settings.status();
    // A present but empty status still leaves the label visible; only nullopt hides it.
    m_status->setText(status.value_or(QString()));
    m_status->setVisible(status.has_value());
    // Cleared only at the end, so every signal raised while syncing is ignored by the slider
    // handler.
    m_syncing = false;
}

} // namespace halyard
