// One tick of Corvista's window on the offscreen platform: four panes of 256
// lines each and the four labels, the redraw included. Run from a Release
// build: build/release/tests/display/corvista_bench.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>

#include "display/CorvaneForm.h"
#include "smart_drv/smart_drv.h"
#include "tests/support/fake_device_layer.h"

namespace {

TForm1* form = nullptr;

void Tick() {
  form->TimerRepeatTimer(form->TimerRepeat);
  QCoreApplication::processEvents();  // the redraw the tick asked for
}

// The usual tick: the reply areas never change while the program runs.
void BM_Tick(benchmark::State& state) {
  for (auto _ : state) Tick();
}
BENCHMARK(BM_Tick)->Unit(benchmark::kMicrosecond);

// Every pane's listing differs from what it shows (as after the user typed in
// all four): each is laid out and drawn anew.
void BM_TickRelistingAll(benchmark::State& state) {
  std::uint8_t variant = 0;
  for (auto _ : state) {
    ++variant;
    for (auto& area : smart_drv::SmartReplies) area.Entries[255].Raw[0] = variant;
    Tick();
  }
  for (auto& area : smart_drv::SmartReplies) area.Entries[255].Raw[0] = 0;
}
BENCHMARK(BM_TickRelistingAll)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  corva_test::FakeDeviceLayer layer;
  layer.counted = std::set<unsigned>{0};  // one drive counted: no start-up box
  win::ScopedDeviceLayer scoped(layer);

  TForm1 window;
  form = &window;
  window.TimerRepeat->stop();  // ticks come from the benchmark alone
  window.show();
  Tick();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
