#pragma once

#include <QFont>
#include <QString>

#include <optional>

namespace halyard {

// Markdown written by agents, as HTML for a rich-text label: raw HTML stays
// text and pictures are dropped, so no text can make a view open a file
// (a label reads any path a picture names, even a pipe that never ends).
// `font`: the label's own, which the HTML would otherwise override.
QString markdownHtml(const QString& markdown, const std::optional<QFont>& font = std::nullopt);

// The same Markdown with each single line break made a hard break.
QString keepLineBreaks(const QString& markdown);

// Outside text for a tooltip, which Qt reads as rich text whenever it looks
// like some: such text is escaped, so it shows as it stands.
QString plainToolTip(const QString& text);

} // namespace halyard
