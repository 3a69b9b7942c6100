/*
 * Pumps an outgoing link on a thread of its own. Each round takes a shared reference, lets the
 * link process its input, then drops the reference and sleeps, so the thread does not keep the
 * link alive between rounds. Create lists the link first and starts the thread last.
 */
#include "net/UNetClient.h"

#include "core/ULog.h"
#include "core/UMainThread.h"

void TNetClientThread::BCExecute() {
  while (!Terminated()) {
    // Held for one step only. Should it be the last one afterwards, the link goes on the main
    // thread: its destructor joins this thread.
    std::shared_ptr<TNetConnection> link = client_.weak_from_this().lock();
    if (!link) break;
    if (link->Connected()) {
      SetDebugStep("ProcessIncoming");
      try {
        link->ProcessIncoming();
      } catch (const std::exception& e) {
        // Logged and swallowed, so that one failed step does not end the pump.
        TLog::BroadcastLog(TLogType::lterror, ClassName(),
                           std::string("Exception processing ") + link->RemoteAddressText() +
                               ": (" + ExceptionClassName(e) + ") " + e.what());
      }
    }
    if (link.use_count() == 1) {
      // The empty call owns the last reference, so the link is destroyed along with that call.
      TMainThread::Queue([last = std::move(link)] {});
      break;
    }
    link.reset();
    SleepUnlessTerminated(1);
  }
}

std::shared_ptr<TNetClient> TNetClient::Create(std::shared_ptr<TNetData> netData) {
  std::shared_ptr<TNetClient> link(new TNetClient(std::move(netData)));
  Register(link);
  link->thread_ = std::make_unique<TNetClientThread>(*link);
  link->thread_->Start();
  return link;
}

TNetClient::~TNetClient() {
  TLog::BroadcastLog(TLogType::ltdebug, "TNetClient", "Starting TNetClient.Destroy");
  if (thread_) thread_->StopAndWait();
  thread_.reset();
}
