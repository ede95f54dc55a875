#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace halyard {

class ThemeStore;

// Hosts a view tree built by `factory` and builds it anew whenever the theme
// identity changes, so no colour of the old theme survives anywhere in it.
class Themed final : public QWidget {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*()>;

    explicit Themed(Factory factory, QWidget* parent = nullptr);
    // Follows another store than the shared one (tests).
    Themed(Factory factory, ThemeStore& store, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    QString identity() const { return m_identity; }
    // Builds the tree again even under the same theme.
    void rebuild();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void rebuilt(QWidget* content);

private:
    void onThemeChanged();

    Factory m_factory;
    ThemeStore& m_store;
    QPointer<QWidget> m_content;
    QString m_identity;
};

} // namespace halyard
