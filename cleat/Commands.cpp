#include "Commands.h"

#include <cstdio>

namespace cleat {

int runCommand(const QStringList& args)
{
    std::fprintf(stderr, "cleat: unknown command %s\n", qPrintable(args.value(0)));
    return 1;
}

} // namespace cleat
