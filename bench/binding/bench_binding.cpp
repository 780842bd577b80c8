// What a section pays per frame to refresh the engine variables of a
// driver, and per grid vertex to set inputs, evaluate and read outputs,
// with inputs bound once by address against inputs set by name.
#include <benchmark/benchmark.h>

#include <cstring>

#include "expr/driver.h"
#include "core/section.h"
#include "platform/platform.h"

static void quiet(PlatformChannel, const char *) {}

// Each call points currentSection at one shared static section, then compiles a fresh driver whose
// script reads x, y, r, p and t and writes u and v.
static ExprDriver *gridDriver()
{
    static Section section = {};
    // Platform messages go to quiet, which discards them, so logging adds no cost.
    platformSetTap(quiet);
    currentSection = &section;
    ExprDriver *driver = new ExprDriver();
    driver->text = strdup("u = x + 0.02 * sin(r * 10 - t * 3); v = y + 0.02 * cos(p + t);");
    initExpression(driver);
    return driver;
}

static void BM_UpdateEngineVariables(benchmark::State &state)
{
    ExprDriver *driver = gridDriver();
    for (auto _ : state) {
        updateEngineVariables(driver);
        // ClobberMemory keeps the refreshed variables from being optimized away.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UpdateEngineVariables);

static void BM_GridVertexBoundInputs(benchmark::State &state)
{
    ExprDriver *driver = gridDriver();
    // The engine variables are refreshed once, outside the timed loop, so only per-vertex work is
    // measured.
    updateEngineVariables(driver);
    // The variables are looked up by name once here; each iteration then writes and reads them
    // directly through these pointers.
    double *x = driverVariable(driver, "x"), *y = driverVariable(driver, "y");
    double *r = driverVariable(driver, "r"), *p = driverVariable(driver, "p");
    double *u = driverVariable(driver, "u"), *v = driverVariable(driver, "v");
    double sum = 0;
    for (auto _ : state) {
        *x = 0.5, *y = 0.25, *r = 0.3, *p = 1.2;
        evaluateDriver(driver);
        sum += *u + *v;
    }
    // Using the sum keeps every evaluation and read from being discarded.
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_GridVertexBoundInputs);

static void BM_GridVertexInputsByName(benchmark::State &state)
{
    ExprDriver *driver = gridDriver();
    updateEngineVariables(driver);
    double sum = 0, u = 0, v = 0;
    for (auto _ : state) {
        // Every iteration does six name lookups: four sets and two gets.
        setValue(driver->variables, "x", 0.5);
        setValue(driver->variables, "y", 0.25);
        setValue(driver->variables, "r", 0.3);
        setValue(driver->variables, "p", 1.2);
        evaluateDriver(driver);
        getValue(driver->variables, "u", &u);
        getValue(driver->variables, "v", &v);
        sum += u + v;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_GridVertexInputsByName);

BENCHMARK_MAIN();
