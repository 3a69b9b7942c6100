// tavrok_test_node: a headless node in its own process, for the multi-process tests. It takes a
// home folder of its own (a temporary one unless given), keeps its chain in file storage under
// "<home>/Tavrok/Data", imports the first blocks of a pre-mined chain through a chain of its own
// and then restores the node's chain from disk as the program's start-up does, listens on its
// own loopback address (which is also the source of its outgoing links), and dials only the
// servers given on the command line (no seeds). It prints "READY port=<p>" once it serves, runs
// the main-thread loop, and on SIGTERM, SIGINT or the end of its standard input stops in the
// desktop program's order and exits with 0. Any start-up failure exits with 1 and a line on
// standard error. A line "state" on its standard input is answered on its standard output with
// one line, read under the chain's lock:
//   STATE blocks=<count> work=<accumulated work> safebox=<hash after the last block, HEX>
//         last=<proof of work of the last block, HEX> syncing=<0|1>
//
// tavrok_test_node [--home DIR] [--address 127.0.0.N] [--port P] [--blocks N]
//                  [--chain main|fork] [--fixed "ip:port;..."] [--peers "ip:port;..."]
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/PreminedStorage.h"
#include "chain/UBlockChain.h"
#include "chain/UFileStorage.h"
#include "chain/UOperationTypes.h"
#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UExceptions.h"
#include "core/ULog.h"
#include "core/UMainThread.h"
#include "core/UThread.h"
#include "net/UBlockSocket.h"
#include "net/UMainThreadLoop.h"
#include "net/UNetData.h"
#include "net/UNode.h"

namespace {

constexpr const char* kSender = "TTestNode";

struct TNodeOptions {
  std::string home;
  std::string address = "127.0.0.2";
  uint16_t port = 0;
  uint32_t blocks = 0;
  std::string chain = "main";
  std::string fixed;
  std::string peers;
};

uint32_t NumberOf(const std::string& text, uint32_t maximum) {
  size_t used = 0;
  const unsigned long value = std::stoul(text, &used, 10);
  if (used != text.size() || value > maximum) throw std::invalid_argument("bad number: " + text);
  return static_cast<uint32_t>(value);
}

TNodeOptions ParseOptions(int argc, char** argv) {
  TNodeOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument("missing value of " + name);
    const std::string value = argv[++i];
    if (name == "--home") {
      options.home = value;
    } else if (name == "--address") {
      options.address = value;
    } else if (name == "--port") {
      options.port = static_cast<uint16_t>(NumberOf(value, 65535));
    } else if (name == "--blocks") {
      options.blocks = NumberOf(value, 100000);
    } else if (name == "--chain") {
      options.chain = value;
    } else if (name == "--fixed") {
      options.fixed = value;
    } else if (name == "--peers") {
      options.peers = value;
    } else {
      throw std::invalid_argument("unknown option " + name);
    }
  }
  if (options.chain != "main" && options.chain != "fork") {
    throw std::invalid_argument("--chain is main or fork");
  }
  return options;
}

// A home folder made for this run and removed at its end, unless one was given.
class THomeFolder {
 public:
  explicit THomeFolder(const std::string& given) {
    if (!given.empty()) {
      path_ = given;
      std::filesystem::create_directories(path_);
    } else {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "tavrok-node-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a home folder");
      path_ = pattern;
      owned_ = true;
    }
    setenv("HOME", path_.c_str(), 1);
  }
  ~THomeFolder() {
    std::error_code ignored;
    if (owned_) std::filesystem::remove_all(path_, ignored);
  }
  THomeFolder(const THomeFolder&) = delete;
  THomeFolder& operator=(const THomeFolder&) = delete;

 private:
  std::string path_;
  bool owned_ = false;
};

// The node's chain as the "state" command tells it.
std::string StateLine(TNode& node, const TNetData& netData) {
  TDNBank& bank = node.Bank();
  TDNBankLock guard(bank);
  const bool syncing = netData.IsGettingNewBlockChainFromClient();
  return "STATE blocks=" + std::to_string(bank.BlocksCount()) +
         " work=" + std::to_string(bank.SafeBox().WorkSum()) +
         " safebox=" + TCrypto::ToHexaString(bank.SafeBox().SafeBoxHash()) +
         " last=" + TCrypto::ToHexaString(bank.LastOperationBlock().proof_of_work) +
         " syncing=" + (syncing ? "1" : "0");
}

// Watches the stop signals (blocked in every thread, read through a signal descriptor) and the
// standard input; the first signal or the end of the input stops the main-thread loop, a line
// "state" is answered with the line that stateLine gives.
class TStopWatchThread : public TDNThread {
 public:
  TStopWatchThread(int signalHandle, TMainThreadLoop& loop, std::function<std::string()> stateLine)
      : signalHandle_(signalHandle), loop_(loop), stateLine_(std::move(stateLine)) {}
  ~TStopWatchThread() override { StopAndWait(); }
  const char* ClassName() const override { return "TStopWatchThread"; }

