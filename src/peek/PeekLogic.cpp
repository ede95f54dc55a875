/*
 * Pure helpers for the peek panel: placing it beside the agents list and on the right screen,
 * matching messages typed in the composer against the transcript, and building its short texts
 * (model name, elapsed time, source, subtitle, time of day). A second group prepares message text
 * for the rows. clipText caps length, firstToBuild picks how many rows the next batch builds,
 * breakLongRuns adds break chances, clipScreen trims the screen capture and inlineMarkdownHtml
 * turns inline Markdown into Qt rich text. None of them keep state.
 */
#include "peek/PeekLogic.h"

#include "bar/AgentGroups.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace halyard::peek {

QRectF panelFrame(const QRectF& anchor, const QRectF& vf, double pointerY)
{
    // The panel opens toward the screen's centre: an anchor left of centre puts it kGap to the
    // right of the anchor, otherwise kGap to the left.
    const double x = anchor.center().x() < vf.center().x() ? anchor.right() + kGap : anchor.left() - kWidth - kGap;
    double top = pointerY - kHeight / 2;
    // The bottom clamp comes before the top clamp, so on a screen too short for the panel the top
    // edge wins. Example: a pointer at y 100 in a frame from 0 to 1000 gives 100 − 280 = −180, min
    // with 432 keeps −180, and max with 8 gives 8.
    top = std::min(top, vf.bottom() - kGap - kHeight);
    top = std::max(top, vf.top() + kGap);
    return QRectF(x, top, kWidth, kHeight);
}

std::optional<QRectF> visibleFrameFor(const QRectF& anchor, const QList<ScreenArea>& screens)
{
    // A screen counts when its full frame meets the anchor, but its visible area is what is
    // returned.
    for (const ScreenArea& s : screens)
        if (s.frame.intersects(anchor))
            return s.visible;
    if (screens.isEmpty())
        return std::nullopt;
    return screens.first().visible;
}

bool isConfirmed(const Outgoing& out, const PeekData& data)
{
    if (!data.messages)
        return false;
    // out.text is already trimmed, so only the message side is trimmed. Messages with no time
    // match on text alone, and timed ones must be no older than atMs minus five seconds.
    return std::any_of(data.messages->cbegin(), data.messages->cend(), [&out](const PeekMsg& m) {
        return m.role == QLatin1String("me") && m.text.trimmed() == out.text
            && (!m.ts || *m.ts >= out.atMs - kConfirmSlackMs);
    });
}

QList<Outgoing> unconfirmed(const QList<Outgoing>& outgoing, const PeekData& data)
{
    QList<Outgoing> left;
    for (const Outgoing& o : outgoing)
        if (!isConfirmed(o, data))
            left << o;
    return left;
}

