// The read-only JSON-RPC methods: accounts, the wallet's accounts, keys and coins, blocks and
// their operations, the operations of an account and of the pending pool, one stored operation,
// the node's status and its peer connections. Each reads the node's chain and pending pool
// through the calls' node (reads of the pool hold its lock for one read at a time) and the
// wallet's key-to-accounts index under the account state's lock. Any request thread.
#pragma once

class TRPCContext;

// Binds the query methods' standard names on the context.
void RegisterQueryMethods(TRPCContext& context);
