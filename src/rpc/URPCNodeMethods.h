// The JSON-RPC methods that reach the node's networking: "addnode" (peer addresses handed to the
// network manager, loopback ones only being kept) and "stopnode"/"startnode" (the peer-to-peer
// server and the network manager's activity switched off and on). They run on request threads;
// the node's server and network manager take their own locks.
#pragma once

class TRPCContext;

// Binds the methods above to their standard names.
void RegisterNodeMethods(TRPCContext& context);
