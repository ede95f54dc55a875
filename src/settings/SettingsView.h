#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QAbstractButton;
class QScrollArea;
class QSlider;
class QVBoxLayout;

namespace halyard {

class AppModel;
class LinkButton;
class Permissions;
class SettingsModel;

// Sections built by other parts of the app. Each factory makes its section
// under `parent`; an unset one shows nothing (or, with `placeholders`, one
// line naming it, for --render).
struct SettingsSections {
    std::function<QWidget*(QWidget* parent)> sound;     // "Sound"
    std::function<QWidget*(QWidget* parent)> webApp;    // "Use Halyard in a browser"
    std::function<QWidget*(QWidget* parent)> updateRow; // in "About"
    Permissions* permissions = nullptr;                 // nullptr: no permissions section
    bool placeholders = false;
};

// "About": the mark, name and version, the update row, the links and the
// open-source list.
QWidget* makeAboutSection(const SettingsSections& sections, QWidget* parent);

// The content of "Halyard Settings": one scrolling form of every section.
// Reads and writes through `SettingsModel`; rebuilt on every theme change.
class SettingsView final : public QWidget {
    Q_OBJECT
public:
    SettingsView(SettingsModel& settings, AppModel& app, const SettingsSections& sections, QWidget* parent = nullptr);

    // The form inside its scroll area (for --render, drawn at full height).
    QWidget* form() const { return m_form; }
    QScrollArea* scrollArea() const { return m_scroll; }

    // The size --render asks for; invalid: the layout's.
    void setPreferredSize(QSize size) { m_preferred = size; }
    QSize sizeHint() const override { return m_preferred.isValid() ? m_preferred : QWidget::sizeHint(); }

    static QString websiteUrl();
    static QString supportAddress();
    static QString versionText();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* lookSection();
    QWidget* talkSection();
    QWidget* integrationsSection();
    QWidget* agentsSection();
    QWidget* brainSection();
    QWidget* devicesSection();
    QWidget* external(const std::function<QWidget*(QWidget*)>& make, const QString& name);
    QCheckBox* toggle(const QString& text, bool on, std::function<void(bool)> changed, QWidget* parent);
    void sync();
    void syncIntegrations();
    void traceControls() const;

    SettingsModel& m_settings;
    AppModel& m_app;
    SettingsSections m_sections;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_form = nullptr;

    QWidget* m_integrationRows = nullptr;
    QLabel* m_integrationsFooter = nullptr;
    QComboBox* m_edge = nullptr;
    QWidget* m_heightRow = nullptr;
    QSlider* m_slider = nullptr;
    LinkButton* m_automatic = nullptr;
    QComboBox* m_trust = nullptr;
    QComboBox* m_provider = nullptr;
    QLabel* m_keyTitle = nullptr;
    QLineEdit* m_key = nullptr;
    QLabel* m_brain = nullptr;
    QAbstractButton* m_save = nullptr;
    QLabel* m_brainFooter = nullptr;
    QLabel* m_relay = nullptr;
    QLabel* m_machines = nullptr;
    QLabel* m_status = nullptr;
    bool m_syncing = false;
    QSize m_preferred;
};

} // namespace halyard
