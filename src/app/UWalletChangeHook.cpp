#include "app/UWalletChangeHook.h"

#include <QCoreApplication>
#include <QObject>
#include <mutex>

// Posts the change message to the window while it is attached; shared with the installed
// handler, which may outlive the window on a thread that is changing the store.
class TWalletChangeHook::TPoster {
 public:
  explicit TPoster(QObject* target) : target_(target) {}

  void Post() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (target_ != nullptr) {
      QCoreApplication::postEvent(target_, new QEvent(kWalletChangedMessage));
    }
  }

  void Detach() {
    std::lock_guard<std::mutex> guard(mutex_);
    target_ = nullptr;
  }

 private:
  std::mutex mutex_;
  QObject* target_;
};

TWalletChangeHook::TWalletChangeHook(QObject& target)
    : poster_(std::make_shared<TPoster>(&target)) {}

TWalletChangeHook::~TWalletChangeHook() {
  poster_->Detach();
  Unbind();
}

bool TWalletChangeHook::Bind(TWalletKeys* walletKeys) {
  if (walletKeys == walletKeys_) return false;
  Unbind();
  walletKeys_ = walletKeys;
  if (walletKeys_ != nullptr) {
    previousHandler_ = walletKeys_->OnChanged();
    walletKeys_->SetOnChanged([poster = poster_, previous = previousHandler_](TWalletKeys& sender) {
      poster->Post();
      if (previous) previous(sender);
    });
  }
  return true;
}

void TWalletChangeHook::Unbind() {
  if (walletKeys_ == nullptr) return;
  walletKeys_->SetOnChanged(previousHandler_);
  previousHandler_ = nullptr;
  walletKeys_ = nullptr;
}
