// Definition, maintenance and transaction statements.
#include "engine/foundation/expr_types.h"
#include "engine/foundation/expression_evaluator.h"
#include "engine/foundation/record_source.h"
#include "engine/foundation/utf8.h"
#include "engine/sql/parser/parse_texts.h"
#include "engine/sql/parser/query_parser.h"

namespace brdb {
namespace {

// Constant texts of column definitions keep at most this many bytes, as
// the field definition record does.
constexpr size_t kMaxConstantText = 100;

constexpr uint8_t kTextValueOptions = 0;

// A pair of masks: the first holds one bit per base type, the second one bit per subtype. The
// subtype bits are shifted as 64-bit values, so subtype numbers above 31 still fit. ParseTextValue
// and ParseCharValue both hand this pair to ExpectTypes, so a change here affects both.
const TTypeSet kStringTypes = {1u << exptype::String,
                               (uint64_t{1} << expsubtype::None) | (uint64_t{1} << expsubtype::Fixed) |
                                   (uint64_t{1} << expsubtype::WideChar) |
                                   (uint64_t{1} << expsubtype::Guid)};

}  // namespace

// --- shared pieces -------------------------------------------------------------------

void TQueryParser::ParseIfExists(bool& flag) {
  // The clause is optional as a whole: without IF the flag keeps the value the caller gave it.
  // Once IF has been read, EXISTS has to follow.
  if (!SkipKeyword("IF")) return;
  RequireKeyword("EXISTS");
  flag = true;
}

// The flag is raised after the last word has been accepted, so a clause that fails halfway leaves
// it unchanged.
void TQueryParser::ParseIfNotExists(bool& flag) {
  if (!SkipKeyword("IF")) return;
  RequireKeyword("NOT");
  RequireKeyword("EXISTS");
  flag = true;
}

// Fills index.Columns in the written order, which is the key order. A column is parsed before a
// comma is looked for, so an empty list has no path through here, unlike the TEXT INDEX list in
// ParseTableOptions.
void TQueryParser::ParseIndexColumns(TCreateIndex& index) {
  p_.ExpectToken('(');
  for (;;) {
    auto column = std::make_unique<TCreateIndexField>(index.Query);
    // The clause start is marked before the column is parsed and the text is taken before ASC or
    // DESC is read, so Text covers the column without its direction.
    p_.MarkClauseStart();
    column->Column.reset(p_.ParsePrimary(0));
    column->Text = p_.GetClauseText();
    v_.ExpectColumn(column->Column.get());
    column->ColumnName = column->Column->Name;
    // The tests short-circuit, so at most one direction word is consumed. ASC and ASCENDING are
    // read past without storing anything; Descending then keeps its initial value, just as when no
    // word is written.
    if (SkipKeyword("DESC") || SkipKeyword("DESCENDING")) column->Descending = true;
    else if (!SkipKeyword("ASC")) SkipKeyword("ASCENDING");
    index.Columns.push_back(std::move(column));
    if (!p_.SkipToken(',')) break;
  }
  p_.ExpectToken(')');
}

void TQueryParser::ParseIndexCompression(TCreateIndex& index) {
  if (!SkipKeyword("COMPRESS")) return;
  // Keyword tests the current token without moving, so the one NextToken after the chain steps
  // past whichever word matched. COMPRESS TRAILBYTE, for example, stores 2.
  if (Keyword("FULL")) index.Compression = 3;
  else if (Keyword("DUPBYTE")) index.Compression = 1;
  else if (Keyword("TRAILBYTE")) index.Compression = 2;
  else if (Keyword("NONE")) index.Compression = 0;
  else p_.ExpectedError(parsetext::kCompression);
  p_.NextToken();
}

// UNIQUE has to be written before NOCASE. The flags are raised here but not cleared, so the values
// ParseCreateIndex sets beforehand survive the call.
void TQueryParser::ParseKeyOptions(TCreateIndex& index) {
  if (SkipKeyword("UNIQUE")) index.Unique = true;
  if (SkipKeyword("NOCASE")) index.NoCase = true;
}

// [CONSTRAINT name] key options PRIMARY KEY (columns) [COMPRESS ...]
void TQueryParser::ParsePrimaryKey(TCreateIndex& index) {
  // The token after CONSTRAINT is stepped over and its text is not stored; IndexName stays as it
  // was.
  if (SkipKeyword("CONSTRAINT")) p_.NextToken();
  ParseKeyOptions(index);
  RequireKeyword("PRIMARY");
  RequireKeyword("KEY");
  index.Primary = true;
  ParseIndexColumns(index);
  ParseIndexCompression(index);
}

// Takes a constant string expression rather than just a literal, hence the evaluation. The order
// matters: column references are refused first, then the tree is verified and its type checked,
// and a tree that has passed is evaluated with an empty context.
std::string TQueryParser::ParseTextValue() {
  TokenTreePtr value(p_.ParseAdditive(kTextValueOptions));
  // Evaluated at once: a column has no value here.
  if (TExpToken* column = FindColumnToken(value.get())) v_.ExpectConstant(column);
  v_.Verify(value.get(), false, false);
  v_.ExpectTypes(value.get(), kStringTypes, false);
  TEvaluationContext context;
  EvaluateExpression(value.get(), context);
  return ShortText(value->GetStringValue());
}

// Takes a single primary that must already be constant, so there is no evaluation step as in
// ParseTextValue. The result is the first byte of the text: ';x' gives a semicolon, and an empty
// string gives the zero character.
char TQueryParser::ParseCharValue() {
  TokenTreePtr value(p_.ParsePrimary(0));
  v_.ExpectConstant(value.get());
  v_.ExpectTypes(value.get(), kStringTypes, false);
  std::string text = value->GetStringValue();
  return text.empty() ? '\0' : text[0];
}

// --- column definitions ----------------------------------------------------------------

bool TQueryParser::ParseDataType(TCreateField& field, bool typeRequired) {
  p_.MarkToken();
  TokenTreePtr type(p_.NewToken());
  // When the type is optional, its absence is reported by the return value instead of an error,
  // and the field has not been touched yet. ParseAlterTable relies on this to go on to a new
  // column name.
  if (!p_.ParseDataType(type.get(), 0, !typeRequired)) return false;
  v_.SizeDataType(type.get());
  field.DataType = type->DataType;
  field.SubType = type->SubType;
  // The extent comes from a different place for each family: strings use the written length
  // argument, byte types the token's DataSize, BCD its Scale. A string without a length argument
  // leaves field.Size unchanged.
  switch (type->DataType) {
    case exptype::String:
      if (const TExpToken* len = type->GetArgument(1)) field.Size = static_cast<int32_t>(len->GetIntegerValue());
      break;
    case exptype::Bytes:
    case exptype::VarBytes:
      field.Size = type->DataSize;
      break;
    case exptype::BCD:
      field.Scale = type->Scale;
      break;
    default:
      break;
  }
  return true;
}

// The clause text is taken after the type, so Text covers the name and the type together. The
// column tree stays owned by field.Column; ParseColumnAttributes needs it there for a PRIMARY KEY
// or UNIQUE column.
bool TQueryParser::ParseColumnNameAndType(TCreateField& field, bool typeRequired) {
  p_.MarkClauseStart();
  field.Column.reset(p_.ParsePrimary(0));
  v_.ExpectColumn(field.Column.get());
  field.ColumnName = field.Column->Name;
  bool typed = ParseDataType(field, typeRequired);
  field.Text = p_.GetClauseText();
  return typed;
}

// Returns the constant as text, without evaluating it: CURRENT_DATE stays that word. A sign and
// its number are separate tokens and are joined here, so "- 5" becomes "-5".
std::string TQueryParser::ParseConstantValue(const char* what) {
  std::string text;
  if (AnyKeyword({"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_GUID", "TRUE",
                  "FALSE"}) ||
      p_.IsToken(toktype::Integer) || p_.IsToken(toktype::Float)) {
    text = p_.TokenText();
  } else if (p_.IsStringToken()) {
    text = p_.GetTokenString();
  } else if (p_.IsToken('-') || p_.IsToken('+')) {
    text = p_.TokenText();
    p_.NextToken();
    if (p_.IsToken(toktype::End)) p_.ExpectedError(what);
    text += p_.TokenText();
  } else {
    p_.ExpectedError(what);
  }
  // Each accepted branch leaves its last token current, so this one step moves past a keyword, a
  // number, a string or the token behind a sign.
  p_.NextToken();
  return Utf8Cut(text, kMaxConstantText);
}

// The attributes are optional but have a fixed order, the order of the tests. In CREATE TABLE, "a
// INTEGER DEFAULT 0 NOT NULL" leaves NOT unread after the default, and the caller then fails on it
// where it expects ")". The Given flags record that a clause was written, whatever its value.
void TQueryParser::ParseColumnAttributes(TDataQuery& q, TCreateField& field) {
  if (SkipKeyword("DESCRIPTION")) {
    field.Description = ShortText(p_.GetTokenString());
    field.DescriptionGiven = true;
    p_.NextToken();
  }
  if (SkipKeyword("NOT")) {
    RequireKeyword("NULL");
    field.Required = true;
    field.NullabilityGiven = true;
  } else if (SkipKeyword("NULLABLE")) {
    field.Required = false;
    field.NullabilityGiven = true;
  }
  // A key written on a column becomes an index entry of its own with that single column, appended
  // to q.CreateIndexes next to the table-level keys. Line and column are taken before the keyword
  // is consumed, so they point at PRIMARY or UNIQUE.
  if (Keyword("PRIMARY") || Keyword("UNIQUE")) {
    auto index = std::make_unique<TCreateIndex>(&q);
    index->Line = p_.CurrentLine();
    index->Column = p_.TokenColumn();
    if (SkipKeyword("PRIMARY")) {
      RequireKeyword("KEY");
      index->Primary = true;
    } else {
      // The outer test leaves UNIQUE as the one possible word here. Such an index takes the name
      // of its column, while a primary key gets no name.
      p_.NextToken();
      index->Unique = true;
      index->IndexName = field.ColumnName;
    }
    auto column = std::make_unique<TCreateIndexField>(&q);
    column->ColumnName = field.ColumnName;
    column->Text = field.ColumnName;
    // The field and the index entry each own their column tree, so the index gets a copy; sharing
    // the pointer would free the tree twice.
    column->Column.reset(CopyTokenTree(field.Column.get()));
    index->Columns.push_back(std::move(column));
    q.CreateIndexes.push_back(std::move(index));
  }
  if (SkipKeyword("DEFAULT")) {
    field.DefaultText = ParseConstantValue(parsetext::kDefaultExpression);
    field.DefaultGiven = true;
  }
  if (SkipKeyword("MIN") || SkipKeyword("MINIMUM")) {
    field.MinText = ParseConstantValue(parsetext::kMinimumExpression);
    field.MinGiven = true;
  }
  if (SkipKeyword("MAX") || SkipKeyword("MAXIMUM")) {
    field.MaxText = ParseConstantValue(parsetext::kMaximumExpression);
    field.MaxGiven = true;
  }
  if (SkipKeyword("CHARCASE")) {
    // NOCHANGE stores 0 and still sets CharCaseGiven, which keeps it distinct from a column
    // without a CHARCASE clause.
    if (Keyword("UPPER")) field.CharCase = 2;
    else if (Keyword("LOWER")) field.CharCase = 1;
    else if (Keyword("NOCHANGE")) field.CharCase = 0;
    else p_.ExpectedError(parsetext::kCharCase);
    p_.NextToken();
    field.CharCaseGiven = true;
  }
  if (SkipKeyword("COMPRESS")) {
    field.Compression = ParseInteger();
    field.CompressionGiven = true;
  }
}

// --- table options -----------------------------------------------------------------------

void TQueryParser::ParseTableOptions(TDataQuery& q, bool alter) {
  // Shared by CREATE TABLE and ALTER TABLE. The options are optional but must come in the order
  // tested here, and STOP WORDS, SPACE CHARS and INCLUDE CHARS are read just after a TEXT INDEX
  // list. An option out of order stays unread and makes the caller fail on its closing token.
  if (SkipKeyword("TEXT")) {
    RequireKeyword("INDEX");
    q.TextIndexColumns = std::make_unique<TCreateIndex>(&q);
    q.TextIndexColumns->Line = p_.CurrentLine();
    q.TextIndexColumns->Column = p_.TokenColumn();
    p_.RequireToken('(');
    p_.NextToken();
    // "TEXT INDEX ()" is accepted: TextIndexColumns then exists with no columns, which differs
    // from a statement that has no TEXT INDEX clause.
    if (!p_.SkipToken(')')) {
      for (;;) {
        auto column = std::make_unique<TCreateIndexField>(&q);
        p_.MarkClauseStart();
        column->Column.reset(p_.ParsePrimary(0));
        column->Text = p_.GetClauseText();
        v_.ExpectColumn(column->Column.get());
        column->ColumnName = column->Column->Name;
        if (SkipKeyword("DESC") || SkipKeyword("DESCENDING")) column->Descending = true;
        else if (!SkipKeyword("ASC")) SkipKeyword("ASCENDING");
        q.TextIndexColumns->Columns.push_back(std::move(column));
        if (!p_.SkipToken(',')) break;
      }
      p_.ExpectToken(')');
    }
    if (SkipKeyword("STOP")) {
      RequireKeyword("WORDS");
      q.StopWords.clear();
      std::string words = ParseTextValue();
      size_t i = 0;
      // Splits at single blanks and drops empty pieces. For "the  and" with two blanks, i=0 finds
      // j=3 and stores "the", i=4 finds j=4 and stores nothing, and i=5 runs to the end and stores
      // "and".
      while (i < words.size()) {
        size_t j = words.find(' ', i);
        if (j == std::string::npos) j = words.size();
        if (j > i) q.StopWords.push_back(words.substr(i, j - i));
        i = j + 1;
      }
      q.StopWordsGiven = true;
    }
    if (SkipKeyword("SPACE")) {
      RequireKeyword("CHARS");
      q.SpaceChars.reset();
      // The bytes are read as unsigned char because they serve as positions in the set; a signed
      // char would turn bytes from 0x80 up into negative positions. The reset before it makes the
      // clause replace the set instead of extending it.
      for (unsigned char c : ParseTextValue()) q.SpaceChars.set(c);
      q.SpaceCharsGiven = true;
    }
    if (SkipKeyword("INCLUDE")) {
      RequireKeyword("CHARS");
      q.IncludeChars.reset();
      for (unsigned char c : ParseTextValue()) q.IncludeChars.set(c);
      q.IncludeCharsGiven = true;
    }
  }
  if (SkipKeyword("DESCRIPTION")) {
    q.Description = ShortText(p_.GetTokenString());
    q.DescriptionGiven = true;
    p_.NextToken();
  }
  if (SkipKeyword("INDEX")) {
    RequireKeyword("PAGE");
    RequireKeyword("SIZE");
    q.IndexPageSize = ParseInteger();
    q.IndexPageSizeGiven = true;
  }
  if (SkipKeyword("BLOB")) {
    RequireKeyword("BLOCK");
    RequireKeyword("SIZE");
    q.BlobBlockSize = ParseInteger();
    q.BlobBlockSizeGiven = true;
  }
  ParseLocale(q);
  ParseEncryption(q);
  // MAJOR and MINOR may come in either order, and one of them may be missing. The count is tested
  // before the keyword is consumed, so a third USER stays unread for the caller to refuse.
  for (int i = 0; i < 2 && SkipKeyword("USER"); ++i) {
    bool major;
    if (Keyword("MAJOR")) major = true;
    else if (Keyword("MINOR")) major = false;
    else p_.ExpectedError(parsetext::kMajorOrMinor);
    p_.NextToken();
    RequireKeyword("VERSION");
    // The table header keeps 16 bits.
    int32_t version = ParseInteger(65535);
    if (major) {
      q.UserMajorVersion = static_cast<uint16_t>(version);
      q.UserMajorVersionGiven = true;
    } else {
      q.UserMinorVersion = static_cast<uint16_t>(version);
      q.UserMinorVersionGiven = true;
    }
  }
  // This option has no Given flag; it raises StructureChanged instead.
  if (SkipKeyword("LAST")) {
    RequireKeyword("AUTOINC");
    q.LastAutoInc = ParseInteger();
    q.StructureChanged = true;
  }
  // The alter test comes first, so in CREATE TABLE the word NOBACKUP is not consumed and the check
  // for ")" refuses it.
  if (alter && SkipKeyword("NOBACKUP")) q.NoBackup = true;
}

// --- CREATE TABLE, CREATE INDEX, ALTER TABLE ---------------------------------------------

void TQueryParser::ParseCreateTable(TDataQuery& q) {
  ParseIfNotExists(q.IfNotExists);
  q.TargetName = ParseTableName();
  p_.ExpectToken('(');
  // The loop also ends at a word that opens a table key or a table option, because these may
  // follow the comma of the last column. In "(a INTEGER, PRIMARY KEY (a))" the comma is consumed,
  // PRIMARY ends the loop, and the key is parsed below.
  while (!p_.IsToken(')') &&
         !AnyKeyword({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE", "TEXT", "DESCRIPTION", "BLOB",
                      "LOCALE", "ENCRYPTED", "USER"})) {
    // The query takes ownership before the field is parsed. The reference stays valid because the
    // vector holds pointers, so its growth does not move the field.
    auto field = std::make_unique<TCreateField>(&q);
    TCreateField& f = *field;
    q.CreateFields.push_back(std::move(field));
    ParseColumnNameAndType(f, true);
    if (!p_.IsToken(',')) ParseColumnAttributes(q, f);
    if (!p_.SkipToken(',')) break;
  }
  if (AnyKeyword({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"})) {
    auto index = std::make_unique<TCreateIndex>(&q);
    index->Line = p_.CurrentLine();
    index->Column = p_.TokenColumn();
    TCreateIndex& key = *index;
    q.CreateIndexes.push_back(std::move(index));
    ParsePrimaryKey(key);
  }
  ParseTableOptions(q, false);
  p_.ExpectToken(')');
  ParseEndOfStatement();
}

void TQueryParser::ParseCreateIndex(TDataQuery& q) {
  auto index = std::make_unique<TCreateIndex>(&q);
  TCreateIndex& ix = *index;
  q.CreateIndexes.push_back(std::move(index));
  // The flags may already be on the query from the words read before this call, and
  // ParseKeyOptions can add to them. With either flag set, INDEX still has to be read; with
  // neither, it must have been passed already.
  ix.Unique = q.UniqueIndex;
  ix.NoCase = q.NoCaseIndex;
  ParseKeyOptions(ix);
  if (ix.Unique || ix.NoCase) RequireKeyword("INDEX");
  ParseIfNotExists(q.IfNotExists);
  // The position is taken here, not at the start, so that it points at the index name.
  ix.Line = p_.CurrentLine();
  ix.Column = p_.TokenColumn();
  ix.IndexName = ParseName(parsetext::kIndexName);
  RequireKeyword("ON");
  q.TargetName = ParseTableName();
  ParseIndexColumns(ix);
  ParseIndexCompression(ix);
  ParseEndOfStatement();
}

void TQueryParser::ParseAlterTable(TDataQuery& q) {
  ParseIfExists(q.IfExists);
  q.TargetName = ParseTableName();
  // Words that may follow the column of a REDEFINE and are therefore not taken as a new column
  // name: "REDEFINE a NOT NULL" changes an attribute, "REDEFINE a b" renames.
  static const std::initializer_list<std::string_view> kRedefineStops = {
      "AT",       "DESCRIPTION", "NOT",       "NULLABLE", "DEFAULT", "MIN",      "MINIMUM",
      "MAX",      "MAXIMUM",     "CHARCASE",  "COMPRESS", "TEXT",    "STOP",     "SPACE",
      "INCLUDE",  "INDEX",       "BLOB",      "LOCALE",   "ENCRYPTED", "USER",   "LAST",
      "NOBACKUP"};
  // A comma ends the action at once. Otherwise AT and its position come before the attributes.
  auto positionAndAttributes = [&](TCreateField& f) {
    if (p_.IsToken(',')) return;
    if (SkipKeyword("AT")) f.Position = ParseInteger();
    ParseColumnAttributes(q, f);
  };
  // Each action starts with its own word, and the comma decides where a following option belongs.
  // In "ADD c INTEGER, DESCRIPTION 'x'" the comma ends the column and the loop, and
  // ParseTableOptions reads a table description; without the comma it would describe the column.
  while (AnyKeyword({"ADD", "REDEFINE", "DROP"})) {
    // Both flags are read before NextToken moves past the action word. Neither being set means
    // DROP in the branches below.
    bool add = Keyword("ADD"), redefine = Keyword("REDEFINE");
    p_.NextToken();
    if ((add || redefine) && AnyKeyword({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"})) {
      auto index = std::make_unique<TCreateIndex>(&q);
      index->Line = p_.CurrentLine();
      index->Column = p_.TokenColumn();
      index->AddItem = add;
      index->RedefineItem = redefine;
      TCreateIndex& key = *index;
      q.CreateIndexes.push_back(std::move(index));
      ParsePrimaryKey(key);
    } else if (add) {
      auto field = std::make_unique<TCreateField>(&q);
      TCreateField& f = *field;
      q.CreateFields.push_back(std::move(field));
      f.AddItem = true;
      SkipKeyword("COLUMN");
      ParseIfNotExists(f.IfNotExists);
      ParseColumnNameAndType(f, true);
      positionAndAttributes(f);
    } else if (redefine) {
      auto field = std::make_unique<TCreateField>(&q);
      TCreateField& f = *field;
      q.CreateFields.push_back(std::move(field));
      f.RedefineItem = true;
      SkipKeyword("COLUMN");
      ParseIfExists(f.IfExists);
      ParseColumnNameAndType(f, false);
      // Reached with or without a type after the old name. Any remaining token that is no
      // separator, end or stop word is read as the new column name, and a type may follow that
      // name if none has to.
      if (!p_.IsToken(toktype::End) && !p_.IsToken(';') && !p_.IsToken(',') &&
          !AnyKeyword(kRedefineStops)) {
        // REDEFINE old new [type]: a rename.
        p_.MarkClauseStart();
        f.NewColumn.reset(p_.ParsePrimary(0));
        v_.ExpectColumn(f.NewColumn.get());
        f.NewColumnName = f.NewColumn->Name;
        ParseDataType(f, false);
      }
      positionAndAttributes(f);
    } else if (AnyKeyword({"CONSTRAINT", "PRIMARY"})) {
      auto index = std::make_unique<TCreateIndex>(&q);
      index->Line = p_.CurrentLine();
      index->Column = p_.TokenColumn();
      // Dropping the primary key needs no columns, so the entry carries just the two flags. A
      // constraint name is stepped over and not stored.
      index->DropItem = true;
      index->Primary = true;
      if (SkipKeyword("CONSTRAINT")) p_.NextToken();
      RequireKeyword("PRIMARY");
      RequireKeyword("KEY");
      q.CreateIndexes.push_back(std::move(index));
    } else {
      auto field = std::make_unique<TCreateField>(&q);
      TCreateField& f = *field;
      q.CreateFields.push_back(std::move(field));
      f.DropItem = true;
      SkipKeyword("COLUMN");
      ParseIfExists(f.IfExists);
      ParseColumnNameAndType(f, false);
      // A type after the dropped column is allowed and means nothing.
      f.DataType = f.SubType = f.Scale = 0;
      f.Size = 0;
    }
    if (!p_.SkipToken(',')) break;
  }
  ParseTableOptions(q, true);
  ParseEndOfStatement();
}

// --- maintenance -------------------------------------------------------------------------

void TQueryParser::ParseMaintenance(TDataQuery& q) {
  // These statements share their beginning and end; StatementKind selects what may stand between.
  // A kind without a case accepts nothing after the table name.
  ParseIfExists(q.IfExists);
  q.TargetName = ParseTableName();
  switch (q.StatementKind) {
    case stmtkind::OptimizeTable:
      if (SkipKeyword("ON")) q.IndexName = ParseName(parsetext::kIndexName);
      if (SkipKeyword("NOBACKUP")) q.NoBackup = true;
      break;
    case stmtkind::ExportTable:
    case stmtkind::ImportTable:
      if (SkipKeyword("EXCLUSIVE")) q.Exclusive = true;
      RequireKeyword(q.StatementKind == stmtkind::ExportTable ? "TO" : "FROM");
      q.FileName = ParseName(parsetext::kFileName);
      ParseTransferOptions(q);
      break;
    case stmtkind::RepairTable:
      if (SkipKeyword("FORCEINDEXREBUILD")) q.ForceIndexRebuild = true;
      break;
    case stmtkind::RenameTable:
      RequireKeyword("TO");
      q.NewTableName = ParseTableName();
      break;
    case stmtkind::DropIndex:
      // The index is written behind its table, as in "t.ix". Without the dot, IndexName is left
      // unset.
      if (p_.SkipToken('.')) q.IndexName = ParseName(parsetext::kIndexName);
      break;
    default:
      break;
  }
  ParseEndOfStatement();
}

// The options have a fixed order. ColumnNames is allocated when COLUMNS is present and then holds
// at least one name, so a null pointer means that no list was written.
void TQueryParser::ParseTransferOptions(TDataQuery& q) {
  if (SkipKeyword("DELIMITER")) q.Delimiter = ParseCharValue();
  if (SkipKeyword("WITH")) {
    RequireKeyword("HEADERS");
    q.WithHeaders = true;
  }
  if (SkipKeyword("COLUMNS")) {
    p_.ExpectToken('(');
    q.ColumnNames = std::make_unique<std::vector<std::string>>();
    for (;;) {
      q.ColumnNames->push_back(ParseName(parsetext::kColumnName));
      if (!p_.SkipToken(',')) break;
    }
    p_.ExpectToken(')');
  }
  if (SkipKeyword("DATE")) {
    if (!p_.IsStringToken()) p_.ExpectedError(parsetext::kDateFormat);
    q.DateFormat = ShortText(p_.GetTokenString());
    p_.NextToken();
  }
  if (SkipKeyword("TIME")) {
    if (!p_.IsStringToken()) p_.ExpectedError(parsetext::kTimeFormat);
    q.TimeFormat = ShortText(p_.GetTokenString());
    p_.NextToken();
  }
  if (SkipKeyword("DECIMAL")) q.DecimalSeparator = ParseCharValue();
}

// --- transactions ------------------------------------------------------------------------

void TQueryParser::ParseStartTransaction(TDataQuery& q) {
  // The table list is allocated for WITH alone, so its absence is distinct from a list, which has
  // at least one name.
  if (SkipKeyword("WITH")) {
    q.TransactionTables = std::make_unique<std::vector<std::string>>();
    for (;;) {
      q.TransactionTables->push_back(ParseTableName());
      if (!p_.SkipToken(',')) break;
    }
  }
  ParseEndOfStatement();
}

// WORK is optional and carries no information, so nothing is stored and no query is needed.
void TQueryParser::ParseRollback() {
  SkipKeyword("WORK");
  ParseEndOfStatement();
}

void TQueryParser::ParseCommit(TDataQuery& q) {
  SkipKeyword("WORK");
  if (SkipKeyword("FLUSH")) q.CommitFlush = true;
  ParseEndOfStatement();
}

}  // namespace brdb
