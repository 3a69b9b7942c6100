/*
 * Checks the frame codec in both directions and the texts made from a header, without a socket:
 * frames are byte strings held in memory streams. HeaderBytes builds a header without the codec,
 * so the reader and the writer are each held against the byte layout and not against one another;
 * WrittenFramesReadBack alone feeds the writer's output to the reader. Parse runs the same bytes
 * through both reading functions, ParseFrame and ReadFrameHeader, and gathers what they report for
 * the tests to compare.
 */
#include <gtest/gtest.h>

#include "core/UExceptions.h"
#include "core/UStreams.h"
#include "net/UNetData.h"
#include "net/UNetProtocol.h"
#include "support/TestSupport.h"

namespace {

// A frame header written field by field from the wire table.
std::string HeaderBytes(uint16_t type, uint16_t operation, uint16_t errorCode, uint32_t requestId,
                        uint32_t dataLength, uint32_t magic = 0x0A043580, uint16_t version = 6,
                        uint16_t available = 6) {
  // Integers are little-endian, so the default magic goes out as 80 35 04 0A. The widths 4 + 2 + 2
  // + 2 + 4 + 2 + 2 + 4 make 22 bytes, the number behind the positions in the tests. No data is
  // appended, so a test can state a length that differs from what follows.
  return U32(magic) + U16(type) + U16(operation) + U16(errorCode) + U32(requestId) + U16(version) +
         U16(available) + U32(dataLength);
}

// Holds the outcome of two separate reads: result, positionAfter, header and data come from
// ParseFrame, while readOk and incomplete come from ReadFrameHeader.
struct TParsed {
  TNetFrameParse result;
  bool readOk;
  bool incomplete;
  int64_t positionAfter;
  TNetHeaderData header;
  std::string data;
};

TParsed Parse(const std::string& bytes, int64_t start = 0) {
  TParsed parsed{};
  {
    TMemoryStream buffer(bytes);
    buffer.SetPosition(start);
    // The data stream starts with a marker, which shows whether the parser touched it. A short or
    // invalid header leaves "old" in place, while a valid header whose data has not all arrived
    // empties it.
    TMemoryStream data(std::string("old"));
    parsed.result = TNetFrameCodec::ParseFrame(buffer, parsed.header, data);
    parsed.positionAfter = buffer.Position();
    parsed.data = data.Bytes();
  }
  // The first read may have moved its buffer past the frame, so the second read gets a new buffer
  // set to the same start.
  TMemoryStream buffer(bytes);
  buffer.SetPosition(start);
  TMemoryStream data;
  TNetHeaderData header;
  parsed.readOk = TNetData::ReadFrameHeader(buffer, header, data, parsed.incomplete);
  return parsed;
}

}  // namespace

