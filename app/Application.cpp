#include "app/Application.h"

namespace zv::app {

TApplicationWindows::TApplicationWindows(const TStartOverrides& Overrides) {
  VeltForm = std::make_unique<TVeltForm>();
  VeltForm->show();
  LogonForm = std::make_unique<TLogonForm>();
  VeltForm->SetLogonForm(LogonForm.get());
  OptionsForm = std::make_unique<TOptionsForm>(VeltForm.get(), Overrides);
  QObject::connect(LogonForm.get(), &TLogonForm::ServerChosen, OptionsForm.get(),
                   &TOptionsForm::SetServer);
  QObject::connect(LogonForm.get(), &TLogonForm::StoreRequested, OptionsForm.get(),
                   &TOptionsForm::SetAutoLogon);
  TICQClient& engine = VeltForm->Engine();
  LogonForm->SetServer(TVeltForm::FromEngine(engine.ICQServer), engine.ICQPort, engine.UseTLS);
  // Everything is in place: the first status choice may sign on at once.
  VeltForm->ChooseStartStatus(Velt().StartStatus);
}

TApplicationWindows::~TApplicationWindows() {
  OptionsForm.reset();
  VeltForm->SetLogonForm(nullptr);
  LogonForm.reset();
  VeltForm.reset();
}

}  // namespace zv::app
