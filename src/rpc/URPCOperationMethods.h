// The JSON-RPC methods that create, sign, describe and submit operations: the hot ones sign
// against the node's pending state and hand the operation to the node; the "sign..." ones sign
// for a caller-given key and operation count and append to a caller-given operations list.
#pragma once

class TRPCContext;

void RegisterOperationMethods(TRPCContext& context);
