/*
 * Tests for the pilot-name prompt, in both its terminal and its dialog form. The terminal tests
 * feed input through in-memory streams and compare every byte the prompt prints. The display tests
 * change three environment variables under EnvGuard, which puts them back afterwards. The dialog
 * tests call when_modal before exec or ask_pilot_name_dialog, because those block in a nested
 * event loop and only a queued timer can act inside it. The fixture's opener records URLs instead
 * of opening them.
 */
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/pilot_dialog.h"
#include "app/pilot_prompt.h"
#include "core/settings/pilot_settings.h"

namespace pistaro {
namespace {

// ---- terminal ---------------------------------------------------------------------------------

struct TerminalRun {
  // Name the prompt returned; empty when input ended before any valid answer.
  std::string result;
  // Everything the prompt wrote, including the banner and every repeated prompt.
  std::string output;
};

// BANNER repeats this address word for word, so changing one means changing the other.
constexpr std::string_view LEAGUE = "https://league.test/l/x";
const std::string BANNER = "=== Pistaro ===\nSite da liga: https://league.test/l/x (--site muda)\n";

// Runs the terminal prompt over in-memory streams. Empty input becomes /dev/null, so the prompt
// meets end of input at once.
TerminalRun ask_on_terminal(std::string_view default_name, const std::string& input,
                            std::string_view site = LEAGUE) {
  // A local copy gives fmemopen a writable buffer that lives until fclose(in).
  std::string in_text = input;
  std::FILE* in = in_text.empty() ? std::fopen("/dev/null", "r")
                                  : fmemopen(in_text.data(), in_text.size(), "r");
  char* out_buf = nullptr;
  std::size_t out_size = 0;
  std::FILE* out = open_memstream(&out_buf, &out_size);
  TerminalRun run;
  run.result = ask_pilot_name_terminal(default_name, site, in, out);
  // open_memstream updates out_buf and out_size only on flush or close, so the stream must be
  // closed before they are read below.
  std::fclose(out);
  std::fclose(in);
  run.output.assign(out_buf, out_size);
  // The buffer was allocated by open_memstream and belongs to the caller.
  std::free(out_buf);
  return run;
}

// Printed after each rejected answer, before the prompt is shown again.
const std::string INVALID_LINE =
    "Nome inv\u00e1lido. Use 3\u201332 caracteres: letras, n\u00fameros, _ ou -.\n";

// The prompt ends without a newline; the user's line break comes from the input, not the output.
TEST(PilotPromptTerminal, EmptyAnswerTakesTheDefault) {
  const TerminalRun run = ask_on_terminal("Saved_1", "\n");
  EXPECT_EQ(run.result, "Saved_1");
  EXPECT_EQ(run.output, BANNER + "Nome do piloto [Saved_1]: ");
}

// The terminal names where the laps go: the league site, or the library alone.
TEST(PilotPromptTerminal, NamesTheLeagueSiteOrSaysThereIsNone) {
  // An empty site replaces the banner's site line with NO_SITE_LINE.
  const TerminalRun run = ask_on_terminal("Saved_1", "\n", "");
  EXPECT_EQ(run.result, "Saved_1");
  EXPECT_EQ(run.output,
            "=== Pistaro ===\n" + std::string(NO_SITE_LINE) + "\nNome do piloto [Saved_1]: ");
  EXPECT_NE(run.output.find("Nenhum site de liga escolhido"), std::string::npos);
}

TEST(PilotPromptTerminal, ExampleIsShownButNeverTakenAndInvalidAnswersAskAgain) {
  // Traced: with no default, the empty line is refused even though TurboKoala is shown. "ab" is
  // refused at 2 characters. "  Good-Name  " is trimmed to 9 characters and accepted. That makes
  // three prompts and two warnings.
  const TerminalRun run = ask_on_terminal("", "\nab\n  Good-Name  \n");
  EXPECT_EQ(run.result, "Good-Name");
  const std::string prompt = "Nome do piloto [TurboKoala]: ";
  EXPECT_EQ(run.output, BANNER + prompt + INVALID_LINE + prompt + INVALID_LINE + prompt);
}

TEST(PilotPromptTerminal, AnswerWithInvalidUtf8AsksAgain) {
  // The literal is split so that \xff is not read together with the following c as one hex escape.
  // "ab\xffc" is refused as invalid UTF-8, then "abc" is taken.
  const TerminalRun run = ask_on_terminal("",
                                          "ab\xff"
                                          "c\nabc\n");
  EXPECT_EQ(run.result, "abc");
  const std::string prompt = "Nome do piloto [TurboKoala]: ";
  EXPECT_EQ(run.output, BANNER + prompt + INVALID_LINE + prompt);
}

TEST(PilotPromptTerminal, EndOfInputGivesNoName) {
  // End of input gives an empty result even with a saved default, so it is not treated as an empty
  // answer.
  EXPECT_EQ(ask_on_terminal("Saved_1", "").result, "");
  // "x" is refused, then input ends, so the warning is printed and no name comes back.
  const TerminalRun run = ask_on_terminal("", "x\n");
  EXPECT_EQ(run.result, "");
  EXPECT_NE(run.output.find(INVALID_LINE), std::string::npos);
  // A last line without its line break still counts.
  EXPECT_EQ(ask_on_terminal("", "Last_Line").result, "Last_Line");
  // The trailing \r of a CRLF line is dropped along with the \n.
  EXPECT_EQ(ask_on_terminal("", "Crlf_Name\r\n").result, "Crlf_Name");
}

// ---- display check ----------------------------------------------------------------------------

class EnvGuard {
 public:
  // Copies the current value, because the pointer from getenv can be invalidated by later setenv
  // calls. Only the name pointer is kept, so it must outlive the guard; string literals do.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  // Restores the saved value, or unsets the variable when it was absent at construction.
  ~EnvGuard() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(PilotPromptDisplay, NeedsADisplayOrAnExplicitPlatform) {
  // All three are guarded before any change, so later tests in the process see the environment as
  // it was.
  EnvGuard g1("DISPLAY"), g2("WAYLAND_DISPLAY"), g3("QT_QPA_PLATFORM");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  EXPECT_FALSE(can_show_window());
  // A DISPLAY that is set but empty counts as no display.
  setenv("DISPLAY", "", 1);
  EXPECT_FALSE(can_show_window());
  // A display that no server answers (a stale DISPLAY, say) would end the process inside Qt.
  setenv("DISPLAY", ":4093", 1);
  EXPECT_FALSE(can_show_window());
  unsetenv("DISPLAY");
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  // Either a Wayland display or an explicit Qt platform is enough on its own.
  EXPECT_TRUE(can_show_window());
  unsetenv("WAYLAND_DISPLAY");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  EXPECT_TRUE(can_show_window());
}

// ---- dialog -----------------------------------------------------------------------------------

// Runs `action` on the modal widget once the nested event loop shows it.
void when_modal(std::function<void(QWidget*)> action, int tries = 50) {
  // singleShot(0) runs on the next pass of whichever event loop is running, which is the modal
  // dialog's loop when this is called just before exec. If no modal widget exists yet, it
  // reschedules itself. Once tries reaches zero, the action is dropped without notice. `action` is
  // captured by copy because it outlives this call.
  QTimer::singleShot(0, [action, tries] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      action(w);
    } else if (tries > 0) {
      when_modal(action, tries - 1);
    }
  });
}

struct Warning {
  QString title;
  QString text;
};

// Clicks `button`; the warning it raises is read and dismissed.
std::optional<Warning> click_expecting_warning(QPushButton* button) {
  // The timer is queued before the click, because a message box raised by the click blocks in its
  // own loop. The timer fires there, reads the box and accepts it, and only then does click()
  // return. If the active modal widget is no message box, `seen` stays empty.
  std::optional<Warning> seen;
  when_modal([&seen](QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      seen = Warning{box->windowTitle(), box->text()};
      EXPECT_EQ(box->icon(), QMessageBox::Warning);
      box->accept();
    }
  });
  button->click();
  return seen;
}

