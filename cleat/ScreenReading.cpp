#include "ScreenReading.h"

#include <QRegularExpression>

namespace cleat {

namespace {

// Box-drawing frames that terminal UIs draw around prompts and menus.
QString unframe(const QString& line)
{
    static const QRegularExpression edges(QStringLiteral("^[\\s│┃|╭╮╰╯─━]+|[\\s│┃|╭╮╰╯─━]+$"));
    QString s = line;
    s.remove(edges);
    return s;
}

bool isRule(const QString& framed) { return framed.trimmed().isEmpty(); }

// "  ❯ 1. Yes", "2) No", "│ 3. Cancel │".
const QRegularExpression& optionLine()
{
    static const QRegularExpression re(QStringLiteral("^(?:[❯>›▶→*●○◉]\\s*)?(\\d{1,2})[.)]\\s+(\\S.*)$"));
    return re;
}

bool isPrompt(const QString& framed)
{
    static const QRegularExpression re(QStringLiteral("^[>❯›]( |$)"));
    return re.match(framed).hasMatch();
}

bool isWorking(const QString& framed, QString* activity)
{
    static const QRegularExpression hint(QStringLiteral("\\s*\\([^()]*\\b(?:esc|ctrl\\+c) to interrupt\\b[^()]*\\)|\\s*\\b(?:esc|ctrl\\+c) to interrupt\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression glyph(QStringLiteral("^[✻✶✳✢·✽*•⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏◐◓◑◒]\\s*"));
    static const QRegularExpression spinner(QStringLiteral("^[✻✶✳✢·✽*⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏◐◓◑◒]\\s+(\\S.*…)"));
    if (hint.match(framed).hasMatch()) {
        QString a = framed;
        a.remove(hint);
        a.remove(glyph);
        *activity = a.trimmed();
        return true;
    }
    if (const auto m = spinner.match(framed); m.hasMatch()) {
        *activity = m.captured(1).trimmed();
        return true;
    }
    return false;
}

// The last paragraph above a line, at most max lines of it.
QStringList paragraphAbove(const QStringList& lines, int line, int max)
{
    QStringList out;
    for (int i = line - 1; i >= 0 && out.size() < max; --i) {
        const QString t = lines[i].trimmed();
        if (t.isEmpty() || isPrompt(t)) {
            if (!out.isEmpty())
                break;
            continue;
        }
        out.prepend(t);
    }
    return out;
}

} // namespace

ScreenReading readScreen(const QStringList& rawLines)
{
    ScreenReading r;
    QStringList lines;
    for (const QString& l : rawLines)
        lines << unframe(l);
    while (!lines.isEmpty() && isRule(lines.last()))
        lines.removeLast();
    if (lines.isEmpty())
        return r;

    // A numbered choice counts only at the bottom of the screen: the menu's
    // own hints may follow it, the agent's output and prompt may not.
    constexpr int kTail = 4;
    int last = -1;
    for (qsizetype i = lines.size() - 1; i >= 0 && i >= lines.size() - 1 - kTail - 12; --i) {
        if (optionLine().match(lines[i]).hasMatch()) {
            last = int(i);
            break;
        }
        if (isPrompt(lines[i]))
            break;
    }
    if (last >= 0) {
        int trailing = 0;
        for (qsizetype i = last + 1; i < lines.size(); ++i)
            trailing += !isRule(lines[i]);
        // Walk up the run of options: numbers fall by one, with at most one
        // line of description between two options.
        QList<halyard::Option> options;
        qint64 expect = optionLine().match(lines[last]).captured(1).toLongLong();
        int first = last;
        int gap = 0;
        for (int i = last; i >= 0 && expect >= 1; --i) {
            const auto m = optionLine().match(lines[i]);
            if (m.hasMatch() && m.captured(1).toLongLong() == expect) {
                QString label = m.captured(2).trimmed();
                std::optional<bool> recommended;
                static const QRegularExpression rec(QStringLiteral("\\s*\\(recommended\\)"),
                                                    QRegularExpression::CaseInsensitiveOption);
                if (label.contains(rec)) {
                    label.remove(rec);
                    recommended = true;
                }
                options.prepend(halyard::Option{expect, label.trimmed(), recommended});
                first = i;
                --expect;
                gap = 0;
            } else if (++gap > 1) {
                break;
            }
        }
        if (trailing <= kTail && expect == 0 && options.size() >= 2) {
            r.state = ScreenReading::Choice;
            r.question = paragraphAbove(lines, first, 3).join(QLatin1Char(' '));
            r.options = options;
            return r;
        }
    }

    // Working: a status line near the bottom.
    int seen = 0;
    for (qsizetype i = lines.size() - 1; i >= 0 && seen < 8; --i) {
        if (isRule(lines[i]))
            continue;
        ++seen;
        QString activity;
        if (isWorking(lines[i].trimmed(), &activity)) {
            r.state = ScreenReading::Working;
            r.activity = activity;
            return r;
        }
    }

    // Idle: a prompt among the last few lines; the text above it is the agent's last word.
    seen = 0;
    for (qsizetype i = lines.size() - 1; i >= 0 && seen < 6; --i) {
        if (isRule(lines[i]))
            continue;
        ++seen;
        if (!isPrompt(lines[i].trimmed()))
            continue;
        r.state = ScreenReading::Idle;
        r.lastMessage = paragraphAbove(lines, int(i), 6).join(QLatin1Char('\n'));
        return r;
    }
    return r;
}

bool stillAsks(const ScreenReading& screen, const QList<halyard::Option>& asked)
{
    if (screen.state == ScreenReading::Choice)
        return asked.isEmpty() || screen.options == asked;
    // A menu Halyard never could read may be on a screen it can't read either.
    return asked.isEmpty() && screen.state == ScreenReading::Unknown;
}

QStringList answerKeys(const QString& kind, qint64 n)
{
    // These menus take the option's number alone; others want Enter after it.
    static const QStringList digitOnly{QStringLiteral("claude"), QStringLiteral("codex")};
    QStringList keys;
    for (const QChar c : QString::number(n))
        keys << QString(c);
    if (!digitOnly.contains(kind))
        keys << QStringLiteral("Enter");
    return keys;
}

QStringList stopKeys(const QString& kind)
{
    static const QStringList escape{QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("opencode"),
                                    QStringLiteral("gemini")};
    return {escape.contains(kind) ? QStringLiteral("Escape") : QStringLiteral("C-c")};
}

} // namespace cleat
