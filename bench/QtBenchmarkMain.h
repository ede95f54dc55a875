#pragma once

// The main() of a benchmark that needs a Qt application object
// (QProcess, sockets, timers) but no widgets.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#define HALYARD_QT_BENCHMARK_MAIN()                                             \
    int main(int argc, char** argv)                                             \
    {                                                                           \
        QCoreApplication app(argc, argv);                                       \
        benchmark::Initialize(&argc, argv);                                     \
        benchmark::RunSpecifiedBenchmarks();                                    \
        benchmark::Shutdown();                                                  \
        return 0;                                                               \
    }
