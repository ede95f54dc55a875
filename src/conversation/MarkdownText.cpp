#include "conversation/MarkdownText.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>

namespace halyard {

QString markdownHtml(const QString& markdown, const std::optional<QFont>& font)
{
    QTextDocument doc;
    if (font)
        doc.setDefaultFont(*font);
    doc.setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub
                                                                | QTextDocument::MarkdownNoHTML));
    // Back to front, so removing a picture leaves the positions ahead intact.
    QList<std::pair<int, int>> pictures;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                pictures.append({it.fragment().position(), it.fragment().length()});
    for (auto it = pictures.crbegin(); it != pictures.crend(); ++it) {
        QTextCursor c(&doc);
        c.setPosition(it->first);
        c.setPosition(it->first + it->second, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    return doc.toHtml();
}

QString plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace halyard