// The name rule, which both name warnings include.
const QString NAME_RULE = QStringLiteral("Use 3\u201332 caracteres: letras, n\u00fameros, _ ou -.");

// The dialog's parts, found by their object names as a user finds them by sight.
QPushButton* button(QWidget* dialog, const char* name) {
  // A missing part records a failure carrying its object name and returns null.
  auto* found = dialog->findChild<QPushButton*>(QLatin1String(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}
QLineEdit* name_edit(QWidget* dialog) {
  auto* found = dialog->findChild<QLineEdit*>(QStringLiteral("name"));
  EXPECT_NE(found, nullptr);
  return found;
}
QLineEdit* site_edit(QWidget* dialog) {
  auto* found = dialog->findChild<QLineEdit*>(QStringLiteral("site_url"));
  EXPECT_NE(found, nullptr);
  return found;
}

QCheckBox* brake_cue_box(QWidget* dialog) {
  auto* found = dialog->findChild<QCheckBox*>(QStringLiteral("brake_cue"));
  EXPECT_NE(found, nullptr);
  return found;
}

// Clicks `button`; the message box it raises (of any kind) is read and dismissed.
std::optional<Warning> click_expecting_box(QPushButton* button, QMessageBox::Icon icon) {
  std::optional<Warning> seen;
  when_modal([&seen, icon](QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      seen = Warning{box->windowTitle(), box->text()};
      EXPECT_EQ(box->icon(), icon);
      box->accept();
    }
  });
  button->click();
  return seen;
}

// `opened` collects every URL the dialogs ask to open, so tests can check what would have opened
// without a browser.
struct DialogFixture : ::testing::Test {
  std::vector<std::string> opened;
  UrlOpener opener = [this](const std::string& url) { opened.push_back(url); };
};

TEST_F(DialogFixture, ContentsAndSettings) {
  PilotDialog d("Saved_1", "https://site.test", opener);
  EXPECT_EQ(d.windowTitle(), QStringLiteral("Pistaro"));
  EXPECT_EQ(d.minimumWidth(), 380);
  EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
  EXPECT_EQ(name_edit(&d)->text(), QStringLiteral("Saved_1"));
  // The saved name starts fully selected, so typing replaces it.
  EXPECT_EQ(name_edit(&d)->selectedText(), QStringLiteral("Saved_1"));
  ASSERT_NE(d.findChild<QLabel*>(QStringLiteral("name_label")), nullptr);
  EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("name_label"))->text(),
            QStringLiteral("Nome do piloto / corredor (ex: TurboKoala):"));
  // The league site the laps go to, shown and open to change.
  ASSERT_NE(d.findChild<QLabel*>(QStringLiteral("site_label")), nullptr);
  EXPECT_EQ(
      d.findChild<QLabel*>(QStringLiteral("site_label"))->text(),
      QStringLiteral("Site da liga (para onde v\u00e3o as voltas; vazio: s\u00f3 na biblioteca):"));
  EXPECT_EQ(site_edit(&d)->text(), QStringLiteral("https://site.test"));
  EXPECT_FALSE(site_edit(&d)->isReadOnly());
  EXPECT_EQ(button(&d, "site")->text(), QStringLiteral("Abrir p\u00e1gina no site"));
  EXPECT_EQ(button(&d, "site")->toolTip(),
            QStringLiteral("Abre o perfil do piloto no site da liga"));
  EXPECT_EQ(button(&d, "cancel")->text(), QStringLiteral("Cancelar"));
  EXPECT_EQ(button(&d, "start")->text(), QStringLiteral("Iniciar"));
  // As the default button, "start" is what Enter triggers; the Enter test below relies on this.
  EXPECT_TRUE(button(&d, "start")->isDefault());
  EXPECT_FALSE(button(&d, "site")->isDefault());
}

