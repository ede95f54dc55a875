#include "conversation/MarkdownText.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>

namespace halyard {

namespace {

bool isFence(const QString& line)
{
    const QString t = line.trimmed();
    return t.startsWith(QLatin1String("```")) || t.startsWith(QLatin1String("~~~"));
}

} // namespace

QString keepLineBreaks(const QString& markdown)
{
    // Markdown joins lines that a single break separates; agents mean the
    // break. Two trailing spaces make a hard break, which stays Markdown
    // (never HTML), and code blocks keep their text as written.
    const QStringList lines = markdown.split(QLatin1Char('\n'));
    QStringList out;
    out.reserve(lines.size());
    bool inFence = false;
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (isFence(line)) {
            inFence = !inFence;
        } else if (!inFence && i + 1 < lines.size() && !line.trimmed().isEmpty()
                   && !lines[i + 1].trimmed().isEmpty() && !isFence(lines[i + 1])) {
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            if (!line.endsWith(QLatin1String("  ")) && !line.endsWith(QLatin1Char('\\')))
                line += QLatin1String("  ");
        }
        out << line;
    }
    return out.join(QLatin1Char('\n'));
}

QString markdownHtml(const QString& markdown, const std::optional<QFont>& font)
{
    QTextDocument doc;
    if (font)
        doc.setDefaultFont(*font);
    doc.setMarkdown(keepLineBreaks(markdown), QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub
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
