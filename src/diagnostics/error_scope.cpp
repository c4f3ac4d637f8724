#include "diagnostics/error_scope.h"

#include <exception>
#include <new>
#include <string>

#include "diagnostics/reporter.h"

namespace tarvik {

RuntimeError CurrentError() noexcept {
  if (!std::current_exception()) return RuntimeError(err::kInternalError);
  try {
    throw;
  } catch (const RuntimeError& e) {
    return e;
  } catch (const std::bad_alloc&) {
    return RuntimeError(err::kOutOfMemory);
  } catch (const std::exception& e) {
    return RuntimeError(err::kInternalError, e.what(), kLibrarySource);
  } catch (...) {
    return RuntimeError(err::kInternalError);
  }
}

void ErrorScope::Handle(const RuntimeError& e) noexcept {
  if (skipping_) return;
  try {
    FehlerMelden(module_, static_cast<double>(e.Number()), e.Description(), e.Source(),
                 std::string(name_));
  } catch (...) {
    // The handler is already handling an error and the reporter has none of its own:
    // a report that cannot be handed over is lost, and the procedure goes on.
  }
}

}  // namespace tarvik
