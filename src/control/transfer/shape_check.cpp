// The shape check of a set-temperature value: an array whose first dimension reaches
// at least the bound. Element type, lower bound, further dimensions and the elements
// themselves are not looked at.
#include "control/tarvik_impl.h"
#include "diagnostics/error_scope.h"

namespace tarvik {

bool TarvikImpl::CheckVar(const Variant& value, int16_t bound) {
  ErrorScope onError(module_, "Tarvik.CheckVar");
  if (value.GetVarType() <= kArrayFlag - 1) return false;
  bool passed = false;
  // An array without storage has no bounds: reported, and the value fails.
  onError.Step([&] { passed = value.Array().Ubound(1) >= int32_t{bound}; });
  return passed;
}

}  // namespace tarvik
