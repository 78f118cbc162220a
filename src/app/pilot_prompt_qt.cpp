#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#if !defined(_WIN32) && !defined(__APPLE__)
#include <dlfcn.h>
#endif

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/browser.h"
#include "app/dialog_application.h"
#include "app/pilot_dialog.h"
#include "app/pilot_prompt.h"
#include "core/settings/pilot_settings.h"

namespace pistaro {

namespace {

const QString INVALID_TITLE = QStringLiteral("Nome inv\u00e1lido");
const QString INVALID_SITE_TITLE = QStringLiteral("Site inv\u00e1lido");
const QString SITE_RULE = QStringLiteral(
    "Use o endere\u00e7o http:// ou https:// que a liga lhe passou (ex: "
    "https://host/l/c\u00f3digo).\n"
    "Deixe vazio para guardar as voltas s\u00f3 na biblioteca.");
const QString NO_SITE_TITLE = QStringLiteral("Nenhum site de liga");
const QString NO_SITE_TEXT = QStringLiteral(
    "Nenhum site de liga escolhido: as voltas ficam s\u00f3 na biblioteca.\n"
    "Para entrar numa liga, cole no campo \u201cSite da liga\u201d o endere\u00e7o que ela lhe "
    "passou.");
const QString NAME_RULE = QStringLiteral("Use 3\u201332 caracteres: letras, n\u00fameros, _ ou -.");

QString from_utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

#if !defined(_WIN32) && !defined(__APPLE__)
bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Whether an X server answers at the display named by DISPLAY. Qt's X11 platform ends the process
// when it cannot connect, so the connection is tried first, through the same libxcb that Qt
// loads. Without libxcb Qt could not use X11 either.
bool x_display_answers() {
  struct Connection;
  using Connect = Connection* (*)(const char*, int*);
  using HasError = int (*)(Connection*);
  using Disconnect = void (*)(Connection*);
  void* lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return false;
  const auto connect = reinterpret_cast<Connect>(dlsym(lib, "xcb_connect"));
  const auto has_error = reinterpret_cast<HasError>(dlsym(lib, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "xcb_disconnect"));
  bool answers = false;
  if (connect != nullptr && has_error != nullptr && disconnect != nullptr) {
    Connection* connection = connect(nullptr, nullptr);  // nullptr: the display of DISPLAY
    answers = connection != nullptr && has_error(connection) == 0;
    if (connection != nullptr) disconnect(connection);  // also frees a connection in error
  }
  // The library stays loaded: Qt's X11 platform loads it again right after.
  return answers;
}
#endif

}  // namespace

bool can_show_window() {
#if defined(_WIN32) || defined(__APPLE__)
  return true;
#else
  if (env_set("QT_QPA_PLATFORM") || env_set("WAYLAND_DISPLAY")) return true;
  return env_set("DISPLAY") && x_display_answers();
#endif
}

PilotDialog::PilotDialog(std::string_view default_name, std::string_view site_url,
                         UrlOpener open_url, bool brake_cue, QWidget* parent)
    : QDialog(parent), open_url_(std::move(open_url)) {
  setWindowTitle(QStringLiteral("Pistaro"));
  setMinimumWidth(380);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  auto* layout = new QVBoxLayout(this);
  auto* name_label =
      new QLabel(QStringLiteral("Nome do piloto / corredor (ex: TurboKoala):"), this);
  name_label->setObjectName(QStringLiteral("name_label"));
  layout->addWidget(name_label);

  name_edit_ = new QLineEdit(from_utf8(default_name), this);
  name_edit_->setObjectName(QStringLiteral("name"));
  name_edit_->selectAll();
  layout->addWidget(name_edit_);

  // Where the laps go is shown before the start, and can be changed here for this and the next
  // runs (start-up saves it).
  auto* site_label = new QLabel(
      QStringLiteral("Site da liga (para onde v\u00e3o as voltas; vazio: s\u00f3 na biblioteca):"),
      this);
  site_label->setObjectName(QStringLiteral("site_label"));
  layout->addWidget(site_label);
  site_edit_ = new QLineEdit(from_utf8(site_url), this);
  site_edit_->setObjectName(QStringLiteral("site_url"));
  site_edit_->setPlaceholderText(QStringLiteral("https://\u2026/l/c\u00f3digo-da-liga"));
  site_label->setBuddy(site_edit_);
  layout->addWidget(site_edit_);

  // Off unless the pilot turned it on; start-up saves the choice with the name.
  brake_cue_box_ =
      new QCheckBox(QStringLiteral("Aviso sonoro no ponto de frenagem da refer\u00eancia"), this);
  brake_cue_box_->setObjectName(QStringLiteral("brake_cue"));
  brake_cue_box_->setToolTip(
      QStringLiteral("Um bipe curto quando a volta de refer\u00eancia come\u00e7a a frear"));
  brake_cue_box_->setChecked(brake_cue);
  layout->addWidget(brake_cue_box_);

  auto* row = new QHBoxLayout();
  auto* site_btn = new QPushButton(QStringLiteral("Abrir p\u00e1gina no site"), this);
  site_btn->setObjectName(QStringLiteral("site"));
  site_btn->setToolTip(QStringLiteral("Abre o perfil do piloto no site da liga"));
  auto* cancel_btn = new QPushButton(QStringLiteral("Cancelar"), this);
  cancel_btn->setObjectName(QStringLiteral("cancel"));
  auto* start_btn = new QPushButton(QStringLiteral("Iniciar"), this);
  start_btn->setObjectName(QStringLiteral("start"));
  start_btn->setDefault(true);
  row->addWidget(site_btn);
  row->addStretch(1);
  row->addWidget(cancel_btn);
  row->addWidget(start_btn);
  layout->addLayout(row);

  connect(site_btn, &QPushButton::clicked, this, &PilotDialog::_open_site);
  connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
  connect(start_btn, &QPushButton::clicked, this, &PilotDialog::_accept_name);
}

std::string PilotDialog::_current_name() const {
  return normalize_pilot_name(name_edit_->text().toStdString());
}

std::string PilotDialog::_current_site() const {
  return strip_trailing_slashes(site_edit_->text().trimmed().toStdString());
}

bool PilotDialog::_current_brake_cue() const { return brake_cue_box_->isChecked(); }

void PilotDialog::_open_site() {
  const std::string name = _current_name();
  if (!is_valid_pilot_name(name)) {
    QMessageBox::warning(
        this, INVALID_TITLE,
        QStringLiteral("Digite um nome v\u00e1lido antes de abrir o site.\n") + NAME_RULE);
    return;
  }
  const std::string site = _current_site();
  if (!is_league_site(site)) {
    QMessageBox::information(this, NO_SITE_TITLE, NO_SITE_TEXT);
    return;
  }
  try {
    open_url_(pilot_profile_url(site, name));
  } catch (...) {
    // A browser that fails to open leaves the dialog as it was.
  }
}

void PilotDialog::_accept_name() {
  if (!is_valid_pilot_name(_current_name())) {
    QMessageBox::warning(this, INVALID_TITLE, NAME_RULE + QStringLiteral("\nExemplo: TurboKoala"));
    return;
  }
  const std::string site = _current_site();
  if (!site.empty() && !is_league_site(site)) {
    QMessageBox::warning(this, INVALID_SITE_TITLE, SITE_RULE);
    site_edit_->setFocus();
    return;
  }
  accept();
}

PilotChoice ask_pilot_name_dialog(std::string_view default_name, std::string_view site_url,
                                  const UrlOpener& open_url, bool brake_cue) {
  // An application object made here must be gone before we return, so that the overlay can make
  // its own.
  const DialogApplication app = dialog_application();
  if (!app.usable) throw std::runtime_error("no widget application");
  for (;;) {
    PilotDialog dialog(default_name, site_url, open_url, brake_cue);
    if (dialog.exec() != QDialog::Accepted) return {};
    std::string name = dialog._current_name();
    if (is_valid_pilot_name(name)) {
      return {std::move(name), league_site_or_none(dialog._current_site()),
              dialog._current_brake_cue()};
    }
  }
}

PilotChoice ask_pilot_name(std::string_view default_name, std::string_view site_url,
                           bool brake_cue) {
  if (can_show_window()) {
    try {
      return ask_pilot_name_dialog(
          default_name, site_url, [](const std::string& url) { open_in_browser(url); }, brake_cue);
    } catch (...) {
      // Whatever stops the dialog sends the question to the terminal.
    }
  }
  // The terminal asks the name only; the switch stays as saved.
  return {ask_pilot_name_terminal(default_name, site_url, stdin, stdout), std::string(site_url),
          brake_cue};
}

}  // namespace pistaro
