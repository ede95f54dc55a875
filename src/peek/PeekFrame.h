#pragma once

#include <QWidget>

namespace halyard {

// The peek's backing: the theme's background, and for the hover panel a
// rounded shape with a hairline border that clips what is inside it.
class PeekFrame final : public QWidget {
    Q_OBJECT
public:
    PeekFrame(QWidget* content, bool rounded, QWidget* parent = nullptr);
    QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QWidget* m_content;
    bool m_rounded;
};

} // namespace halyard