QString shortModelName(const QString& model)
{
    QString rest = model;
    // remove drops every "claude-" in the name, not only a leading one.
    rest.remove(QStringLiteral("claude-"));
    const QStringList pieces = rest.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    // A name with no pieces left is returned unchanged.
    if (pieces.isEmpty())
        return model;
    QString name = pieces.first();
    name[0] = name[0].toUpper();
    QStringList version;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString& p = pieces[i];
        // Only pieces of one or two digits count as version parts, so a long dated suffix is
        // dropped. Example: "sonnet-4-5" gives "Sonnet" and version "4.5".
        if (p.size() <= 2 && std::all_of(p.cbegin(), p.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            version << p;
    }
    return version.isEmpty() ? name : name + QLatin1Char(' ') + version.join(QLatin1Char('.'));
}

QString elapsedText(qint64 startedMs, qint64 nowMs)
{
    // Whole seconds, rounded toward zero as a clock would show them.
    const qint64 s = (nowMs - startedMs) / 1000;
    if (nowMs < startedMs || s < 0)
        return QStringLiteral("0s");
    // Example: 185 000 ms is 185 s, so "3m 5s"; 4500 s gives "1h 15m".
    if (s < 60)
        return QString::number(s) + QLatin1Char('s');
    if (s < 3600)
        return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1h %2m").arg(s / 3600).arg((s % 3600) / 60);
}

QString whereText(const std::optional<QString>& source)
{
    // No source, or "tarn", reads as tmux; any source not named below reads as Terminal.
    if (!source || *source == QLatin1String("tarn"))
        return QStringLiteral("tmux");
    if (*source == QLatin1String("Codex app"))
        return QStringLiteral("Codex app");
    if (*source == QLatin1String("Claude app"))
        return QStringLiteral("Claude Code app");
    return QStringLiteral("Terminal");
}

QString openInLabel(const std::optional<QString>& source)
{
    // A missing source compares unequal, so it gets the empty label.
    if (source == QLatin1String("Codex app"))
        return QStringLiteral("Open in Codex");
    if (source == QLatin1String("Claude app"))
        return QStringLiteral("Open in Claude");
    return {};
}

QString folderName(const QString& cwd)
{
    QString path = cwd;
    // Trailing slashes are dropped but a lone "/" is kept. Example: "/home/dev/shop-web/" gives
    // "shop-web", and "/" stays "/".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A name without a slash comes back whole.
    return slash < 0 || path.size() == 1 ? path : path.mid(slash + 1);
}

QString subtitle(const Agent& agent, const std::optional<MeshView>& view)
{
    QString folder = folderName(agent.cwd);
    if (view) {
        for (const MachineState& ms : view->machines) {
            // Only an agent on a non-primary machine gets " on <machine name>"; the loop stops at
            // the first id match.
            if (ms.machine.id == agent.machine && !ms.machine.primary) {
                folder += QStringLiteral(" on ") + ms.machine.name;
                break;
            }
        }
    }
    QString status = statusLabel(agent.status).toLower();
    if (agent.status == QLatin1String("working"))
        status += QStringLiteral("…");
    return whereText(agent.source) + QStringLiteral(" · ") + folder + QStringLiteral(" · ") + status;
}

QString workingText(qsizetype n)
{
    if (n < 1)
        return QStringLiteral("Working…");
    // Example: 1 gives "Waiting on 1 background task", 3 gives "…3 background tasks".
    return QStringLiteral("Waiting on %1 background task%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
}

QString timeOfDay(qint64 ms)
{
    // Milliseconds are cut to whole seconds before conversion.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(ms / 1000);
    // Hour and minute only, whatever the locale's short format adds.
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    // The pattern removes a seconds field led by ":" or ".", such as ":ss", and trimmed() then
    // drops any space left at the ends.
    format.remove(QRegularExpression(QStringLiteral("[:.]ss?")));
    return QLocale().toString(when.time(), format.trimmed());
}

} // namespace halyard::peek

namespace halyard::peek {

QString clipText(const QString& text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    qsizetype cut = maxChars;
    // If the last kept unit would be the first half of a surrogate pair, the cut moves one unit
    // earlier so no character is split. The count in the note is in UTF-16 units.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    // Example: 4500 units with the default 4000 give the first 4000 plus "… (500 more
    // characters)".
    return text.left(cut) + QStringLiteral("… (%1 more characters)").arg(text.size() - cut);
}

int firstToBuild(const QList<PeekMsg>& messages, int end)
{
    // end is clamped to the list, so an end of zero or below returns 0.
    end = std::clamp(end, 0, int(messages.size()));
    int first = end;
    qsizetype chars = 0;
    while (first > 0 && end - first < kRowBatch) {
        // Each message costs at most kMaxShownChars, because that is all its row will show.
        const qsizetype size = std::min(messages[first - 1].text.size(), kMaxShownChars);
        // The newest message is always taken, even over budget, so a batch is never empty.
        // Example: messages of 4000 each give 4000, then 8000 (still within 8000), and the third
        // would reach 12 000, so the batch is two rows.
        if (first < end && chars + size > kRowBudget)
            break;
        chars += size;
        --first;
    }
    return first;
}

QString breakLongRuns(const QString& text)
{
    QString out;
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        run = c.isSpace() ? 0 : run + 1;
        // Once a run of non-space units passes kRunBreak, a zero-width space goes before the
        // current unit and the run restarts at 1. Example: 100 letters get breaks before the 41st
        // and the 81st. A break is never put between the halves of a surrogate pair.
        if (run > kRunBreak && !c.isLowSurrogate()) {
            // out stays empty until the first break is needed; then the text so far is copied in
            // at once.
            if (out.isEmpty())
                out = text.left(i);
            out += QChar(0x200B);
            run = 1;
        }
        if (!out.isEmpty() || run > kRunBreak)
            out += c;
    }
    // Text with no long run is returned as given, without building a copy.
    return out.isEmpty() ? text : out;
}

QString clipScreen(const QString& screen)
{
    QStringList lines = screen.split(QLatin1Char('\n'));
    // The newest lines are kept: only the last kMaxScreenLines survive.
    if (lines.size() > kMaxScreenLines)
        lines = lines.mid(lines.size() - kMaxScreenLines);
    for (QString& line : lines)
        if (line.size() > kMaxScreenColumns)
            line = line.left(kMaxScreenColumns) + QStringLiteral("…");
    return lines.join(QLatin1Char('\n'));
}

namespace {

void escapeInto(QString& out, QStringView text)
{
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        // Newlines become <br>, so breaks survive inside the rich text.
        case u'\n': out += QLatin1String("<br>"); break;
        default: out += c;
        }
    }
}

