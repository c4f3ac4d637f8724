// The anchor of a panel of many units in real time: a Qt 6 program with COUNT (default
// 1000) QTimers of 1000 ms, the default timer type, each with a trivial slot, all started
// at start-up as a panel starts its units' ticks. It runs until it is killed: the bench
// (units_cpu) reads its CPU time from outside, beside the panel's.
//
//   thousand_qtimers [COUNT]
#include <QCoreApplication>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;

  // The slot does what a trivial one does: counts, so that it is not optimised away.
  unsigned long ticks = 0;
  std::vector<std::unique_ptr<QTimer>> timers;
  timers.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto t = std::make_unique<QTimer>();
    t->setInterval(1000);
    QObject::connect(t.get(), &QTimer::timeout, [&ticks] { ++ticks; });
    t->start();
    timers.push_back(std::move(t));
  }
  app.exec();
  return ticks > 0 ? 0 : 1;
}
