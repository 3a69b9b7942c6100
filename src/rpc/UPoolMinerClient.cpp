/*
 * Reads a pool's JSON messages into mining work, keeps the newest work and sends solutions back.
 * ProcessReceivedJSON logs a message, has TPoolMinerJobReader pick the job out of it and hands a
 * "miner-notify" job to SetMinerValuesForWork, which reconciles the two targets, stores the result
 * under workMutex_ and then calls the owner's handler. The handler and the work share that mutex,
 * but the handler runs after it is released. SubmitSolution goes the other way and touches none of
 * the stored work.
 */
#include "rpc/UPoolMinerClient.h"

#include "core/UConst.h"
#include "core/UCrypto.h"
#include "core/UTavrokProtocol.h"

namespace {

const TDNJSONData* MemberValue(const TDNJSONObject& object, const std::string& name) {
  const TDNJSONNameValue* member = object.FindName(name);
  return member != nullptr ? member->Value() : nullptr;
}

// The cast also takes the null of an absent member, so absent, object and array members all come
// out as null here.
const TDNJSONVariantValue* ScalarMember(const TDNJSONObject& object, const std::string& name) {
  return dynamic_cast<const TDNJSONVariantValue*>(MemberValue(object, name));
}

// Unsigned 32-bit fields: the number's low 32 bits (hard compact targets lie above 2^31).
uint32_t CardinalMember(const TDNJSONObject& object, const std::string& name) {
  const TDNJSONVariantValue* value = ScalarMember(object, name);
  return value != nullptr ? value->AsCardinal(0) : 0;
}

TRawBytes HexMember(const TDNJSONObject& object, const std::string& name) {
  const TDNJSONVariantValue* value = ScalarMember(object, name);
  if (value == nullptr || value->IsNull()) return TRawBytes();
  return TCrypto::HexaToRaw(value->AsString(""));
}

std::string TextMember(const TDNJSONObject& object, const std::string& name) {
  const TDNJSONVariantValue* value = ScalarMember(object, name);
  return value != nullptr ? value->AsString("") : std::string();
}

// The job object of an item: the item itself, or the first element of an array.
const TDNJSONObject* JobObjectOf(const TDNJSONData* item) {
  if (const auto* object = dynamic_cast<const TDNJSONObject*>(item)) return object;
  if (const auto* array = dynamic_cast<const TDNJSONArray*>(item)) {
    // Later elements are ignored, and a first element that is no object gives null through the
    // cast.
    if (array->Count() > 0) return dynamic_cast<const TDNJSONObject*>(&array->Items(0));
  }
  return nullptr;
}

}  // namespace

void TPoolMinerJobReader::Read(const TDNJSONObject& message, const std::string& answeredMethod,
                               TPoolMinerJobMessage& result) {
  // An answer names no method of its own, so the answered request's method stands in.
  result.isAnswer = !answeredMethod.empty();
  result.method = result.isAnswer ? answeredMethod : TextMember(message, "method");
  const TDNJSONData* item = MemberValue(message, result.isAnswer ? "result" : "params");
  if (item != nullptr) result.itemText = item->ToCompactJSON();
  if (const TDNJSONVariantValue* id = ScalarMember(message, "id")) result.id = id->Value();

  const TDNJSONObject* job = JobObjectOf(item);
  // Method, id and item text are filled by now, so the caller can still log what came instead of a
  // job.
  if (job == nullptr) return;
  result.hasJob = true;
  result.jobObject.Assign(*job);
  TMinerValuesForWork& work = result.job;
  work.block = CardinalMember(*job, "block");
  // The low 16 bits are kept: 65537 reads as 1.
  work.version = static_cast<uint16_t>(CardinalMember(*job, "version"));
  work.part1 = HexMember(*job, "part1");
  work.payload_start = HexMember(*job, "payload_start");
  work.part3 = HexMember(*job, "part3");
  work.target = CardinalMember(*job, "target");
  work.target_pow = HexMember(*job, "target_pow");
  work.timestamp = CardinalMember(*job, "timestamp");
}