TEST(UNetProtocolTest, FrameHeaderReaderTable) {
  const std::string hundred(100, 'x');
  struct TCase {
    const char* name;
    std::string bytes;
    TNetFrameParse result;
    bool incomplete;
    int64_t positionAfter;
    std::string data;
  };
  // Positions tell how much was consumed: a whole frame of 100 data bytes ends at 22 + 100 = 122
  // and leaves the extra "N" unread, while a result other than fpFrame puts the position back at
  // 0. The cap itself, 67108864 bytes, is still a valid length to wait for; one byte more is
  // refused from the header alone, before the data matters.
  const TCase cases[] = {
      {"exactly a header with no data", HeaderBytes(1, 16, 0, 7, 0), TNetFrameParse::fpFrame, false,
       22, ""},
      {"21 bytes", HeaderBytes(1, 16, 0, 7, 0).substr(0, 21), TNetFrameParse::fpShortHeader, false,
       0, "old"},
      {"empty buffer", "", TNetFrameParse::fpShortHeader, false, 0, "old"},
      {"wrong magic", HeaderBytes(1, 16, 0, 7, 0, 0x0A043581), TNetFrameParse::fpInvalid, false, 0,
       "old"},
      {"transfer type 0", HeaderBytes(0, 16, 0, 7, 0), TNetFrameParse::fpInvalid, false, 0, "old"},
      {"transfer type 4", HeaderBytes(4, 16, 0, 7, 0), TNetFrameParse::fpInvalid, false, 0, "old"},
      {"99 of 100 data bytes", HeaderBytes(2, 16, 0, 7, 100) + hundred.substr(1),
       TNetFrameParse::fpIncompleteData, true, 0, ""},
      {"100 of 100 data bytes and one more", HeaderBytes(3, 32, 0, 0, 100) + hundred + "N",
       TNetFrameParse::fpFrame, false, 122, hundred},
      {"data length at the cap, not there yet", HeaderBytes(3, 33, 0, 0, 64u * 1024 * 1024),
       TNetFrameParse::fpIncompleteData, true, 0, ""},
      {"data length one above the cap", HeaderBytes(3, 33, 0, 0, 64u * 1024 * 1024 + 1),
       TNetFrameParse::fpInvalid, false, 0, "old"},
      {"data length 0xFFFFFFFF", HeaderBytes(3, 33, 0, 0, 0xFFFFFFFF) + hundred,
       TNetFrameParse::fpInvalid, false, 0, "old"},
  };
  for (const TCase& c : cases) {
    const TParsed parsed = Parse(c.bytes);
    EXPECT_EQ(parsed.result, c.result) << c.name;
    // ReadFrameHeader returns true for a whole frame alone. Its incomplete flag separates data
    // still on its way, where reading again later can succeed, from a refused header; 21 bytes of
    // header give false for both.
    EXPECT_EQ(parsed.readOk, c.result == TNetFrameParse::fpFrame) << c.name;
    EXPECT_EQ(parsed.incomplete, c.incomplete) << c.name;
    EXPECT_EQ(parsed.positionAfter, c.positionAfter) << c.name;
    EXPECT_EQ(HexOf(parsed.data), HexOf(c.data)) << c.name;
  }
}

TEST(UNetProtocolTest, FrameHeaderFieldsAreDecodedInWireOrder) {
  // Each field has a value of its own, and the two versions differ (5 and 7), so swapped fields or
  // bytes would show. The length of 3 covers "abc" alone; "tail" must stay out of the data.
  const std::string bytes =
      HeaderBytes(2, 0x1234, 0, 0xA1B2C3D4, 3, 0x0A043580, 5, 7) + "abc" + "tail";
  // Two bytes in front make the frame start at position 2, which shows that parsing begins at the
  // stream's position and not at byte 0. It must then end at 2 + 22 + 3 = 27.
  const TParsed parsed = Parse("??" + bytes, 2);
  ASSERT_EQ(parsed.result, TNetFrameParse::fpFrame);
  // The error fields keep their defaults here, so the comparison also proves that error code 0
  // does not mark the header as an error.
  TNetHeaderData expected;
  expected.header_type = TNetTransferType::ntp_response;
  expected.protocol = {5, 7};
  expected.operation = 0x1234;
  expected.request_id = 0xA1B2C3D4;
  expected.buffer_data_length = 3;
  EXPECT_EQ(parsed.header, expected);
  EXPECT_EQ(parsed.positionAfter, 2 + 22 + 3);
  EXPECT_EQ(parsed.data, "abc");
}

