/*
 * Turns the program's argument list into one CommandLine action before any application object
 * exists, and builds the help and version texts. A single static option table feeds both the
 * parser and the help text, so an option added there is accepted and listed at once.
 * parseCommandLine checks in a fixed order: parse errors and stray positional arguments, then
 * help, version, transcribe, and last render with the options that depend on it. displayConfigured
 * works apart from the rest, reading only environment variables.
 */
#include "CommandLine.h"

#include "RenderRegistry.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace halyard {

namespace {

// One option: its names, the placeholder for its value, and its line in --help.
struct OptionSpec {
    QStringList names;
    QString valueName; // empty: a switch
    QString about;
};

// The one list of options: the parser and --help both read it.
const QList<OptionSpec>& optionSpecs()
{
    static const QList<OptionSpec> specs{
        {{QStringLiteral("h"), QStringLiteral("help")}, {}, QStringLiteral("Show this help and exit.")},
        {{QStringLiteral("v"), QStringLiteral("version")}, {}, QStringLiteral("Show the version and exit.")},
        {{QStringLiteral("render")}, QStringLiteral("VIEW"),
         QStringLiteral("Draw one view offscreen into a PNG file and exit (needs --out).")},
        {{QStringLiteral("scenario")}, QStringLiteral("FILE"),
         QStringLiteral("With --render: the mesh snapshot or connector scenario to draw.")},
        {{QStringLiteral("theme")}, QStringLiteral("ID"),
         QStringLiteral("With --render: the theme to draw in (default: the stored choice).")},
        {{QStringLiteral("out")}, QStringLiteral("FILE"), QStringLiteral("With --render: the PNG file to write.")},
        {{QStringLiteral("size")}, QStringLiteral("WxH"),
         QStringLiteral("With --render: the picture's size (default: the view's own).")},
        {{QStringLiteral("transcribe")}, QStringLiteral("FILE.wav"),
         QStringLiteral("Print what the speech recogniser hears in a WAVE file and exit.")},
    };
    return specs;
}

// Dashes each name by its length and joins them, so {"h", "help"} becomes "-h, --help" and
// {"render"} becomes "--render".
QString spelled(const QStringList& names)
{
    QStringList out;
    for (const QString& n : names)
        out << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
    return out.join(QStringLiteral(", "));
}

// Accepts only digits, a lower-case x and digits, one to five digits each side and neither side
// zero: "800x600" gives 800 by 600, while "0x600", "800X600", " 800x600" and "123456x1" give
// nothing.
std::optional<QSize> parseSize(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    const auto m = re.match(text);
    if (!m.hasMatch() || m.captured(1).toInt() == 0 || m.captured(2).toInt() == 0)
        return std::nullopt;
    return QSize(m.captured(1).toInt(), m.captured(2).toInt());
}

CommandLine failed(const QString& error)
{
    CommandLine c;
    c.action = CommandLine::Action::Fail;
    c.error = error;
    return c;
}

} // namespace

