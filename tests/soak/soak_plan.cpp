#include "soak_plan.h"

#include <sstream>

namespace tarvik::soak {
namespace {

// splitmix64: a small generator whose sequence is the same on every platform and standard
// library (std::uniform_int_distribution is not), so a seed names one script everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  bool Chance(int percent) { return Below(100) < percent; }

 private:
  uint64_t state_;
};

constexpr int64_t kMinute = 60'000;
const char* const kSuffixes[] = {"_hm_zustand", "_hm_send", "_hm_read", "_hm_settemp"};

}  // namespace

Plan MakePlan(int controls, int hours, uint64_t seed) {
  Random rng(seed);
  Plan plan;
  std::ostringstream s;
  s << "# soak: " << controls << " controls, " << hours << " h, seed " << seed << "\n";
  for (int c = 1; c <= controls; ++c) {
    if (c > 1) s << "new " << c << "\n";
    s << "init " << c << " 0 M1\n";
  }
  // The other screen puts an array of set temperatures there first: a read request fills
  // the array that it finds, and one without an array is a value of the wrong shape.
  for (int c = 1; c <= controls; ++c) s << "use " << c << "\npv set _hm_settemp i16[0..19]=150\n";
  bool storeFault = false;
  const int changesPerMinute = controls / 20 + 1;
  const int requestsPerMinute = controls / 10 + 1;
  const int minutes = hours * 60;
  for (int m = 0; m < minutes; ++m) {
    const int64_t now = m * kMinute;
    // Faults of single units: each change picks a unit and either breaks it in one of the
    // ways a unit breaks or lets it answer again, so faults last a few minutes on average.
    for (int i = 0; i < changesPerMinute; ++i) {
      const int unit = 1 + rng.Below(controls);
      const int kind = rng.Below(10);
      if (kind >= 7) continue;
      ++plan.faults;
      s << "unit " << unit << " ";
      switch (kind) {
        case 0:
          s << "down\n";
          break;
        case 1:
          s << "hang\n";
          break;
        case 2:
          s << "error 20010 \"link lost\"\n";
          break;
        case 3:
          s << "error-next 20003 \"Connection reset by peer\"\n";
          break;
        case 4:
          s << "latency " << 50 + rng.Below(2500) << "\n";
          break;
        default:
          s << "up\n"
            << "unit " << unit << " latency 0\n";
          break;
      }
    }
    // The store: one failing variable of one control at a time.
    if (!storeFault && rng.Chance(5)) {
      const int c = 1 + rng.Below(controls);
      s << "use " << c << "\npv fail " << (rng.Chance(50) ? "read" : "write") << " "
        << kSuffixes[rng.Below(4)] << " 7001 \"store away\"\n";
      storeFault = true;
      ++plan.faults;
    } else if (storeFault && rng.Chance(30)) {
      s << "pv heal\n";
      storeFault = false;
      ++plan.faults;
    }
    // Requests of another screen.
    for (int i = 0; i < requestsPerMinute; ++i) {
      if (!rng.Chance(60)) continue;
      Request r;
      r.control = 1 + rng.Below(controls);
      r.write = rng.Chance(50);
      r.at = now;
      s << "use " << r.control << "\n";
      if (r.write) {
        s << "pv set _hm_settemp i16[0..19]=" << 100 + rng.Below(100) << "\n"
          << "pv set _hm_send true\n";
      } else {
        s << "pv set _hm_read true\n";
      }
      plan.requests.push_back(r);
    }
    s << "wait 1m\n";
  }
  plan.settleFrom = minutes * kMinute;
  s << "# every fault cleared: what is pending is served now\n";
  for (int c = 1; c <= controls; ++c) s << "unit " << c << " up\nunit " << c << " latency 0\n";
  s << "pv heal\nwait 10m\n";
  for (int c = 1; c <= controls; ++c) {
    s << "use " << c << "\npv get _hm_send\npv get _hm_read\npv get _hm_zustand\n";
  }
  plan.end = plan.settleFrom + 10 * kMinute;
  plan.script = s.str();
  return plan;
}

}  // namespace tarvik::soak
