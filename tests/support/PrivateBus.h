#pragma once

// Runs the test program again inside `dbus-run-session`, so every D-Bus call
// of the test goes to a private session bus and never to the host's.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace halyard::test {

// Call first in main(); returns only inside the private session.
inline void enterPrivateBus(int argc, char** argv)
{
    if (std::getenv("HALYARD_PRIVATE_BUS"))
        return;
    setenv("HALYARD_PRIVATE_BUS", "1", 1);
    std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("dbus-run-session", args.data());
    std::perror("dbus-run-session");
    std::exit(1);
}

} // namespace halyard::test

// QTEST_MAIN inside a private session bus.
#define HALYARD_PRIVATE_BUS_MAIN(TestObject)                                                                           \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        halyard::test::enterPrivateBus(argc, argv);                                                                    \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
