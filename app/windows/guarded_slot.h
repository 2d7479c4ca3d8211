#pragma once

#include <QCoreApplication>

#include <exception>

#include "app/core/catalogue_application.h"

namespace orv::app {

// A slot body whose exceptions go to the application's handler here, rather than unwinding
// through Qt's signal delivery, which is not written to survive them.
template <typename Work>
auto GuardedSlot(Work work) {
  return [work](auto&&...) {
    try {
      work();
    } catch (...) {
      auto* application = qobject_cast<TCatalogueApplication*>(QCoreApplication::instance());
      if (application == nullptr) throw;
      application->HandleException(std::current_exception());
    }
  };
}

}  // namespace orv::app
