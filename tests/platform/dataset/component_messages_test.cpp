/*
 * Checks the wording users see when dataset components raise errors. A table of cases is run
 * through DatabaseErrorFmt, and the caught EDatabaseError must carry the fixed text with its
 * argument filled in and, for a named component, its name in front. The remaining tests cover the
 * unnamed component, the display-name lists and the exception thrown by Abort.
 */
#include "platform/dataset/component_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dataset/component.h"
#include "platform/dataset/database_error.h"

namespace brask::data {
namespace {

// One row of the table. The strings also steer the test: an empty arg selects the overload without
// arguments, and an empty component passes a null context.
struct MessageCase {
  Msg id;
  std::string arg;        // empty: raised without argument
  std::string component;  // name of the context component; empty: none or unnamed
  const char* expected;
};

// What the user reads: fixed text, argument in place, "Name: " prefix
// only for a named component.
const MessageCase kCases[] = {
    {Msg::EngineAlreadyExists, "", "", "An engine component already exists"},
    {Msg::EngineActive, "", "Engine", "Engine: Cannot perform this operation when the engine is active"},
    {Msg::SessionNameInvalid, "Main", "", "Session name 'Main' is not valid"},
    {Msg::DatabaseNameExists, "MyData", "dbaData", "dbaData: Database name 'MyData' already exists"},
    {Msg::DatabaseNameInvalid, "c:\\data", "", "Database name 'c:\\data' is not valid"},
    {Msg::DatabaseNoTransaction, "MyData", "", "Database 'MyData' has no active transaction"},
    {Msg::HandleError, "", "tblCompany", "tblCompany: Error creating table handle"},
    {Msg::NotEditing, "", "", "Table is not in edit or insert mode"},
    {Msg::FieldReadOnly, "Company Name", "", "Field 'Company Name' cannot be modified"},
    {Msg::LocateBlobField, "notes", "", "Blob field 'notes' not allowed in locate or lookup"},
    {Msg::NoParameterType, "x", "qryMain", "qryMain: No parameter type for parameter 'x'"},
    {Msg::FunctionParamTypeMissing, "F", "", "Function parameter data type missing for function 'F'"},
    {Msg::LargeIntParameter, "", "", "Large integer parameter values cannot be assigned or retrieved"},
    {Msg::InvalidFieldSize, "", "", "Invalid field size"},
    {Msg::UnsupportedFieldType, "p", "", "Field 'p' is of an unsupported type"},
    // An argument is never read as a format.
    {Msg::ParameterNotFound, "%s%d%u", "", "Parameter '%s%d%u' not found"},
};

TEST(ComponentMessages, RaisedTextsAndPrefix) {
  TComponent owner(nullptr);
  for (const MessageCase& c : kCases) {
    SCOPED_TRACE(c.expected);
    TComponent* context = nullptr;
    if (!c.component.empty()) {
      // The name has to be set before the raise, since the prefix is taken from the component.
      context = new TComponent(&owner);
      context->SetName(c.component);
    }
    try {
      if (c.arg.empty()) {
        DatabaseErrorFmt(c.id, context);
      } else {
        // The braces make a list of one argument, which fills the single placeholder in the text.
        DatabaseErrorFmt(c.id, {c.arg}, context);
      }
      // ADD_FAILURE records the failure and carries on, so the component is still deleted; FAIL
      // would leave the test at this point.
      ADD_FAILURE() << "no exception";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(c.expected, e.what());
    }
    // Without a component this deletes a null pointer, which does nothing.
    delete context;
  }
}

TEST(ComponentMessages, UnnamedComponentHasNoPrefix) {
  TComponent unnamed(nullptr);
  // The context is not null here but its name is empty, so neither a name nor a bare ": " may
  // appear. DatabaseErrorText returns the text without throwing.
  EXPECT_EQ("Missing table name", DatabaseErrorText(MessageText(Msg::NoTableName), &unnamed));
}

TEST(ComponentMessages, VocabularyLists) {
  EXPECT_STREQ("String", DataTypeDisplayName(0));
  EXPECT_STREQ("Timestamp", DataTypeDisplayName(16));
  EXPECT_STREQ("Graphic", DataTypeDisplayName(kDataTypeDisplayNameCount - 1));
  // An index equal to the count is one past the end and must give an empty string; EXPECT_STREQ
  // would fail on a null pointer.
  EXPECT_STREQ("", DataTypeDisplayName(kDataTypeDisplayNameCount));
  EXPECT_STREQ("unary operator", TokenKindDisplayName(0));
  EXPECT_STREQ("function name", TokenKindDisplayName(kTokenKindDisplayNameCount - 1));
  EXPECT_STREQ("query", MessageText(Msg::QueryName));
}

TEST(ComponentMessages, AbortIsSilentAndDistinct) {
  // Handlers are tried in order, so std::runtime_error has to come first: if EAbort derived from
  // it, the first handler would catch it and fail the test.
  try {
    Abort();
  } catch (const std::runtime_error&) {
    FAIL() << "EAbort must not be caught as an ordinary error";
  } catch (const EAbort& e) {
    EXPECT_STREQ("Operation aborted", e.what());
  }
}

}  // namespace
}  // namespace brask::data
