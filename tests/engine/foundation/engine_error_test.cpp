/*
 * Raises engine errors and checks what the caught exception carries: the code, the formatted text
 * and the context values. The same codes are also looked up directly by name and message.
 */
#include "engine/foundation/engine_error.h"

#include <gtest/gtest.h>

#include "engine/foundation/engine_error_codes.h"

namespace brdb {
namespace {

TEST(EngineError, MessageFillsPlaceholdersInTableOrder) {
  TErrorContext c;
  c.Code = BRDB_OSUNKNOWN;
  c.OSError = 77;
  c.Table = "customer";
  try {
    RaiseEngineError(c);
    // Reached if the call returns normally; without it a missing throw would pass unnoticed.
    FAIL();
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), BRDB_OSUNKNOWN);
    EXPECT_STREQ(e.what(),
                 "BRDB Engine Error # 11047 An unknown operating system error 77 occurred with the "
                 "table or backup file 'customer'");
  }
}

TEST(EngineError, UnknownCodesAndPercentInContextTexts) {
  EXPECT_EQ(GetErrorName(1), "");
  EXPECT_EQ(GetErrorMessage(1), "An unknown error occurred");
  try {
    // The percent sequences come out unchanged, so an inserted value is not read as a format.
    RaiseEngineError(BRDB_EOF, "50%s%u");
  } catch (const EBRDBEngineError& e) {
    EXPECT_STREQ(e.what(), "BRDB Engine Error # 8706 End of table '50%s%u' unexpectedly encountered");
  }
}

TEST(EngineError, ContextTextsAreCutToShortTextsOnCharacterBoundaries) {
  std::string longName(254, 'a');
  // The name is 258 bytes long; cutting at 255 would split the first pair, so 254 bytes remain.
  longName += "\xC3\xA9\xC3\xA9";  // two two-byte characters straddle byte 255
  try {
    RaiseEngineError(BRDB_EOF, longName);
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(e.Table().size(), 254u);
  }
}

}  // namespace
}  // namespace brdb
