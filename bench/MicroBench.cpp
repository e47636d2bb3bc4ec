// Micro-benchmarks of the work the Server does per code word besides the
// sockets: conversion, the update of its display field, and the field's
// repaint once a frame. Run with QT_QPA_PLATFORM=offscreen, or in an X
// server with QT_QPA_PLATFORM=xcb; LPT_BENCH_QT_DEFAULTS=1 leaves out what
// the program's application object sets up (on X: repaints through shared
// memory, Qt's default), to compare.

#include "platform/base/AnsiCodePage.h"
#include "platform/base/NotificationDelivery.h"
#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Edit.h"
#include "server/codeword/TextToInteger.h"

#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

const AnsiString kWords[2] = { "10000042", "10100043" };

void BM_TextToInteger(benchmark::State& state)
{
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(TextToInteger(kWords[i++ & 1]));
}
BENCHMARK(BM_TextToInteger);

void BM_AnsiToUnicode(benchmark::State& state)
{
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(AnsiToUnicode(kWords[i++ & 1]));
}
BENCHMARK(BM_AnsiToUnicode);

void BM_UnicodeToAnsi(benchmark::State& state)
{
    const QString text = AnsiToUnicode(kWords[0]);
    for (auto _ : state)
        benchmark::DoNotOptimize(UnicodeToAnsi(text));
}
BENCHMARK(BM_UnicodeToAnsi);

// The window the field sits in, shown as in the Server.
struct Window {
    QWidget form;
    TEdit* field;
    Window()
        : field(new TEdit(&form))
    {
        form.resize(162, 58);
        SetBounds(*field, 24, 16, 121, 21);
        form.show();
        QApplication::processEvents();
    }
};

// What ServerClientRead does with the field for each code word: inside a
// notification, the control gets the text only with the next frame.
void BM_FieldUpdate(benchmark::State& state)
{
    Window window;
    const NotificationDelivery delivering;
    std::size_t i = 0;
    for (auto _ : state) {
        window.field->SetText(kWords[i++ & 1]);
        benchmark::DoNotOptimize(window.field->Text());
    }
}
BENCHMARK(BM_FieldUpdate);

// What each frame then does: the control takes the newest text...
void BM_FieldShow(benchmark::State& state)
{
    Window window;
    std::size_t i = 0;
    for (auto _ : state)
        window.field->SetText(kWords[i++ & 1]);
}
BENCHMARK(BM_FieldShow);

// ...and the event loop repaints it and hands the pixels to the screen.
void BM_FieldShowAndPaint(benchmark::State& state)
{
    Window window;
    std::size_t i = 0;
    for (auto _ : state) {
        window.field->SetText(kWords[i++ & 1]);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_FieldShowAndPaint);

// The event loop's turn alone, for comparison.
void BM_IdleLoopTurn(benchmark::State& state)
{
    Window window;
    for (auto _ : state)
        QApplication::processEvents();
}
BENCHMARK(BM_IdleLoopTurn);

} // namespace

int main(int argc, char** argv)
{
    std::unique_ptr<QApplication> qtDefaults;
    std::unique_ptr<TApplication> application;
    if (qEnvironmentVariableIntValue("LPT_BENCH_QT_DEFAULTS") == 1)
        qtDefaults = std::make_unique<QApplication>(argc, argv);
    else
        application = std::make_unique<TApplication>(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
