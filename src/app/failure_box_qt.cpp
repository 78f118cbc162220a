#include <memory>

#include <QApplication>
#include <QMessageBox>

#include "app/dialog_application.h"
#include "app/failure_box_qt.h"
#include "app/failure_notice.h"
#include "app/pilot_dialog.h"

namespace pistaro {

void fill_failure_box(QMessageBox& box, const std::string& text) {
  box.setIcon(QMessageBox::Critical);
  box.setWindowTitle(QString::fromUtf8(FAILURE_BOX_TITLE));
  box.setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  box.setStandardButtons(QMessageBox::Ok);
}

void show_failure_box(const std::string& text) {
  // Without a display Qt would end the process; the console line is all there is then.
  if (!can_show_window()) return;
  const DialogApplication app = dialog_application();
  if (!app.usable) return;
  // Drawn for nobody: a box there would wait for ever for an answer.
  const QString platform = QGuiApplication::platformName();
  if (platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal")) return;
  QMessageBox box;
  fill_failure_box(box, text);
  box.exec();
}

}  // namespace pistaro