TEST(UNetProtocolTest, ErrorFrameCarriesItsTextAndIsLogged) {
  // The collector has to exist before Parse runs, since the line is logged while the frame is
  // being read.
  TCollectingLog log;
  const std::string text = "Operations of block:5 not found";
  const std::string payload = Str(text);
  const TParsed parsed =
      Parse(HeaderBytes(2, 16, 17, 9, static_cast<uint32_t>(payload.size())) + payload);
  ASSERT_EQ(parsed.result, TNetFrameParse::fpFrame);
  EXPECT_TRUE(parsed.header.is_error);
  EXPECT_EQ(parsed.header.error_code, 17);
  EXPECT_EQ(parsed.header.error_text, text);
  // The log line writes the error code as four hexadecimal digits, so 17 appears as 0011, while
  // the header text further down writes it in decimal.
  const std::string expectedLine =
      "Response with error (0011): Operations of block:5 not found ...on operation: GET BLOCKS "
      "id: 9";
  bool logged = false;
  // Parse reads the frame twice, through two functions, so the search asks for at least one
  // matching line and not for an exact number.
  for (const auto& entry : log.Entries(TLogType::lterror)) {
    if (entry.sender == "TNetData" && entry.text == expectedLine) logged = true;
  }
  EXPECT_TRUE(logged) << expectedLine;
  EXPECT_EQ(TNetData::HeaderDataToText(parsed.header),
            "Response Operation:GET BLOCKS ERRCODE:17 ERROR:Operations of block:5 not found");

  // An error code with a data part that holds no string is still a frame, with an empty text.
  const TParsed bare = Parse(HeaderBytes(3, 2, 2, 0, 1) + "Z");
  ASSERT_EQ(bare.result, TNetFrameParse::fpFrame);
  EXPECT_TRUE(bare.header.is_error);
  EXPECT_EQ(bare.header.error_text, "");
}

TEST(UNetProtocolTest, FrameWriterFollowsTheSendersRules) {
  struct TCase {
    const char* name;
    TNetTransferType type;
    uint16_t errorCode;
    uint32_t requestId;
    std::string expectedHeader;
  };
  // All three calls pass request id 77 and a non-zero error code. The writer drops the error code
  // of a request (5 becomes 0) and the id of an autosend frame (77 becomes 0); a response keeps
  // both.
  const TCase cases[] = {
      {"a request goes out with error code 0", TNetTransferType::ntp_request, 5, 77,
       HeaderBytes(1, 16, 0, 77, 3)},
      {"an autosend frame goes out with request id 0", TNetTransferType::ntp_autosend, 2, 77,
       HeaderBytes(3, 16, 2, 0, 3)},
      {"a response carries what it is given", TNetTransferType::ntp_response, 17, 77,
       HeaderBytes(2, 16, 17, 77, 3)},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(HexOf(TNetFrameCodec::BuildFrame(c.type, 16, c.errorCode, c.requestId, "abc")),
              HexOf(c.expectedHeader + "abc"))
        << c.name;
  }
  // The bytes of the wire table, written out: magic, type, operation, error, id, versions, length.
  EXPECT_EQ(HexOf(TNetFrameCodec::BuildFrame(TNetTransferType::ntp_request, 1, 0, 1, "")),
            "8035040A"
            "0100"
            "0100"
            "0000"
            "01000000"
            "0600"
            "0600"
            "00000000");
  // ntp_unknown is refused with an exception, so no frame is built that the reader would reject
  // for its transfer type.
  EXPECT_EQ(ExceptionMessageOf<Exception>(
                [] { TNetFrameCodec::BuildFrame(TNetTransferType::ntp_unknown, 1, 0, 1, ""); }),
            "Invalid encoding");
}

TEST(UNetProtocolTest, FrameFromAStreamTakesTheWholeStreamAndKeepsItsPosition) {
  TMemoryStream data(std::string("0123456789"));
  // The position is put in the middle on purpose. A writer that copied from the position would
  // send 6 bytes, but the frame must hold all 10, and the caller's position must still be 4
  // afterwards.
  data.SetPosition(4);
  const TRawBytes frame =
      TNetFrameCodec::BuildFrame(TNetTransferType::ntp_autosend, 32, 0, 0, &data);
  EXPECT_EQ(HexOf(frame), HexOf(HeaderBytes(3, 32, 0, 0, 10) + "0123456789"));
  EXPECT_EQ(data.Position(), 4);
  // A null stream is accepted as no data and gives a bare header with length 0.
  EXPECT_EQ(HexOf(TNetFrameCodec::BuildFrame(TNetTransferType::ntp_autosend, 32, 0, 0, nullptr)),
            HexOf(HeaderBytes(3, 32, 0, 0, 0)));
}

