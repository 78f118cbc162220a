// The Linux box of a start-up failure.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMessageBox>

#include "app/failure_box_qt.h"
#include "app/failure_notice.h"

namespace pistaro {
namespace {

TEST(FailureBox, CarriesTheConsoleLineUnderItsTitle) {
  const std::string line =
      "Não foi possível criar ou gravar a pasta de voltas /opt/Pistaro/laps: mova o Pistaro para "
      "uma pasta em que seu usuário possa gravar (por exemplo, Documentos) e abra de novo.";
  QMessageBox box;
  fill_failure_box(box, line);
  EXPECT_EQ(box.text().toStdString(), line);
  EXPECT_EQ(box.windowTitle(),
            QString::fromUtf8("Pistaro \u2014 n\u00e3o foi poss\u00edvel iniciar"));
  EXPECT_EQ(box.icon(), QMessageBox::Critical);
  EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
}

// On the offscreen platform nobody could answer a box: showing one returns at once.
TEST(FailureBox, DrawnForNobodyIsNotShown) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
  show_failure_box("Nenhuma tela.");
  SUCCEED();
}

}  // namespace
}  // namespace pistaro