CommandLine parseCommandLine(const QStringList& args)
{
    QCommandLineParser parser;
    // Makes "-render" mean "--render" instead of a bundle of one-letter switches.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const auto& spec : optionSpecs())
        parser.addOption(QCommandLineOption(spec.names, spec.about, spec.valueName));
    // The parser takes the first entry as the program's name, so an empty list is given the name
    // alone and no real argument is skipped.
    if (!parser.parse(args.isEmpty() ? QStringList{QStringLiteral("halyard")} : args))
        return failed(parser.errorText() + QStringLiteral(" See halyard --help."));
    if (!parser.positionalArguments().isEmpty())
        return failed(QStringLiteral("unexpected argument \"") + parser.positionalArguments().first()
                      + QStringLiteral("\". See halyard --help."));

    CommandLine c;
    // The order decides which request wins: "--help --render nope" prints help without checking
    // the view, and version likewise beats everything after it.
    if (parser.isSet(QStringLiteral("help"))) {
        c.action = CommandLine::Action::Help;
        return c;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        c.action = CommandLine::Action::Version;
        return c;
    }
    // With both --transcribe and --render, render wins and the WAVE file is ignored.
    if (parser.isSet(QStringLiteral("transcribe")) && !parser.isSet(QStringLiteral("render"))) {
        c.action = CommandLine::Action::Transcribe;
        c.transcribe = parser.value(QStringLiteral("transcribe"));
        return c;
    }
    // No action requested means Run, but any render-only option is then a mistake: "--out a.png"
    // alone fails with "--out needs --render".
    if (!parser.isSet(QStringLiteral("render"))) {
        for (const char* only : {"scenario", "theme", "out", "size"})
            if (parser.isSet(QLatin1String(only)))
                return failed(QStringLiteral("--") + QLatin1String(only) + QStringLiteral(" needs --render"));
        return c;
    }

    c.action = CommandLine::Action::Render;
    RenderRequest& r = c.render;
    r.view = parser.value(QStringLiteral("render"));
    r.scenario = parser.value(QStringLiteral("scenario"));
    r.theme = parser.value(QStringLiteral("theme"));
    r.out = parser.value(QStringLiteral("out"));
    // Without --size the request keeps RenderRequest's default size, which the help text describes
    // as the view's own.
    if (parser.isSet(QStringLiteral("size"))) {
        const QString size = parser.value(QStringLiteral("size"));
        const auto parsed = parseSize(size);
        if (!parsed)
            return failed(QStringLiteral("--size wants WIDTHxHEIGHT, got \"") + size + QLatin1Char('"'));
        r.size = *parsed;
    }
    // The view is checked after the size, so "--render nope --size 0x1" reports the size; an
    // unknown view lists every known name.
    if (!findRenderView(r.view))
        return failed(QStringLiteral("unknown view \"") + r.view + QStringLiteral("\" (known: ")
                      + renderViewNames().join(QStringLiteral(", ")) + QLatin1Char(')'));
    // Checked last, so "--render VIEW" with a known view but no --out fails here.
    if (r.out.isEmpty())
        return failed(QStringLiteral("--out needs a file name"));
    return c;
}

QString helpText()
{
    QString text = QStringLiteral("Usage: halyard [options]\n"
                                  "Every AI coding agent of every machine, in a bar at the edge of the screen.\n"
                                  "\nOptions:\n");
    // One width serves both tables, the longest option column or view name, each padded to that
    // width plus two so the descriptions line up.
    int width = 0;
    QList<QPair<QString, QString>> rows;
    for (const auto& spec : optionSpecs()) {
        QString left = spelled(spec.names);
        if (!spec.valueName.isEmpty())
            left += QLatin1Char(' ') + spec.valueName;
        rows.append({left, spec.about});
        width = std::max(width, int(left.size()));
    }
    for (const auto& v : renderViews())
        width = std::max(width, int(v.name.size()));
    for (const auto& [left, about] : rows)
        text += QStringLiteral("  ") + left.leftJustified(width + 2) + about + QLatin1Char('\n');
    text += QStringLiteral("\nViews for --render:\n");
    for (const auto& v : renderViews())
        text += QStringLiteral("  ") + v.name.leftJustified(width + 2) + v.about + QLatin1Char('\n');
    return text;
}

QString versionText() { return QStringLiteral("halyard " HALYARD_VERSION "\n"); }

bool displayConfigured()
{
    // Only the part before the first colon names the platform, so "xcb:someoption" reads as "xcb"
    // and "wayland-egl" passes the wayland test.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM").section(QLatin1Char(':'), 0, 0);
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (platform == QLatin1String("xcb"))
        return x11;
    if (platform.startsWith(QLatin1String("wayland")))
        return wayland;
    if (!platform.isEmpty())
        return true; // offscreen, vnc, ...: the user's own choice
    return x11 || wayland;
}

} // namespace halyard