TEST_F(DialogFixture, EmptyNameWarnsAndStaysOpen) {
  PilotDialog d("", "https://site.test", opener);
  std::optional<Warning> warning;
  bool still_open = false;
  // Runs inside d.exec. The nested click handles the warning, then "cancel" ends the loop with
  // Rejected.
  when_modal([&](QWidget*) {
    warning = click_expecting_warning(button(&d, "start"));
    still_open = d.isVisible();
    button(&d, "cancel")->click();
  });
  EXPECT_EQ(d.exec(), QDialog::Rejected);
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(warning->title, QStringLiteral("Nome inv\u00e1lido"));
  // For an empty name, the warning adds an example after the rule.
  EXPECT_EQ(warning->text, NAME_RULE + QStringLiteral("\nExemplo: TurboKoala"));
  EXPECT_TRUE(still_open);
}

TEST_F(DialogFixture, SiteButtonWarnsOnAnInvalidNameAndOpensTheProfileOtherwise) {
  // "ab" is refused at 2 characters, and the site button's warning has its own first line.
  PilotDialog d("ab", "https://site.test/", opener);
  std::optional<Warning> warning;
  bool still_open = false;
  when_modal([&](QWidget*) {
    warning = click_expecting_warning(button(&d, "site"));
    name_edit(&d)->setText(QStringLiteral("  TurboKoala "));
    // The name is trimmed to "TurboKoala" before the profile URL is built. The expected URL uses
    // the site without its trailing slash.
    button(&d, "site")->click();
    // Opening the profile leaves the dialog open.
    still_open = d.isVisible();
    d.reject();
  });
  d.exec();
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(warning->title, QStringLiteral("Nome inv\u00e1lido"));
  EXPECT_EQ(warning->text,
            QStringLiteral("Digite um nome v\u00e1lido antes de abrir o site.\n") + NAME_RULE);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], pilot_profile_url("https://site.test", "TurboKoala"));
  EXPECT_TRUE(still_open);
}

