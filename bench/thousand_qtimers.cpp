// The anchor of a panel of many units in real time: a Qt 6 program with COUNT (default
// 1000) QTimers of 1000 ms, the default timer type, each with a trivial slot, all started
// at start-up as a panel starts its units' ticks. It runs until it is killed: the bench
// (units_cpu) reads its CPU time from outside, beside the panel's.
//
// With `--log-folder DIR` it is the floor that the event log sets: every timer also
// writes, at each 30th time it fires, one line as a unit's heartbeat probe does, through
// the panel's own writer (the file opened, written and closed, nothing kept between
// lines), to a file of its own in DIR. A connected unit probes every 30th tick and logs
// each probe; what the panel costs beyond this is what its controls cost. The files are
// started at start-up, as a unit's configuration starts its file, so that the lines
// measured append to files that exist, as the panel's do.
//
//   thousand_qtimers [COUNT] [--log-folder DIR]
#include <time.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tarvik/log_files.h"

namespace {

// The time of day as a log line begins with it, read at each line.
std::string TimeStamp() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  return stamp;
}

// "hh:mm:ss Tarvik.LebensZeichen A #HotmeltTest\Version (true)", as a probe writes it.
std::string ProbeLine() {
  return TimeStamp() + " Tarvik.LebensZeichen A #HotmeltTest\\Version (true)";
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int count = 1000;
  std::string logFolder;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log-folder") == 0 && i + 1 < argc)
      logFolder = argv[++i];
    else
      count = std::atoi(argv[i]);
  }

  // The slot does what a trivial one does: counts, so that it is not optimised away.
  unsigned long ticks = 0;
  tarvik::DiskLogFiles files;
  std::vector<unsigned> fired(static_cast<std::size_t>(count), 0);
  std::vector<std::string> paths;
  for (int i = 0; i < count && !logFolder.empty(); ++i) {
    paths.push_back(logFolder + "/HotMelt_M1_" + std::to_string(i + 1) + ".log");
    try {
      files.StartFresh(paths.back(), TimeStamp());
    } catch (...) {
      std::fprintf(stderr, "thousand_qtimers: cannot start %s\n", paths.back().c_str());
      return 1;
    }
  }
  std::vector<std::unique_ptr<QTimer>> timers;
  timers.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto t = std::make_unique<QTimer>();
    t->setInterval(1000);
    if (logFolder.empty()) {
      QObject::connect(t.get(), &QTimer::timeout, [&ticks] { ++ticks; });
    } else {
      QObject::connect(t.get(), &QTimer::timeout, [&, i] {
        ++ticks;
        if (++fired[i] % 30 != 0) return;
        try {
          files.Append(paths[i], ProbeLine());
        } catch (...) {
          std::fprintf(stderr, "thousand_qtimers: cannot write %s\n", paths[i].c_str());
          QCoreApplication::exit(1);
        }
      });
    }
    t->start();
    timers.push_back(std::move(t));
  }
  app.exec();
  return ticks > 0 ? 0 : 1;
}
