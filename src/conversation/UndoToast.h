#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace halyard {

// A pending action's label with an Undo button, on glass.
class UndoToast final : public QWidget {
    Q_OBJECT
public:
    UndoToast(const QString& label, std::function<void()> undo, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QString m_label;
    QLabel* m_text = nullptr;
};

} // namespace halyard
