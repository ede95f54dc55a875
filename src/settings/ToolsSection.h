#pragma once

#include <QWidget>

class QVBoxLayout;

namespace halyard {

class ToolsModel;
class SettingsSection;
class LinkButton;

// The "Tools" section: each external tool with its versions and the action
// that fits it. Loads the list when first shown.
class ToolsSection final : public QWidget {
    Q_OBJECT
public:
    explicit ToolsSection(ToolsModel& model, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* e) override;

private:
    void rebuild();

    ToolsModel& m_model;
    SettingsSection* m_section = nullptr;
    LinkButton* m_check = nullptr;
    QWidget* m_rows = nullptr;
    bool m_loadedOnce = false;
};

} // namespace halyard
