#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <QDialog>

#include "app/pilot_prompt.h"
#include "core/util/url_opener.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace pistaro {

// True when a window can be shown at all; on Linux that needs an explicit Qt platform, a
// Wayland display, or an X display whose server answers, else creating the application object
// would end the process.
bool can_show_window();

// The pilot-name dialog: a label, the name (all selected), the league site the laps go to (empty:
// none), the switch of the sound at the reference's braking points, "Abrir página no site",
// "Cancelar" and "Iniciar" (the default button). Made afresh for each showing. The widgets carry
// the object names "name", "site_url", "brake_cue", "site", "cancel" and "start".
// It declares no signals or slots of its own, so it needs no meta-object code.
class PilotDialog : public QDialog {
 public:
  PilotDialog(std::string_view default_name, std::string_view site_url, UrlOpener open_url,
              bool brake_cue = false, QWidget* parent = nullptr);

  // The typed name, normalised.
  std::string _current_name() const;
  // The typed site, trimmed and without trailing "/"; empty for none.
  std::string _current_site() const;
  // Whether the braking sound's box is ticked.
  bool _current_brake_cue() const;

 private:
  void _open_site();
  void _accept_name();

  QLineEdit* name_edit_ = nullptr;
  QLineEdit* site_edit_ = nullptr;
  QCheckBox* brake_cue_box_ = nullptr;
  UrlOpener open_url_;
};

// The dialog path of ask_pilot_name: uses the running QApplication or makes one for the
// question and destroys it before returning. An empty name when the dialog is not accepted.
PilotChoice ask_pilot_name_dialog(std::string_view default_name, std::string_view site_url,
                                  const UrlOpener& open_url, bool brake_cue = false);

}  // namespace pistaro
