#pragma once

// What the benchmarks of views share: an offscreen application whose
// settings, caches and connector home are a throwaway folder, with the
// tests' font; and the untimed wait for the event loop between runs.

#include "style/Fonts.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

namespace halyard::bench {

// Runs `step` and lets the event loop paint and delete what is pending,
// outside the measured time.
template <typename Step>
void untimed(benchmark::State& state, Step&& step)
{
    state.PauseTiming();
    step();
    QApplication::processEvents();
    state.ResumeTiming();
}

inline int runWidgetBenchmarks(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", home.path().toUtf8());
    qputenv("CLEAT_HOME", (home.path() + "/cleat").toUtf8());
    setUiFontFamily(QStringLiteral("DejaVu Sans"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace halyard::bench

#define HALYARD_WIDGET_BENCHMARK_MAIN()                                                                               \
    int main(int argc, char** argv) { return halyard::bench::runWidgetBenchmarks(argc, argv); }