void inlineInto(QString& out, QStringView s, int depth)
{
    struct Span {
        QLatin1StringView mark;
        QLatin1StringView open;
        QLatin1StringView close;
    };
    // The two-character marks come before the single ones, so "**" is tried as bold before "*" is
    // tried as italic.
    static const Span spans[] = {
        {QLatin1StringView("**"), QLatin1StringView("<b>"), QLatin1StringView("</b>")},
        {QLatin1StringView("__"), QLatin1StringView("<b>"), QLatin1StringView("</b>")},
        {QLatin1StringView("~~"), QLatin1StringView("<s>"), QLatin1StringView("</s>")},
        {QLatin1StringView("*"), QLatin1StringView("<i>"), QLatin1StringView("</i>")},
        {QLatin1StringView("_"), QLatin1StringView("<i>"), QLatin1StringView("</i>")},
    };
    // literalFrom marks where the pending plain text begins; flush escapes it up to the next
    // markup.
    qsizetype literalFrom = 0;
    qsizetype i = 0;
    auto flush = [&](qsizetype upTo) {
        escapeInto(out, s.mid(literalFrom, upTo - literalFrom));
    };
    while (i < s.size()) {
        const QChar c = s[i];
        // A backslash before one of these characters outputs that character as plain text and
        // drops the backslash.
        if (c == u'\\' && i + 1 < s.size() && QStringLiteral("\\`*_~[]()#").contains(s[i + 1])) {
            flush(i);
            escapeInto(out, s.mid(i + 1, 1));
            i += 2;
            literalFrom = i;
            continue;
        }
        if (c == u'`') {
            const qsizetype end = s.indexOf(u'`', i + 1);
            // An empty pair "``" or an unclosed backtick is left as typed.
            if (end > i + 1) {
                flush(i);
                out += QLatin1String("<code>");
                escapeInto(out, s.mid(i + 1, end - i - 1));
                out += QLatin1String("</code>");
                i = end + 1;
                literalFrom = i;
                continue;
            }
        }
        // Past depth 4, links and emphasis are no longer parsed, which bounds the recursion; code
        // spans and escapes still work.
        if (c == u'[' && depth < 4) {
            const qsizetype close = s.indexOf(QLatin1String("]("), i + 1);
            const qsizetype paren = close > 0 ? s.indexOf(u')', close + 2) : -1;
            // A link needs a label with no line break and a non-empty target before ")". Only the
            // label is rendered, through a recursive call, and the target is dropped.
            if (close > i + 1 && paren > close + 2 && !s.mid(i + 1, close - i - 1).contains(u'\n')) {
                flush(i);
                inlineInto(out, s.mid(i + 1, close - i - 1), depth + 1);
                i = paren + 1;
                literalFrom = i;
                continue;
            }
        }
        bool matched = false;
        if (depth < 4) {
            for (const Span& span : spans) {
                const qsizetype len = span.mark.size();
                if (!s.mid(i).startsWith(span.mark))
                    continue;
                // An emphasis opens on a non-space and closes on one.
                if (i + len >= s.size() || s[i + len].isSpace())
                    break;
                qsizetype end = s.indexOf(span.mark, i + len);
                // A closing mark with a space before it is skipped for the next one further on.
                while (end > 0 && s[end - 1].isSpace())
                    end = s.indexOf(span.mark, end + len);
                // No closer, or an empty span, leaves the mark as text. The break also stops the
                // other marks from being tried at this position.
                if (end <= i + len)
                    break;
                // snake_case words keep their underscores.
                if (span.mark.startsWith(u'_')
                    && ((i > 0 && s[i - 1].isLetterOrNumber())
                        || (end + len < s.size() && s[end + len].isLetterOrNumber())))
                    break;
                flush(i);
                out += span.open;
                inlineInto(out, s.mid(i + len, end - i - len), depth + 1);
                out += span.close;
                // Scanning resumes after the closing mark.
                i = end + len;
                literalFrom = i;
                matched = true;
                break;
            }
        }
        if (!matched)
            ++i;
    }
    // Whatever plain text remains after the last markup is escaped here.
    flush(s.size());
}

} // namespace

QString inlineMarkdownHtml(const QString& text)
{
    QString out;
    out.reserve(text.size() + 64);
    // pre-wrap keeps runs of spaces as typed; the 64 extra reserved characters leave room for the
    // wrapper tags.
    out += QLatin1String("<span style=\"white-space:pre-wrap\">");
    inlineInto(out, text, 0);
    out += QLatin1String("</span>");
    return out;
}

} // namespace halyard::peek
