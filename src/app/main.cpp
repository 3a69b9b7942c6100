// The program entry: operation types registered, the application object, the language of
// "TavrokWallet.ini", the main window and the event loop. A window that cannot be created
// (another copy holds the parameter file, the data folder cannot be made) ends the program with
// its box and exit status 1.
#include <QString>
#include <cstdio>
#include <exception>

#include "app/UFRMWallet.h"
#include "app/ULanguage.h"
#include "app/UPrompts.h"
#include "app/UTavrokApplication.h"
#include "app/UTracePrompts.h"
#include "chain/UOperationTypes.h"
#include "core/UMainThread.h"

int main(int argc, char** argv) {
  TMainThread::SetMainThread();
  RegisterOperationTypes();
  TTavrokApplication application(argc, argv);
  TLanguage language;
  language.ApplyFromIni(QString::fromLatin1(TLanguage::kIniFileName));

  TQtPrompts qtPrompts;
  TTracePrompts tracePrompts;
  TPrompts& prompts = qEnvironmentVariableIsSet("TAVROK_TEST_TRACE")
                          ? static_cast<TPrompts&>(tracePrompts)
                          : static_cast<TPrompts&>(qtPrompts);
  application.SetPrompts(&prompts);
  int status = 0;
  try {
    TFRMWallet window(prompts, &language);
    qtPrompts.SetParent(&window);
    window.show();
    status = application.exec();
    window.Shutdown();
    qtPrompts.SetParent(nullptr);
  } catch (const std::exception& e) {
    prompts.Show(TPrompts::TIcon::Error, TPrompts::ApplicationTitle(),
                 QString::fromStdString(e.what()));
    std::fflush(nullptr);
    return 1;
  }
  return status;
}