TMinerTargetCheck TPoolMinerJobReader::ReconcileTargets(TMinerValuesForWork& work) {
  bool mended = false;
  if (work.target_pow.size() != 32) {
    // A zero compact target has nothing to derive the 32 bytes from, so the work is given up
    // unchanged.
    if (work.target == 0) return TMinerTargetCheck::tcUnusable;
    work.target_pow = TTavrokProtocol::TargetFromCompact(work.target);
    mended = true;
  }
  const TRawBytes expanded = TTavrokProtocol::TargetFromCompact(work.target);
  // This branch leaves mended alone, so a 32-byte target_pow with a compact target below the
  // minimum still answers tcGood; only the compact form moves.
  if (work.target < TNetworkProfile::Current().MinimumCompactTarget) {
    work.target = TTavrokProtocol::TargetToCompact(expanded);
  } else if (expanded != work.target_pow ||
             TTavrokProtocol::TargetToCompact(work.target_pow) != work.target) {
    work.target = TTavrokProtocol::TargetToCompact(expanded);
    mended = true;
  }
  return mended ? TMinerTargetCheck::tcMended : TMinerTargetCheck::tcGood;
}

TPoolMinerClient::~TPoolMinerClient() {
  // The I/O thread's events may reach the owner through this client.
  StopIOThread();
}

void TPoolMinerClient::ProcessReceivedJSON(const TDNJSONObject& message,
                                           const std::string& answeredMethod) {
  const std::string text = message.ToCompactJSON();
  LogText(TLogType::ltinfo, "Received JSON: " + text);
  if (!answeredMethod.empty()) {
    LogText(TLogType::ltinfo, "Received response method:" + answeredMethod + " JSON:" + text);
  }
  TPoolMinerJobMessage received;
  TPoolMinerJobReader::Read(message, answeredMethod, received);
  // Answers to "miner-submit" end here, after the logging above.
  if (received.method != "miner-notify") return;
  if (!received.hasJob) {
    LogText(TLogType::lterror,
            "method " + received.method + " without JSON object " + received.itemText);
    return;
  }
  // An answer must not be answered, and a request without an id expects no reply.
  if (!received.isAnswer && !received.id.IsNull()) SendReply(&received.jobObject, received.id);
  SetMinerValuesForWork(received.job);
}

void TPoolMinerClient::SetMinerValuesForWork(const TMinerValuesForWork& work) {
  TMinerValuesForWork reconciled = work;
  const TMinerTargetCheck check = TPoolMinerJobReader::ReconcileTargets(reconciled);
  // Mended work is logged as bad too, yet goes on to be stored.
  if (check != TMinerTargetCheck::tcGood) {
    LogText(TLogType::lterror, "Received bad values for target and target_pow!");
  }
  if (check == TMinerTargetCheck::tcUnusable) return;
  TMinerValuesChangedEvent handler;
  {
    std::lock_guard guard(workMutex_);
    minerValuesForWork_ = std::move(reconciled);
    // The copy lets the handler run unlocked: TPoolMinerThread's handler calls MinerValuesForWork,
    // which locks this same non-recursive mutex and would deadlock otherwise.
    handler = onMinerValuesChanged_;
  }
  if (handler) handler(*this);
}

TMinerValuesForWork TPoolMinerClient::MinerValuesForWork() const {
  std::lock_guard guard(workMutex_);
  return minerValuesForWork_;
}

void TPoolMinerClient::SubmitSolution(const TMinerValuesForWork& /*work*/, const TRawBytes& payload,
                                      uint32_t timestamp, uint32_t nonce) {
  TDNJSONArray params;
  TDNJSONObject& solution = params.ObjectAt(0);
  solution.ValueByName("payload").SetValue(TCrypto::ToHexaString(payload));
  solution.ValueByName("timestamp").SetValue(timestamp);
  // The bits stay the same while the sign changes: nonce 4294967295 goes out as -1.
  solution.ValueByName("nonce").SetValue(static_cast<int32_t>(nonce));
  SendRequest("miner-submit", &params, TDNJSONScalar(NewRequestId()));
}

void TPoolMinerClient::SetOnMinerValuesChanged(TMinerValuesChangedEvent handler) {
  std::lock_guard guard(workMutex_);
  onMinerValuesChanged_ = std::move(handler);
}
