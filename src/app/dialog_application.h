#pragma once

#include <memory>

#include <QApplication>

namespace pistaro {

// The widget application a dialog shown before the overlay needs. `own` is made here when the
// process has no application yet, and must be gone before the overlay makes its own; `usable` is
// false when another kind of application (a console one) already runs.
struct DialogApplication {
  std::unique_ptr<QApplication> own;
  bool usable = true;
};

DialogApplication dialog_application();

}  // namespace pistaro
