#include "Commands.h"
#include "Server.h"

#include <QCoreApplication>

#include <cstring>

int main(int argc, char** argv)
{
    // The server runs without an event loop; its threads are its own.
    if (argc > 1 && std::strcmp(argv[1], "serve") == 0) {
        QStringList args;
        for (int i = 1; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return cleat::runServe(args);
    }
    QCoreApplication app(argc, argv);
    return cleat::runCommand(app.arguments().mid(1));
}
