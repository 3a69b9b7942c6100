// TWalletChangeHook: hooks one window onto the change event of a wallet key store. The handler
// that the store had when it was bound is kept and called after the window's own, which only
// posts window message 1025 to the window; unbinding, binding another store or destroying the
// hook gives that handler back. Owned by the window it posts to (a member, so that it goes with
// the window). Bind and Unbind run on the GUI thread; the installed handler runs on whichever
// thread changes the store and never touches the window itself.
#pragma once

#include <QEvent>
#include <memory>

#include "core/UWalletKeys.h"

class QObject;

class TWalletChangeHook {
 public:
  // The window message that a change of the bound store posts.
  static constexpr QEvent::Type kWalletChangedMessage = static_cast<QEvent::Type>(1025);

  // target receives the posted messages and must outlive the hook.
  explicit TWalletChangeHook(QObject& target);
  // Gives the bound store its handler back; no message is posted afterwards.
  ~TWalletChangeHook();
  TWalletChangeHook(const TWalletChangeHook&) = delete;
  TWalletChangeHook& operator=(const TWalletChangeHook&) = delete;

  // Binds walletKeys (none: unbinds). The store already bound is left as it is and gives false,
  // so that its handler is hooked once; otherwise the previous store gets its handler back, the
  // new store's handler is kept behind the hook's own, and the answer is true. The store must
  // outlive the binding.
  bool Bind(TWalletKeys* walletKeys);
  void Unbind();
  TWalletKeys* WalletKeys() const { return walletKeys_; }

 private:
  class TPoster;

  std::shared_ptr<TPoster> poster_;
  TWalletKeys* walletKeys_ = nullptr;
  TWalletKeys::TNotifyEvent previousHandler_;
};
