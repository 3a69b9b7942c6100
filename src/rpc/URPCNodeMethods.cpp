#include "rpc/URPCNodeMethods.h"

#include <cstdint>
#include <memory>
#include <string>

#include "net/UNetData.h"
#include "net/UNode.h"
#include "net/UNodeServerAddressText.h"
#include "rpc/URPCContext.h"

namespace {

// The network manager of the call's node, else the process's one when it exists.
std::shared_ptr<TNetData> NetDataOf(const TRPCCall& call) {
  TNode* node = call.Node();
  if (node != nullptr && node->NetData()) return node->NetData();
  return TNetData::ExistingInstance();
}

// The count is that of the parsed addresses; the network manager drops those it does not keep
// (anything off this machine among them).
bool AddNode(TRPCCall& call) {
  const TNodeServerAddressArray addresses =
      TNodeServerAddressText::Parse(call.TextParam("nodes", std::string()));
  if (const std::shared_ptr<TNetData> netData = NetDataOf(call)) {
    for (const TNodeServerAddress& address : addresses) netData->AddServer(address);
  }
  call.Reply().ValueByName("result").SetValue(static_cast<int64_t>(addresses.size()));
  return true;
}

void SwitchNetworking(TRPCCall& call, bool active) {
  if (TNode* node = call.Node()) node->NetServer().SetActive(active);
  if (const std::shared_ptr<TNetData> netData = NetDataOf(call)) netData->SetNetworkActive(active);
  call.Reply().ValueByName("result").SetValue(true);
}

bool StopNode(TRPCCall& call) {
  SwitchNetworking(call, false);
  return true;
}

bool StartNode(TRPCCall& call) {
  SwitchNetworking(call, true);
  return true;
}

}  // namespace

void RegisterNodeMethods(TRPCContext& context) {
  context.RegisterMethod("addnode", AddNode);
  context.RegisterMethod("stopnode", StopNode);
  context.RegisterMethod("startnode", StartNode);
}
