#pragma once

#include "LicenseList.h"

#include <QWidget>

#include <functional>

class QToolButton;

namespace halyard {

// A header that folds its content; `fill` builds the content on first opening.
class Disclosure final : public QWidget {
    Q_OBJECT
public:
    Disclosure(QWidget* label, std::function<QWidget*(QWidget*)> fill, QWidget* parent = nullptr);
    bool isOpen() const;
    void setOpen(bool open);
    QWidget* content() const { return m_content; }

private:
    std::function<QWidget*(QWidget*)> m_fill;
    QToolButton* m_arrow = nullptr;
    QWidget* m_content = nullptr;
};

// "Open-source libraries": a collapsed list of the components we ship, each
// opening onto its licence text. Texts are laid out only when opened.
class OpenSourceSection final : public QWidget {
    Q_OBJECT
public:
    static QString missingText();

    explicit OpenSourceSection(const QList<LicenseList::Group>& list, QWidget* parent = nullptr);
    // Opens the outer group and, when given, the item of that name.
    void expand(const QString& item = {});

private:
    Disclosure* m_outer = nullptr;
};

} // namespace halyard
