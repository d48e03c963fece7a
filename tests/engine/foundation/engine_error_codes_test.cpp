/*
 * Pins the engine's error table to a written-out list of codes and names, then checks the messages
 * built from it. GetErrorName and GetErrorMessage look up a code's name and its raw text.
 * FormatErrorMessage fills the placeholders in that text from a TErrorContext, and
 * RaiseEngineError throws the result with a prefix and the code. A change to a code, a name or a
 * tested message therefore has to be made here as well.
 */
#include "engine/foundation/engine_error_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/engine_error.h"

namespace brdb {
namespace {

// One expected table entry. The list built from it must stay in ascending order of code, because
// it is compared with the engine's table position by position.
struct NamedCode {
  uint16_t Code;
  const char* Name;  // "" for codes that have a message but no name
};

// Every code the engine knows, with its constant name.
const NamedCode kExpectedCodes[] = {
    {0, "BRDB_NONE"},
    {8705, "BRDB_BOF"},
    {8706, "BRDB_EOF"},
    {8708, "BRDB_KEYORRECDELETED"},
    {8709, "BRDB_NOCURRREC"},
    {8710, "BRDB_RECNOTFOUND"},
    {8711, "BRDB_ENDOFBLOB"},
    {8961, "BRDB_HEADERCORRUPT"},
    {8962, "BRDB_FILECORRUPT"},
    {8963, "BRDB_MEMOCORRUPT"},
    {8965, "BRDB_INDEXCORRUPT"},
    {9217, "BRDB_READERR"},
    {9218, "BRDB_WRITEERR"},
    {9477, "BRDB_RECTOOBIG"},
    {9479, "BRDB_TABLEFULL"},
    {9480, "BRDB_DATABASEFULL"},
    {9482, "BRDB_INTERNALLIMIT"},
    {9487, "BRDB_INDEXLIMIT"},
    {9492, "BRDB_FLDLIMIT"},
    {9494, "BRDB_OPENBLOBLIMIT"},
    {9498, "BRDB_BLOBLIMIT"},
    {9729, "BRDB_KEYVIOL"},
    {9730, "BRDB_MINVALERR"},
    {9731, "BRDB_MAXVALERR"},
    {9732, "BRDB_REQDERR"},
    {9985, "BRDB_OUTOFRANGE"},
    {9993, "BRDB_PRIMARYKEYREDEFINE"},
    {9998, "BRDB_INVALIDBLOBOFFSET"},
    {10000, "BRDB_INVALIDFLDTYPE"},
    {10006, "BRDB_INVALIDVCHKSTRUCT"},
    {10010, "BRDB_INDEXNAMEREQUIRED"},
    {10015, "BRDB_INVALIDPASSWORD"},
    {10022, "BRDB_INVALIDINDEXNAME"},
    {10023, "BRDB_INVALIDIDXDESC"},
    {10026, "BRDB_INVALIDKEY"},
    {10027, "BRDB_INDEXEXISTS"},
    {10029, "BRDB_INVALIDBLOBLEN"},
    {10030, "BRDB_INVALIDBLOBHANDLE"},
    {10031, "BRDB_TABLEOPEN"},
    {10038, "BRDB_INVALIDFIELDNAME"},
    {10050, "BRDB_NOSUCHFILTER"},
    {10051, "BRDB_INVALIDFILTER"},
    {10221, "BRDB_LOCKREADLOCK"},
    {10222, "BRDB_LOCKREADUNLOCK"},
    {10223, "BRDB_LOCKWRITELOCK"},
    {10224, "BRDB_LOCKWRITEUNLOCK"},
    {10225, "BRDB_READLOCK"},
    {10226, "BRDB_READUNLOCK"},
    {10227, "BRDB_WRITELOCK"},
    {10228, "BRDB_WRITEUNLOCK"},
    {10229, "BRDB_TRANSLOCK"},
    {10230, "BRDB_TRANSUNLOCK"},
    {10241, "BRDB_LOCKED"},
    {10242, "BRDB_UNLOCKFAILED"},
    {10253, "BRDB_NEEDEXCLACCESS"},
    {10258, "BRDB_RECLOCKFAILED"},
    {10498, "BRDB_NOTSUFFTABLERIGHTS"},
    {10753, "BRDB_NOTABLOB"},
    {11010, "BRDB_OSENOENT"},
    {11012, "BRDB_OSEMFILE"},
    {11013, "BRDB_OSEACCES"},
    {11014, "BRDB_OSEBADF"},
    {11016, "BRDB_OSENOMEM"},
    {11023, "BRDB_OSENODEV"},
    {11025, "BRDB_OSENOTSAM"},
    {11047, "BRDB_OSUNKNOWN"},
    {11276, "BRDB_REMOTECOMMLOST"},
    {11277, "BRDB_REMOTEENCRYPTREQ"},
    {11279, "BRDB_REMOTEUNKNOWN"},
    {11280, "BRDB_REMOTECONNECT"},
    {11281, "BRDB_REMOTENOLOGIN"},
    {11282, "BRDB_REMOTEMAXCONNECT"},
    {11283, "BRDB_REMOTEADDRESSBLOCK"},
    {11284, "BRDB_REMOTECALLBACK"},
    {11285, "BRDB_REMOTECALLBACKERR"},
    {11286, "BRDB_REMOTEVERSION"},
    {11287, "BRDB_REMOTEINVLOGIN"},
    {11288, "BRDB_REMOTENOTAUTH"},
    {11289, "BRDB_REMOTENOTADMIN"},
    {11290, "BRDB_REMOTEINVUSER"},
    {11291, "BRDB_REMOTENOUSER"},
    {11292, "BRDB_REMOTEDUPUSER"},
    {11293, "BRDB_REMOTEINVDB"},
    {11294, "BRDB_REMOTENODB"},
    {11295, "BRDB_REMOTEDUPDB"},
    {11296, "BRDB_REMOTEINVDBUSER"},
    {11297, "BRDB_REMOTENODBUSER"},
    {11298, "BRDB_REMOTEDUPDBUSER"},
    {11299, ""},
    {11300, ""},
    {11301, ""},
    {11302, ""},
    {11303, ""},
    {11304, ""},
    {11305, ""},
    {11306, ""},
    {11307, ""},
    {11308, "BRDB_REMOTEINVREQUEST"},
    {11309, "BRDB_IMPORTERROR"},
    {11310, "BRDB_EXPORTERROR"},
    {11312, "BRDB_LOADSTREAMERROR"},
    {11313, "BRDB_SAVESTREAMERROR"},
    {11314, "BRDB_TRIGGERERROR"},
    {11949, "BRDB_SQLPARSE"},
    {11950, "BRDB_SQLEXEC"},
    {12035, "BRDB_OLDVERSION"},
    {12036, "BRDB_BADSIGNATURE"},
    {12292, "BRDB_SEARCHCOLREQD"},
    {13060, "BRDB_TABLEEXISTS"},
    {15001, "BRDB_COMPRESS"},
    {15002, "BRDB_UNCOMPRESS"},
    {15878, "BRDB_CANNOTLOADLDDRV"},};

TEST(ErrorCodeTable, HoldsEveryCodeOnceSortedWithItsName) {
  auto table = ErrorCodeTable();
  // This must stop the test on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(table.size(), std::size(kExpectedCodes));
  for (size_t i = 0; i < table.size(); ++i) {
    // Adds the code to the failure output, which would otherwise show only the loop's line.
    SCOPED_TRACE(kExpectedCodes[i].Code);
    EXPECT_EQ(table[i].Code, kExpectedCodes[i].Code);
    EXPECT_STREQ(table[i].Name, kExpectedCodes[i].Name);
    EXPECT_EQ(GetErrorName(kExpectedCodes[i].Code), kExpectedCodes[i].Name);
    if (i > 0) {
      // Strictly ascending order rules out duplicates as well as misplaced entries.
      EXPECT_LT(table[i - 1].Code, table[i].Code);
    }
  }
}

// Args holds one letter for each placeholder in Message, in the same order. A message with two
// placeholders but one letter would leave a placeholder without a value, so the two counts must
// agree.
TEST(ErrorCodeTable, EachPlaceholderHasOneContextValue) {
  // The letters an Args string may use. A new kind of context value needs its letter added here.
  const std::string kLetters = "SUDTFIMPELCOK";
  for (const TErrorCodeInfo& e : ErrorCodeTable()) {
    SCOPED_TRACE(e.Code);
    size_t placeholders = 0;
    // An entry may have no message at all. The count then stays 0, so its Args must be empty.
    if (e.Message) {
      for (const char* p = e.Message; *p; ++p) {
        if (*p == '%') {
          // Only %s and %u are allowed, so even an escaped percent sign is refused. A '%' at the
          // very end meets the terminating zero here, and the assertion leaves the test before the
          // pointer steps past the end.
          ASSERT_TRUE(p[1] == 's' || p[1] == 'u') << e.Message;
          ++placeholders;
          // Skips the letter after the percent sign; the loop's own step then moves on to the
          // following character.
          ++p;
        }
      }
    }
    EXPECT_EQ(std::string(e.Args).size(), placeholders);
    for (const char* a = e.Args; *a; ++a) EXPECT_NE(kLetters.find(*a), std::string::npos);
  }
}

// A context in which every value is distinct, so that a message shows
// which value went into which placeholder.
TErrorContext DistinctContext(uint16_t code) {
  TErrorContext c;
  c.Code = code;
  // The numbers differ as well as the strings: 13 and 10054 for the two errors, 7 and 9 for the
  // position. A swap of line and column would show in the text.
  c.OSError = 13;
  c.SocketError = 10054;
  c.Server = "srv";
  c.User = "usr";
  c.Database = "db";
  c.Table = "tbl";
  c.Field = "fld";
  c.Index = "idx";
  c.Message = "msg";
  c.Procedure = "proc";
  c.Event = "evt";
  c.Line = 7;
  c.Column = 9;
  return c;
}

// Each expected text shows both which values a message takes and their order. For
// BRDB_INVALIDIDXDESC the field comes first, then the index, then the table, giving 'fld', 'idx'
// and 'tbl'.
TEST(ErrorCodeTable, PlaceholdersTakeTheContextInTableOrder) {
  struct Case {
    uint16_t Code;
    const char* Expected;
  };
  // The last rows cover codes without a text of their own. BRDB_REMOTECALLBACK and BRDB_NONE have
  // names but still give the unknown error message, just as 1 and 65535 do, which are not in the
  // table.
  const Case kCases[] = {
      {BRDB_KEYVIOL, "Duplicate key found in the index 'idx' of the table 'tbl'"},
      {BRDB_REQDERR, "A value must be provided for the field 'fld' in the table 'tbl'"},
      {BRDB_INVALIDIDXDESC, "Invalid field number 'fld' specified in the index 'idx' for the table 'tbl'"},
      {BRDB_INVALIDFILTER, "Filter error for the table 'tbl' - msg at line 7, column 9"},
      {BRDB_DATABASEFULL, "The database 'db' is full and cannot contain any more tables"},
      {BRDB_TRANSLOCK, "Transaction cannot lock the database 'db'"},
      {BRDB_OSUNKNOWN, "An unknown operating system error 13 occurred with the table or backup file 'tbl'"},
      {BRDB_OSENOMEM, "There is insufficient operating system memory available for the current operation"},
      {BRDB_REMOTEUNKNOWN,
       "An unknown error ('msg') occurred with the connection to the database server at 'srv', please "
       "check the server log"},
      {BRDB_REMOTENOTAUTH,
       "The user 'usr' is not authorized to perform this operation with the database 'db' on the "
       "database server at 'srv'"},
      {BRDB_REMOTEINVUSER, "The user name is either invalid or blank"},
      {11300, "The procedure 'proc' does not exist on the database server at 'srv'"},
      {11303, "The procedure user 'usr' does not exist for the database 'proc' on the database server at 'srv'"},
      {11307, "The event 'evt' already exists on the database server at 'srv'"},
      {BRDB_IMPORTERROR, "An error occurred during the import into the table 'tbl' - msg"},
      {BRDB_SQLPARSE, "SQL parsing error - msg at line 7, column 9"},
      {BRDB_SEARCHCOLREQD, "Invalid field 'fld' specified for the index 'idx' in the table 'tbl'"},
      {BRDB_COMPRESS, "Error compressing data"},
      {BRDB_CANNOTLOADLDDRV, "The locale support for the table 'tbl' is not available or installed"},
      {BRDB_REMOTECALLBACK, "An unknown error occurred"},
      {BRDB_NONE, "An unknown error occurred"},
      {1, "An unknown error occurred"},
      {65535, "An unknown error occurred"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.Code);
    EXPECT_EQ(FormatErrorMessage(DistinctContext(k.Code)), k.Expected);
    try {
      RaiseEngineError(DistinctContext(k.Code));
    } catch (const EBRDBEngineError& e) {
      // The exception text is the formatted message behind a fixed prefix and the decimal code, so
      // BRDB_KEYVIOL starts with "BRDB Engine Error # 9729 Duplicate key found". The code is also
      // carried as a number, so callers need not parse the text.
      EXPECT_EQ(std::string(e.what()), "BRDB Engine Error # " + std::to_string(k.Code) + " " + k.Expected);
      EXPECT_EQ(e.ErrorCode(), k.Code);
    }
  }
}

TEST(ErrorCodeTable, UnknownCodesHaveNoNameAndTheUnknownMessage) {
  // The values probe the edges and gaps of the table: 1 and 8704 lie between the first two
  // entries, 8707 and 11311 are holes between neighbours, and 65535 is the largest code the type
  // can hold.
  for (uint16_t code : {1, 8704, 8707, 11284, 11311, 65535}) {
    SCOPED_TRACE(code);
    // 11284 is in the table with a name but without a message, so only its message is checked in
    // this loop.
    if (code != 11284) {
      EXPECT_EQ(GetErrorName(code), "");
    }
    EXPECT_EQ(GetErrorMessage(code), "An unknown error occurred");
  }
  EXPECT_EQ(GetErrorName(11284), "BRDB_REMOTECALLBACK");
  // The reverse of 11284: this code has a message but an empty name. An empty name therefore
  // doesn't prove that a code is unknown.
  EXPECT_EQ(GetErrorName(11299), "");
  EXPECT_EQ(GetErrorMessage(11299), "The procedure name is either invalid or blank");
}

// The fixed text before the table name takes 52 bytes, so with a name of 255 the cut falls inside
// that name. 202 of its letters remain, and the closing quote and the message are lost.
TEST(ErrorCodeTable, FormattedTextIsCutTo254Bytes) {
  TErrorContext c;
  c.Code = BRDB_IMPORTERROR;
  c.Table = std::string(255, 't');
  c.Message = std::string(255, 'm');
  std::string text = FormatErrorMessage(c);
  EXPECT_EQ(text.size(), 254u);
  // Checks that the cut takes the end of the text and keeps its start.
  EXPECT_EQ(text.rfind("An error occurred during the import into the table 'ttt", 0), 0u);
}

}  // namespace
}  // namespace brdb
