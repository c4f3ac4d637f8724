#include "trace_check.h"

#include <deque>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tarvik/event_loop.h"
#include "terminal/terminal_view.h"

namespace tarvik::soak {

uint64_t Fnv1a(uint64_t hash, std::string_view bytes) {
  for (unsigned char b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

namespace {

// The transitions of the mirrored state that the state machine allows: any state to 1
// (a start-up), 1 to 2 or 3 (the establishment), 3 to 2 (a lost link), any state to 0
// (the teardown), and a state written again (the variable differed, or a write failed).
// 2 to 3 is not among them: a link comes back only through a start-up.
bool Allowed(int from, int to) {
  return to == 0 || to == 1 || to == from || (from == 1 && (to == 2 || to == 3)) ||
         (from == 3 && to == 2);
}

bool IsPowerOfTwo(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

std::string_view EventName(std::string_view text) {
  constexpr std::string_view kEy = "\"ev\":\"";
  const auto at = text.find(kEy);
  if (at == std::string_view::npos) return {};
  const auto start = at + kEy.size();
  const auto end = text.find('"', start);
  return text.substr(start, end - start);
}

enum Kind { Write = 0, Read = 1 };

}  // namespace

struct TraceCheck::Impl {
  struct Control {
    int state = 0;
    std::deque<int64_t> pending[2];  // request times not yet served, per kind
    bool transferred[2] = {false, false};
    std::vector<double> unreported;  // numbers of failed store calls awaiting their report
  };

  Impl(const Plan& p, int controls) : plan(p), controls(controls + 1), view(shown, false, loop) {
    for (const Request& r : plan.requests)
      this->controls[r.control].pending[r.write ? Write : Read].push_back(r.at);
    result.requests = plan.requests.size();
  }

  void Fail(std::string what) {
    if (result.failures.size() < 20) result.failures.push_back(std::move(what));
  }

  void Line(std::string_view text) {
    const std::string_view ev = EventName(text);
    const bool relevant = ev == "pv.write" || ev == "device.put" || ev == "report" ||
                          ev == "value" || ev == "pv.read";
    if (ev == "pv.read" && text.find("\"error\"") == std::string_view::npos) {
      // A read that worked: only the order of a control's events matters to it.
      CheckReported(text);
      return;
    }
    if (!relevant) {
      CheckReported(text);
      return;
    }
    const auto j = nlohmann::json::parse(text);
    const int64_t t = j.at("t").get<int64_t>();
    const std::string& name = j.at("c").get_ref<const std::string&>();
    const int c = std::stoi(name);
    if (c < 1 || c >= static_cast<int>(controls.size())) return Fail("unknown control " + name);
    Control& k = controls[c];
    const std::string where = name + " at " + std::to_string(t) + " ms";

    if (ev == "report") {
      OnReport(j, k, where);
      return;
    }
    if (!k.unreported.empty()) {
      Fail(where + ": a failed store call was not reported");
      unreported -= k.unreported.size();
      k.unreported.clear();
    }
    const bool failed = j.contains("error");
    if (ev == "pv.read" || ev == "pv.write") {
      const std::string& var = j.at("name").get_ref<const std::string&>();
      const bool stateVariable = var.find("_hm_zustand") != std::string::npos;
      // What the tick writes is the control's state, whether the store takes it or not.
      if (ev == "pv.write" && stateVariable) {
        const std::string& value = j.at("value").get_ref<const std::string&>();
        const int to = value.rfind("i16:", 0) == 0 ? std::stoi(value.substr(4)) : -1;
        if (!Allowed(k.state, to))
          Fail(where + ": state " + std::to_string(k.state) + " to " + value);
        ++result.transitions[{k.state, to}];
        k.state = to;
      }
      if (failed) {
        ++result.storeErrors;
        k.unreported.push_back(j.at("error").at("number").get<double>());
        ++unreported;
        return;
      }
      if (ev == "pv.read" || stateVariable) return;
      const std::string& value = j.at("value").get_ref<const std::string&>();
      if (var.find("_hm_settemp") != std::string::npos) {
        k.transferred[Read] = true;
      } else if (value == "i16:0") {
        const int kind = var.find("_hm_send") != std::string::npos ? Write : Read;
        Acknowledge(k, kind, t, where);
      }
    } else if (ev == "device.put") {
      if (!failed) k.transferred[Write] = true;
    } else if (ev == "value") {
      FinalValue(j, t, where);
    }
  }

  // A flag reset: the request it acknowledges must have moved its values first.
  void Acknowledge(Control& k, int kind, int64_t t, const std::string& where) {
    if (!k.transferred[kind]) {
      Fail(where + (kind == Write ? ": write" : ": read") +
           " request acknowledged without its values moved");
    }
    k.transferred[kind] = false;
    while (!k.pending[kind].empty() && k.pending[kind].front() < t) {
      k.pending[kind].pop_front();
      ++result.served;
    }
  }

  void OnReport(const nlohmann::json& j, Control& k, const std::string& where) {
    ++result.reports;
    const double number = j.at("number").get<double>();
    const bool first = j.at("first").get<bool>();
    if (first != (result.reports == 1))
      Fail(where + ": first flag of report " + std::to_string(result.reports));
    for (auto it = k.unreported.begin(); it != k.unreported.end(); ++it) {
      if (*it == number) {
        k.unreported.erase(it);
        --unreported;
        break;
      }
    }
    // The panel's view: a report is shown when its count reaches a power of two.
    const std::string text = j.at("text").get<std::string>();
    const std::string source = j.at("source").get<std::string>();
    auto& count = counts[{number, source, text}];
    ++count;
    const auto before = shown.tellp();
    view.Report(number, j.at("description").get<std::string>(), source, text, first);
    const bool printed = shown.tellp() != before;
    if (printed != IsPowerOfTwo(count))
      Fail(where + ": report shown at count " + std::to_string(count));
    if (printed) ++result.reportLinesShown;
    shown.str({});
  }

  void FinalValue(const nlohmann::json& j, int64_t t, const std::string& where) {
    if (t < plan.end) return;
    const std::string what = j.at("what").get<std::string>();
    const std::string value = j.at("value").get<std::string>();
    const bool flag = what == "pv _hm_send" || what == "pv _hm_read";
    if (flag && value != "i16:0" && value != "empty") Fail(where + ": " + what + " = " + value);
    if (what == "pv _hm_zustand" && value != "i16:3") Fail(where + ": " + what + " = " + value);
  }

  // Any event of a control after a failed store call must be the report of that call.
  void CheckReported(std::string_view text) {
    if (unreported == 0) return;
    const auto j = nlohmann::json::parse(text);
    const int c = std::stoi(j.at("c").get<std::string>());
    if (c >= 1 && c < static_cast<int>(controls.size()) && !controls[c].unreported.empty()) {
      Fail(j.at("c").get<std::string>() + " at " + std::to_string(j.at("t").get<int64_t>()) +
           " ms: a failed store call was not reported");
      unreported -= controls[c].unreported.size();
      controls[c].unreported.clear();
    }
  }

  CheckResult Finish() {
    for (size_t c = 1; c < controls.size(); ++c) {
      for (int kind : {Write, Read}) {
        for (int64_t at : controls[c].pending[kind]) {
          Fail(std::to_string(c) + (kind == Write ? ": write" : ": read") + " request of " +
               std::to_string(at) + " ms never served");
        }
      }
    }
    view.Finish();
    result.reportKinds = counts.size();
    return result;
  }

  const Plan& plan;
  std::vector<Control> controls;
  VirtualLoop loop;
  std::ostringstream shown;
  panel::TerminalView view;
  std::map<std::tuple<double, std::string, std::string>, uint64_t> counts;
  CheckResult result;
  size_t unreported = 0;  // over all controls
};

TraceCheck::TraceCheck(const Plan& plan, int controls)
    : impl_(std::make_unique<Impl>(plan, controls)) {}
TraceCheck::~TraceCheck() = default;
void TraceCheck::Line(std::string_view text) { impl_->Line(text); }
CheckResult TraceCheck::Finish() { return impl_->Finish(); }

}  // namespace tarvik::soak
