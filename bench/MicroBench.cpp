// Micro-benchmarks of the work the Server does per code word besides the
// sockets: conversion, and the update of its display field.
// Run with QT_QPA_PLATFORM=offscreen.

#include "AnsiCodePage.h"
#include "Controls.h"
#include "TextToInteger.h"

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

// What ServerClientRead does with the field for each code word.
void BM_FieldUpdate(benchmark::State& state)
{
    Window window;
    std::size_t i = 0;
    for (auto _ : state) {
        window.field->SetText(kWords[i++ & 1]);
        benchmark::DoNotOptimize(window.field->Text());
    }
}
BENCHMARK(BM_FieldUpdate);

// The same, with the repaint the event loop then does.
void BM_FieldUpdateAndPaint(benchmark::State& state)
{
    Window window;
    std::size_t i = 0;
    for (auto _ : state) {
        window.field->SetText(kWords[i++ & 1]);
        benchmark::DoNotOptimize(window.field->Text());
        QApplication::processEvents();
    }
}
BENCHMARK(BM_FieldUpdateAndPaint);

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
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