TEST(UNetProtocolTest, WrittenFramesReadBack) {
  // 300 bytes need more than one byte of the length field, so a length cut to 8 bits (44) would
  // not pass.
  const std::string payload(300, '\x01');
  TMemoryStream buffer(
      TNetFrameCodec::BuildFrame(TNetTransferType::ntp_response, 33, 32, 12,
                                 Str("Safebox for block 100 not found")) +
      TNetFrameCodec::BuildFrame(TNetTransferType::ntp_request, 5, 0, 13, payload));
  TMemoryStream data;
  TNetHeaderData header;
  ASSERT_EQ(TNetFrameCodec::ParseFrame(buffer, header, data), TNetFrameParse::fpFrame);
  EXPECT_EQ(header.error_text, "Safebox for block 100 not found");
  EXPECT_EQ(header.request_id, 12u);
  // The same header and data objects are used again, so the second parse has to replace what the
  // first one left. It starts where the first frame ended, which is how several frames waiting in
  // one buffer are taken one by one.
  ASSERT_EQ(TNetFrameCodec::ParseFrame(buffer, header, data), TNetFrameParse::fpFrame);
  EXPECT_EQ(header.operation, 5);
  EXPECT_EQ(header.request_id, 13u);
  EXPECT_EQ(header.protocol, (TNetProtocolVersion{6, 6}));
  EXPECT_EQ(data.Bytes(), payload);
  EXPECT_EQ(buffer.Remaining(), 0);
}

TEST(UNetProtocolTest, OperationNames) {
  // Codes without a name are printed as four upper-case hexadecimal digits with leading zeros.
  // Code 4 lies between named codes, which shows that the lookup goes by exact code and not by
  // range.
  const std::pair<uint16_t, const char*> cases[] = {
      {1, "HELLO"},
      {2, "ERROR"},
      {3, "MESSAGE"},
      {5, "GET OPERATIONS BLOCK"},
      {16, "GET BLOCKS"},
      {17, "NEW BLOCK"},
      {32, "ADD OPERATIONS"},
      {33, "GET SAFEBOX"},
      {0, "UNKNOWN OPERATION 0000"},
      {4, "UNKNOWN OPERATION 0004"},
      {0x1234, "UNKNOWN OPERATION 1234"},
      {0xABCD, "UNKNOWN OPERATION ABCD"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(TNetData::OperationToText(code), name) << code;
}

TEST(UNetProtocolTest, HeaderTexts) {
  TNetHeaderData request;
  request.header_type = TNetTransferType::ntp_request;
  request.operation = 16;
  request.request_id = 7;
  request.buffer_data_length = 8;
  // The transfer type is left at its default, which prints as "Unknown". The id 4000000000 is
  // above the signed 32-bit maximum of 2147483647, so it has to be printed as unsigned.
  TNetHeaderData unknown;
  unknown.operation = 4;
  unknown.request_id = 4000000000u;
  TNetHeaderData autosend;
  autosend.header_type = TNetTransferType::ntp_autosend;
  autosend.operation = 2;
  autosend.is_error = true;
  autosend.error_code = 2;
  autosend.error_text = "Your IP is blacklisted:127.0.0.2:4004";
  // A header without an error ends with its request id and data size; one with an error shows the
  // code and text in their place.
  const std::pair<TNetHeaderData, const char*> cases[] = {
      {request, "Request Operation:GET BLOCKS ReqId:7 BufferSize:8"},
      {unknown, "Unknown Operation:UNKNOWN OPERATION 0004 ReqId:4000000000 BufferSize:0"},
      {autosend, "Autosend Operation:ERROR ERRCODE:2 ERROR:Your IP is blacklisted:127.0.0.2:4004"},
  };
  for (const auto& [header, text] : cases) EXPECT_EQ(TNetData::HeaderDataToText(header), text);
}
