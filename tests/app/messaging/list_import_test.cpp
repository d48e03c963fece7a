// The e-mail address list import on a real data folder: companies of 200
// contacts, distinct addresses in any case, rejected lines in the error
// file, an empty file, a second run replacing the first, and a company
// named "11K ..." by hand surviving.
#include <gtest/gtest.h>

#include "app/messaging/list_import_logic.h"
#include "tests/app/messaging/messaging_fixture.h"

namespace brask::messaging {
namespace {

namespace fs = std::filesystem;

class Import11K : public testing::ProgramFolderTest {
 protected:
  int Run(const std::string& text, const std::string& fileName = "11k.txt") {
    fs::create_directory(root_ + "/in");
    WriteFile(root_ + "/in/" + fileName, text);
    TListImportLogic logic(shell::ProgramState(), Mod());
    logic.FirstShow();
    EXPECT_EQ(logic.Directory(), dir_);
    logic.SetDirectory(root_ + "/in");
    EXPECT_TRUE(logic.LeaveDirectory());
    const int added = logic.Start();
    EXPECT_EQ(logic.StatusText(), "Ready");
    return added;
  }
  // "company name: contacts" per generated company, in name order.
  std::vector<std::string> Companies() {
    return Select(
        "select a.name, count(b.record) from company a left outer join contact b on (a.record=b.corecno) "
        "group by a.name order by a.name");
  }
};

TEST_F(Import11K, FourHundredFiftyAddressesMakeCompaniesOf200) {
  std::string text;
  for (int i = 0; i < 450; ++i) text += "user" + std::to_string(1000 + i) + "@example.com\r\n";
  EXPECT_EQ(Run(text), 450);
  EXPECT_EQ(Companies(), (std::vector<std::string>{"11K 001,200", "11K 002,200", "11K 003,50"}));
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Information: Import process completed. 450 records added."}));
  // Name and e-mail are the address; the first company takes the first
  // addresses in ascending order.
  EXPECT_EQ(Select("select b.name, b.email, b.impsrce from company a join contact b on (a.record=b.corecno) "
                   "where a.name='11K 001' order by b.name")
                .front(),
            "user1000@example.com,user1000@example.com,11K");
  EXPECT_EQ(ReadFile(root_ + "/in/11kerror.txt"), "");
}

TEST_F(Import11K, DuplicatesInAnyCaseErrorLinesAndTheFileFoundInAnyCase) {
  const std::string text =
      "Ann@Example.com\r\nann@example.COM\r\nnot an address\r\nbob@example.com\nBad@X.c\r\n\r\n"
      "zed+tag@example.com\r\n" + std::string(60, 'a') + "@example.com\r\nann@example.com";
  EXPECT_EQ(Run(text, "11K.TXT"), 2);
  EXPECT_EQ(Rows("contact", {"email"}), (std::vector<std::string>{"ann@example.com", "bob@example.com"}));
  EXPECT_EQ(ReadFile(root_ + "/in/11kerror.txt"),
            "not an address\r\nbad@x.c\r\n\r\nzed+tag@example.com\r\n" + std::string(60, 'a') + "@example.com\r\n");
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Information: Import process completed. 2 records added."}));
}

TEST_F(Import11K, ARunReplacesOnlyWhatThePreviousRunMade) {
  // A company of the user's own whose name begins with 11K, with a contact.
  AddRow("company", {{"record", 900}, {"name", "11K Partners"}});
  AddRow("contact", {{"record", 900}, {"corecno", 900}, {"name", "Pat"}});
  EXPECT_EQ(Run("one@example.com\r\ntwo@example.com\r\n"), 2);
  EXPECT_EQ(Companies(), (std::vector<std::string>{"11K 001,2", "11K Partners,1"}));
  boxes_.Shown.clear();
  EXPECT_EQ(Run("one@example.com\r\n"), 1);
  EXPECT_EQ(Companies(), (std::vector<std::string>{"11K 001,1", "11K Partners,1"}));
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Information: Import process completed. 1 record added."}));
  // An empty file removes the previous run and adds nothing.
  boxes_.Shown.clear();
  EXPECT_EQ(Run(""), 0);
  EXPECT_EQ(Companies(), (std::vector<std::string>{"11K Partners,1"}));
  EXPECT_EQ(BoxesShown(), (std::vector<std::string>{"Information: Import process completed. 0 records added."}));
}

TEST_F(Import11K, AMissingFileIsAWarningAndChangesNothing) {
  TListImportLogic logic(shell::ProgramState(), Mod());
  logic.FirstShow();
  EXPECT_FALSE(logic.LeaveDirectory());  // the data folder holds no 11k.txt
  logic.SetDirectory("");
  EXPECT_FALSE(logic.LeaveDirectory());
  EXPECT_EQ(logic.Directory(), dir_);
  EXPECT_EQ(logic.Start(), -1);
  EXPECT_EQ(BoxesShown(),
            (std::vector<std::string>{"Warning: File 11K.TXT does not exist in the directory specified"}));
}

}  // namespace
}  // namespace brask::messaging
