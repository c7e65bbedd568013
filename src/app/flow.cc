#include "app/runner.h"
#include "buildinfo/buildinfo.h"
#include "ui/ui.h"

namespace zelk::app {

namespace {
// Runs its action when the scope ends, by whatever path.
template <class F>
struct Deferred {
  F f;
  ~Deferred() { f(); }
};
template <class F>
Deferred(F) -> Deferred<F>;
}  // namespace

void startupFlow(runner& r, const AttendedOptions&) {
  Deferred quit{[&] { r.u->Quit(); }};
  r.u->SetOrgName(std::string(buildinfo::OrgName()));
}

}  // namespace zelk::app
