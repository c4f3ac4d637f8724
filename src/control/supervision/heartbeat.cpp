// The heartbeat probe: asks the unit for its version item and judges the answer. It
// never reports: anything that fails after arming its handler is passed over, and a
// unit that cannot be reached gives false.
#include "control/tarvik_impl.h"
#include "diagnostics/error_scope.h"

namespace tarvik {
namespace {

// Element 0 or element 1 greater than 0, as the platform's Or of two comparisons: a
// null comparison on one side leaves the other to decide, and a null result is false.
// Anything that cannot be evaluated (no such index, a value that does not compare with
// a number) counts as true, since a failing condition enters its block.
bool JudgeAnswer(const Variant& answer) {
  if (answer.IsEmpty()) return false;
  try {
    if (answer.Array().Ubound(1) < 1) return false;
  } catch (...) {
    return true;  // not an array: a scalar, a text, null
  }
  try {
    const Variant zero = Variant::Integer(0);
    const Tri first = CompareGreater(answer.Array().At({0}), zero);
    const Tri second = CompareGreater(answer.Array().At({1}), zero);
    if (first == Tri::True || second == Tri::True) return true;
    return false;  // both false, or null on a side that is not true
  } catch (...) {
    return true;
  }
}

}  // namespace

bool TarvikImpl::LebensZeichen() {
  ErrorScope onError(module_, "Tarvik.LebensZeichen");
  onError.Skipping();
  bool result = false;
  Variant answer;
  onError.Step([&] { SetTimedText(KommMeldung, "verbindung testen"); });
  // No server object, a server error or no reply in time: the answer stays empty.
  onError.Step([&] { answer = CallValueWithTimeout(DatenZugriff, DeviceItem(Item::Version), 3); });
  onError.Step([&] { result = JudgeAnswer(answer); });
  onError.Step([&] {
    LogSchreiben({"Tarvik.LebensZeichen A #", DeviceItem(Item::Version), " ", BooleanText(result)});
  });
  return result;
}

}  // namespace tarvik
