#pragma once

#include "SetupPreset.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace halyard {

class CleatSpinner;
class PillPushButton;
class SetupFlow;

// One segment of the mode picker.
class SetupModeButton final : public QAbstractButton {
    Q_OBJECT
public:
    SetupModeButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

// The "Set up Halyard" window's content: reads a SetupFlow and calls back
// into it. The flow outlives the view (a theme change rebuilds the view).
class SetupView final : public QWidget {
    Q_OBJECT
public:
    explicit SetupView(SetupFlow& flow, QWidget* parent = nullptr);

    PillPushButton* button() const { return m_button; }
    SetupModeButton* modeButton(SetupPreset::Mode mode) const;

protected:
    void showEvent(QShowEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void sync();
    QWidget* makeField(const QString& label, QLineEdit** edit, bool secret = false);
    void trace(const QString& line) const;

    QPointer<SetupFlow> m_flow;
    QList<SetupModeButton*> m_modes;
    QList<QWidget*> m_pages;
    QLineEdit* m_relay = nullptr;
    QLineEdit* m_token = nullptr;
    QLineEdit* m_code = nullptr;
    QLineEdit* m_name = nullptr;
    QLabel* m_error = nullptr;
    CleatSpinner* m_spinner = nullptr;
    QLabel* m_step = nullptr;
    PillPushButton* m_button = nullptr;
    QString m_tracedStep;
};

} // namespace halyard
