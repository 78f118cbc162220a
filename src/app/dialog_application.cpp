#include "app/dialog_application.h"

namespace pistaro {

DialogApplication dialog_application() {
  // Qt keeps the argument list for the application's life: it must outlive every call.
  static int argc = 1;
  static char program[] = "pistaro";
  static char* argv[] = {program, nullptr};
  DialogApplication app;
  if (QCoreApplication::instance() == nullptr) {
    app.own = std::make_unique<QApplication>(argc, argv);
  } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    app.usable = false;
  }
  return app;
}

}  // namespace pistaro
