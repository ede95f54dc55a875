#pragma once

// The permissions list of the settings: one row per kind with its state and,
// unless granted, a button that asks for it. Polls quickly while shown.

#include <QWidget>

class QVBoxLayout;
class QLabel;

namespace halyard {

class Permissions;

class PermissionsSection : public QWidget {
    Q_OBJECT
public:
    static const QString kFooter;

    explicit PermissionsSection(Permissions& permissions, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void rebuild();

    Permissions& m_permissions;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_instruction = nullptr;
    bool m_watching = false;
};

struct RenderContext;
// For --render: the list as this desktop has it now.
QWidget* renderPermissions(RenderContext&);

} // namespace halyard
