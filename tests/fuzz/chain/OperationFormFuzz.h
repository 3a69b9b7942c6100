// The shared body of the fuzz targets of the change-key, recovery, sale and change-info readers:
// the fuzzer's bytes are read in network form, in storage form and in extended storage form.
// Whatever reads must write a form that reads back to itself (and, for a type without raw-key
// strings, exactly the bytes it consumed), hash as its network body, describe itself and give
// its signer a valid summary.
#pragma once

#include <string>

#include "chain/OperationStreamFuzz.h"
#include "chain/UOperationResume.h"

namespace operationfuzz {

// exact: every body of the type is written back byte for byte. Types that carry a key in its
// raw form write the empty or unreadable raw key in its one long form instead.
template <typename T>
void ReadEveryFormStably(const std::string& bytes, bool exact) {
  for (TForm form : {TForm::network, TForm::storage, TForm::extendedStorage}) {
    T operation;
    TMemoryStream stream(bytes);
    const bool extended = form == TForm::extendedStorage;
    const bool read = form == TForm::network ? operation.LoadNetworkForm(stream)
                                             : operation.LoadStorageForm(stream, extended);
    if (!read) continue;
    const std::string written = Written(operation, form);
    if (exact) FUZZ_CHECK(written == bytes.substr(0, static_cast<size_t>(stream.Position())));
    T again;
    TMemoryStream rewritten(written);
    FUZZ_CHECK(form == TForm::network ? again.LoadNetworkForm(rewritten)
                                      : again.LoadStorageForm(rewritten, extended));
    FUZZ_CHECK(rewritten.Remaining() == 0);
    FUZZ_CHECK(Written(again, form) == written);
    FUZZ_CHECK(operation.Sha256() == TCrypto::Sha256(operation.NetworkBody()));
    FUZZ_CHECK(again.Sha256() == operation.Sha256());
    FUZZ_CHECK(!operation.GetHashBuffer(false).empty());
    FUZZ_CHECK(!operation.ToString().empty());
    TOperationResume resume;
    FUZZ_CHECK(
        TOperationResume::BuildOperationResume(99, operation, operation.SignerAccount(), resume));
    FUZZ_CHECK(resume.ophash.size() == 32 && resume.old_ophash.size() == 32);
    TOperationSignatureInputs inputs;
    if (operation.SignatureInputs(inputs))
      FUZZ_CHECK(inputs.signerAccount == operation.SignerAccount());
  }
}

}  // namespace operationfuzz
