/*
 * Runs a check function and keeps its last verdict under a mutex.
 */
#include "ethdata/metrics/healthcheck.h"

#include <utility>

namespace kiv::ethdata::metrics {

void Healthcheck::Check() {
  // mu_ is not held here, because the function calls Healthy or Unhealthy, which lock it.
  if (f_) f_(*this);
}

std::optional<Error> Healthcheck::Err() const {
  std::lock_guard lock(mu_);
  return err_;
}

void Healthcheck::Healthy() {
  std::lock_guard lock(mu_);
  err_.reset();
}

void Healthcheck::Unhealthy(Error err) {
  std::lock_guard lock(mu_);
  err_ = std::move(err);
}

}  // namespace kiv::ethdata::metrics