TEST_F(DialogFixture, EscAndClosingReject) {
  {
    PilotDialog d("Saved_1", "", opener);
    when_modal([&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    EXPECT_EQ(d.exec(), QDialog::Rejected);
  }
  {
    PilotDialog d("Saved_1", "", opener);
    // Closing the window rejects just as Esc does.
    when_modal([&](QWidget* w) { w->close(); });
    EXPECT_EQ(d.exec(), QDialog::Rejected);
  }
}

TEST_F(DialogFixture, AskReturnsTheAcceptedNameTrimmedOrNothing) {
  // ask_pilot_name_dialog builds and runs its own dialog, so the action reaches it only through
  // activeModalWidget.
  when_modal([](QWidget* w) { button(w, "start")->click(); });
  PilotChoice choice = ask_pilot_name_dialog("Saved_1", "https://site.test", opener);
  EXPECT_EQ(choice.name, "Saved_1");
  EXPECT_EQ(choice.site_url, "https://site.test");

  when_modal([](QWidget* w) {
    // The active modal widget is taken to be the PilotDialog itself.
    auto* d = static_cast<PilotDialog*>(w);
    name_edit(d)->setText(QStringLiteral("  Typed_2\t"));
    QTest::keyClick(name_edit(d), Qt::Key_Return);  // Enter: the default button
  });
  // "  Typed_2\t" comes back trimmed to "Typed_2".
  EXPECT_EQ(ask_pilot_name_dialog("Saved_1", "", opener).name, "Typed_2");

  when_modal([](QWidget* w) { button(w, "cancel")->click(); });
  EXPECT_EQ(ask_pilot_name_dialog("Saved_1", "", opener).name, "");
  // None of these calls asked to open a URL.
  EXPECT_TRUE(opened.empty());
}

// The braking sound's box shows the saved switch, and "Iniciar" returns it as the pilot left it
// (start-up saves it); the terminal keeps the saved one.
TEST_F(DialogFixture, BrakeCueBoxShowsAndReturnsTheSwitch) {
  {
    PilotDialog d("Saved_1", "", opener);
    ASSERT_NE(brake_cue_box(&d), nullptr);
    EXPECT_EQ(brake_cue_box(&d)->text(),
              QStringLiteral("Aviso sonoro no ponto de frenagem da refer\u00eancia"));
    EXPECT_FALSE(brake_cue_box(&d)->isChecked());  // off unless turned on
  }
  // Each click toggles the box, so `returned` equals `offered` flipped once per click. For
  // example, {true, 1, false} starts checked and ends unchecked.
  struct Case {
    bool offered;
    int clicks;
    bool returned;
  };
  for (const Case& c : {Case{false, 0, false}, Case{false, 1, true}, Case{true, 0, true},
                        Case{true, 1, false}, Case{true, 2, true}}) {
    // Starts as the opposite of `offered`, so the check below fails if the action never ran.
    bool shown = !c.offered;
    when_modal([&](QWidget* w) {
      QCheckBox* box = brake_cue_box(w);
      shown = box->isChecked();
      for (int i = 0; i < c.clicks; ++i) QTest::mouseClick(box, Qt::LeftButton);
      button(w, "start")->click();
    });
    const PilotChoice choice = ask_pilot_name_dialog("Saved_1", "", opener, c.offered);
    EXPECT_EQ(shown, c.offered) << c.offered << " " << c.clicks;
    EXPECT_EQ(choice.name, "Saved_1");
    EXPECT_EQ(choice.brake_cue, c.returned) << c.offered << " " << c.clicks;
  }
  // Cancelled: nothing chosen, so nothing to save.
  when_modal([](QWidget* w) {
    QTest::mouseClick(brake_cue_box(w), Qt::LeftButton);
    button(w, "cancel")->click();
  });
  // After a toggle and then cancel, both the name and brake_cue come back empty or false.
  const PilotChoice cancelled = ask_pilot_name_dialog("Saved_1", "", opener, false);
  EXPECT_EQ(cancelled.name, "");
  EXPECT_FALSE(cancelled.brake_cue);
}

// Waits until the first dialog is gone (the next one may take its place in memory, so the address
// tells nothing), then records the second dialog's text and accepts it with "Iniciar". It
// reschedules a copy of itself, so no closure has to own itself.
struct OnSecondDialog {
  // Becomes null once the first dialog is deleted, which a saved address could not show.
  QPointer<QWidget> first_alive;
  QString* second_text;
  void operator()(QWidget* second) const {
    if (!first_alive.isNull()) {
      // Each requeued copy starts again with the full count of tries.
      when_modal(*this);
      return;
    }
    auto* d2 = static_cast<PilotDialog*>(second);
    *second_text = name_edit(d2)->text();
    button(d2, "start")->click();
  }
};

TEST_F(DialogFixture, AcceptedWithAnInvalidNameAsksAgainFromTheDefault) {
  // Accepted without the buttons (which refuse it): a new dialog, starting from the default.
  QString second_text;
  // The second handler is queued before accept, because accept ends the first exec and the next
  // dialog opens right after.
  when_modal([&second_text](QWidget* first) {
    auto* d = static_cast<PilotDialog*>(first);
    name_edit(d)->setText(QStringLiteral("ab"));
    when_modal(OnSecondDialog{QPointer<QWidget>(first), &second_text});
    // Calling accept() directly skips the buttons' name check.
    d->accept();
  });
  // The second dialog starts from "Saved_1", not from "ab", and its accepted name is what is
  // returned.
  EXPECT_EQ(ask_pilot_name_dialog("Saved_1", "", opener).name, "Saved_1");
  EXPECT_EQ(second_text, QStringLiteral("Saved_1"));
}

// The site field: what "Iniciar" returns for what is typed there, and the addresses it refuses
// (it stays open, with a warning, and returns nothing until the field is right).
TEST_F(DialogFixture, SiteFieldIsReturnedOrRefused) {
  struct Case {
    QString typed;
    std::optional<std::string> site;  // absent: refused
  };
  // Spaces and trailing slashes are stripped. A missing scheme, an ftp scheme, a missing host and
  // the last address are all refused.
  const std::vector<Case> cases = {
      {QStringLiteral("  https://league.test/l/abc//  "), "https://league.test/l/abc"},
      {QStringLiteral("http://127.0.0.1:8080/l/x"), "http://127.0.0.1:8080/l/x"},
      {QStringLiteral(""), ""},
      {QStringLiteral("   "), ""},
      {QStringLiteral("league.test/l/abc"), std::nullopt},
      {QStringLiteral("ftp://league.test"), std::nullopt},
      {QStringLiteral("https://"), std::nullopt},
      {QStringLiteral("https://pistaro.example"), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Warning> warning;
    bool still_open = false;
    when_modal([&](QWidget* w) {
      auto* d = static_cast<PilotDialog*>(w);
      site_edit(d)->setText(c.typed);
      // On a refused site, the first click warns and stays open. Clearing the field then lets the
      // second click start with no site, so exec returns and the loop goes on.
      if (!c.site) {
        warning = click_expecting_warning(button(d, "start"));
        still_open = d->isVisible();
        site_edit(d)->clear();  // then an empty field starts without a site
      }
      button(d, "start")->click();
    });
    const PilotChoice choice = ask_pilot_name_dialog("Saved_1", "https://old.test", opener);
    EXPECT_EQ(choice.name, "Saved_1") << c.typed.toStdString();
    if (c.site) {
      EXPECT_EQ(choice.site_url, *c.site) << c.typed.toStdString();
    } else {
      EXPECT_TRUE(still_open) << c.typed.toStdString();
      ASSERT_TRUE(warning.has_value()) << c.typed.toStdString();
      EXPECT_EQ(warning->title, QStringLiteral("Site inv\u00e1lido"));
      EXPECT_TRUE(warning->text.contains(QStringLiteral("http://"))) << warning->text.toStdString();
      EXPECT_EQ(choice.site_url, "");
    }
  }
  EXPECT_TRUE(opened.empty());
}

// "Abrir página no site" follows the field: the typed league's profile page, or, with no league,
// a note on how to join one and nothing opened.
TEST_F(DialogFixture, SiteButtonFollowsTheFieldAndExplainsWhenThereIsNoSite) {
  PilotDialog d("TurboKoala", "", opener);
  std::optional<Warning> note;
  when_modal([&](QWidget*) {
    // With an empty site field, the button shows an information box and opens nothing.
    note = click_expecting_box(button(&d, "site"), QMessageBox::Information);
    site_edit(&d)->setText(QStringLiteral("https://league.test/l/abc/"));
    button(&d, "site")->click();
    d.reject();
  });
  d.exec();
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->title, QStringLiteral("Nenhum site de liga"));
  EXPECT_TRUE(note->text.startsWith(QStringLiteral("Nenhum site de liga escolhido")));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://league.test/l/abc/TurboKoala");
}

}  // namespace
}  // namespace pistaro