 protected:
  void BCExecute() override {
    bool inputOpen = true;
    while (!Terminated()) {
      pollfd watched[2] = {{signalHandle_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      const int count = poll(watched, inputOpen ? 2 : 1, 100);
      if (count <= 0) continue;
      if (watched[0].revents & POLLIN) {
        signalfd_siginfo info{};
        if (read(signalHandle_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
          TLog::BroadcastLog(TLogType::ltinfo, kSender,
                             "Stopping on signal " + std::to_string(info.ssi_signo));
          loop_.Stop();
          return;
        }
      }
      if (inputOpen && (watched[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buffer[256];
        const ssize_t read_ = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (read_ <= 0) {
          TLog::BroadcastLog(TLogType::ltinfo, kSender, "Stopping at the end of the input");
          loop_.Stop();
          return;
        }
        TakeInput(std::string(buffer, static_cast<size_t>(read_)));
      }
    }
  }

 private:
  // Answers each complete "state" line; other lines are ignored.
  void TakeInput(const std::string& bytes) {
    input_ += bytes;
    size_t end = 0;
    while ((end = input_.find('\n')) != std::string::npos) {
      const std::string line = input_.substr(0, end);
      input_.erase(0, end + 1);
      if (line == "state") std::cout << stateLine_() << std::endl;
    }
    if (input_.size() > 4096) input_.clear();
  }

  const int signalHandle_;
  TMainThreadLoop& loop_;
  const std::function<std::string()> stateLine_;
  std::string input_;
};

int BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) throw std::runtime_error("sigmask");
  signal(SIGPIPE, SIG_IGN);
  const int handle = signalfd(-1, &signals, SFD_CLOEXEC);
  if (handle < 0) throw std::runtime_error("signalfd");
  return handle;
}

std::string DataFolder() {
  const std::string folder = TFolderHelper::GetDataFolder();
  std::filesystem::create_directories(folder);
  return folder;
}

// The first blocks of the pre-mined chain go to disk through a chain of their own, so that the
// node's chain then comes from disk as at every start.
void ImportBlocks(const TNodeOptions& options, const std::string& storageFolder) {
  premined::StoreChain(storageFolder,
                       options.chain == "fork" ? premined::ForkChain() : premined::MainChain(),
                       options.blocks);
}

// The desktop program's stop sequence, the steps that exist in a process without a window.
void StopNode(std::shared_ptr<TNode> node) {
  TLog::BroadcastLog(TLogType::ltinfo, kSender, "Destroying form - START");
  std::string step = "Desactivating Node";
  try {
    node->NetServer().SetActive(false);
    node.reset();
    TNetData::FreeInstance();
    step = "Processing messages 1";
    TMainThread::CheckSynchronize(0);
    step = "Destroying Node";
    TNode::FreeNode();
    step = "Processing messages 2";
    TMainThread::CheckSynchronize(0);
  } catch (const std::exception& e) {
    TLog::BroadcastLog(TLogType::lterror, kSender,
                       "Error destroying Form step: " + step + " Errors (" + ExceptionClassName(e) +
                           "): " + e.what());
  }
  TLog::BroadcastLog(TLogType::ltinfo, kSender, "Destroying form - END");
}

int RunNode(const TNodeOptions& options, int signalHandle) {
  THomeFolder home(options.home);
  const std::string dataFolder = DataFolder();
  TLog log;
  log.SetFileLogTypes({TLogType::ltinfo, TLogType::ltupdate, TLogType::lterror, TLogType::ltdebug});
  log.SetFileName(dataFolder + "/node.log");

  std::string errors;
  if (!TTCPBlockSocket::SetOutgoingSourceAddress(options.address, errors)) {
    throw std::runtime_error(errors);
  }
  const std::string storageFolder = dataFolder + "/Data";
  ImportBlocks(options, storageFolder);

  std::shared_ptr<TNetData> netData = TNetData::Instance();
  netData->SetFixedServers(TNode::ParseNodeServerAddresses(options.fixed));
  std::shared_ptr<TNode> node = TNode::GlobalNode();
  node->SetPeerCache(options.peers);
  premined::UseFileStorage(node->Bank(), storageFolder);
  node->Bank().RestoreFromDisk(MaxBlockNumber);
  if (!node->AdoptGenesisBlock(errors)) throw std::runtime_error("genesis: " + errors);
  // The server goes on before the first link is dialled, so that every HELLO names its port.
  node->NetServer().SetBindAddress(options.address);
  node->NetServer().SetPort(options.port);
  node->NetServer().SetActive(true);
  if (!node->NetServer().Active()) throw std::runtime_error("the server does not listen");
  node->AddServersFromText("");

  TMainThreadLoop loop;
  TStopWatchThread watch(signalHandle, loop,
                         [&node, &netData] { return StateLine(*node, *netData); });
  watch.Start();
  std::cout << "READY port=" << node->NetServer().BoundPort() << std::endl;
  loop.Run();
  watch.StopAndWait();
  netData.reset();
  StopNode(std::move(node));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TMainThread::SetMainThread();
  RegisterOperationTypes();
  try {
    const int signalHandle = BlockStopSignals();
    const TNodeOptions options = ParseOptions(argc, argv);
    const int result = RunNode(options, signalHandle);
    close(signalHandle);
    // The log's 100 ms pause at the end of the desktop program.
    usleep(100000);
    return result;
  } catch (const std::exception& e) {
    std::cerr << "tavrok_test_node: " << e.what() << std::endl;
    return 1;
  }
}
