// The template reader: a good template read whole, and a table of damaged
// ones, each refused with the file, the place and the problem named.
#include <gtest/gtest.h>

#include <QByteArray>
#include <fstream>
#include <string>
#include <vector>

#include "tests/ui/report/report_test_support.h"
#include "ui/report/format/report_template_parser.h"

namespace brask::ui::report {
namespace {

// Every case below starts from this one template, most of them by swapping a single piece of it.
// The replacement patterns match it character by character, spacing included, and hit the first
// match, so reformatting or reordering it can break or redirect a case. The numbers sit close to
// the limits on purpose of the cases: linUnder starts at x 0 and is 195.9 wide, exactly the
// printable width, and dbtName ends at 5 of the 6 that its band is high.
const std::string kGood = R"({
  "report": "ppTest", "version": 1,
  "page": {"paper": "Letter", "orientation": "portrait",
           "margins": {"left": 10, "top": 10, "right": 10, "bottom": 10}},
  "pageHeader": {"name": "hdr", "height": 12, "elements": [
    {"type": "field", "name": "dbtConame", "field": "prefer.coname", "x": 0, "y": 0, "width": 100, "height": 5},
    {"type": "label", "name": "lblTitle", "text": "Title", "x": 0, "y": 6, "width": 100, "height": 5},
    {"type": "system", "name": "sysPage", "value": "page", "x": 163, "y": 0, "width": 20, "height": 5}]},
  "groups": [{"name": "grp", "field": "coname",
    "header": {"name": "grphdr", "height": 6, "elements": [
      {"type": "field", "field": "coname", "x": 0, "y": 0, "width": 100, "height": 5, "font": {"bold": true, "size": 12}}]},
    "footer": {"name": "grpfot", "height": 6, "elements": [
      {"type": "variable", "name": "nContact", "calc": "count", "reset": "grp", "x": 0, "y": 0, "width": 60, "height": 5}]}}],
  "detail": {"name": "det", "height": 6, "elements": [
    {"type": "field", "name": "dbtName", "field": "name", "x": 5, "y": 0, "width": 60, "height": 5, "align": "right"},
    {"type": "line", "name": "linUnder", "x": 0, "y": 5.5, "width": 195.9, "height": 0, "weight": 0.3}]},
  "summary": {"name": "sum", "height": 6, "elements": [
    {"type": "variable", "name": "varCount", "x": 0, "y": 0, "width": 80, "height": 5}]}
})";

// Works on its own copy, so kGood stays intact for the next case. Only the first occurrence
// changes: "height": 12 is met in the page header, and a longer pattern is needed to reach a later
// twin, as with the width of 60 that both nContact and dbtName have.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  // A pattern that no longer occurs fails the test and prints itself; without this the case would
  // go on with an undamaged template. The failure is not fatal, and the text then comes back
  // unchanged.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Parses from memory; "t.rtm" is only the name that errors are expected to carry, and no such file
// is written.
TReportTemplate Parse(const std::string& json) { return ParseReportTemplate(QByteArray::fromStdString(json), "t.rtm"); }

TEST(ReportTemplate, AGoodTemplateIsReadWhole) {
  const TReportTemplate t = Parse(kGood);
  EXPECT_EQ(t.Name, "ppTest");
  EXPECT_EQ(t.Page.Paper, TPaper::Letter);
  // Letter is 215.9 mm wide, and the left and right margins take 10 each: 215.9 - 10 - 10 = 195.9.
  EXPECT_DOUBLE_EQ(t.Page.PrintableWidth(), 195.9);
  // Fatal on purpose, because the following checks index Groups[0].
  ASSERT_EQ(t.Groups.size(), 1u);
  EXPECT_EQ(t.Groups[0].BreakField, "coname");
  EXPECT_EQ(t.Groups[0].Header.Elements[0].Font.Size, 12);
  EXPECT_TRUE(t.Groups[0].Header.Elements[0].Font.Bold);
  const TElement* count = t.FindElement("NCONTACT");  // names compare without case
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->Calc, TCalc::Count);
  EXPECT_EQ(count->Reset, "grp");
  EXPECT_EQ(t.FindElement("dbtName")->Align, TAlign::Right);
  EXPECT_EQ(t.FindElement("linUnder")->Weight, 0.3);
  EXPECT_EQ(t.FindElement("sysPage")->System, TSystemValue::Page);
  // Compares addresses: the lookup must hand out the band inside the template itself, not an equal
  // copy.
  EXPECT_EQ(t.FindBand("grpfot"), &t.Groups[0].Footer);
  // Page header, group header, group footer, detail and summary: the one group contributes two of
  // the five.
  EXPECT_EQ(t.Bands().size(), 5u);
}

// One damaged template and the error it must raise. The place is matched from its start only, so a
// case can expect "offset " without fixing the byte number that follows, and the problem may be
// any fragment of the message.
struct BadCase {
  const char* name;
  std::string json;
  const char* where;    // the place named, a prefix
  const char* problem;  // a part of the problem
};

// Deep(3) gives "[[[]]]". The brackets balance, so nesting depth is the only thing that can stop
// the JSON reader; that is why the case expects an "offset " place and not the "file" place that a
// top-level array such as [1, 2] gets.
std::string Deep(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Puts n labels ahead of the two detail elements kGood already has, so n equal to the limit yields
// limit + 2. The labels carry no name, which avoids the duplicate-name error, and each is 1 by 1
// at the origin, so it fits the band. n must be at least 1, since the joining comma is added
// regardless.
std::string ManyElements(int n) {
  std::string els;
  for (int i = 0; i < n; ++i)
    els += std::string(i ? "," : "") + R"({"type": "label", "text": "x", "x": 0, "y": 0, "width": 1, "height": 1})";
  return Replace(kGood, R"("detail": {"name": "det", "height": 6, "elements": [)",
                 R"("detail": {"name": "det", "height": 6, "elements": [)" + els + ",");
}

// Puts n groups ahead of "grp", so ManyGroups(10) makes 11 where 10 are allowed. The names g0, g1
// and so on differ, which leaves the count as the fault. As above, n must be at least 1 because of
// the trailing comma.
std::string ManyGroups(int n) {
  std::string groups;
  for (int i = 0; i < n; ++i)
    groups += std::string(i ? "," : "") + R"({"name": "g)" + std::to_string(i) + R"(", "field": "f"})";
  return Replace(kGood, R"("groups": [)", R"("groups": [)" + groups + ",");
}

TEST(ReportTemplate, DamagedTemplatesAreRefusedWithThePlaceAndTheProblem) {
  // Each entry should break one rule and keep the others, or a different error may come first. The
  // geometry cases show it: x 150 + width 60 = 210 passes the right edge at 195.9 though each
  // value alone is in range, y 3 + height 5 = 8 passes the band's height of 6, and a band of 270
  // exceeds the 279.4 - 20 = 259.4 mm left between the margins of a Letter page.
  const std::vector<BadCase> cases = {
      {"truncated", kGood.substr(0, kGood.size() / 2), "offset ", ""},
      {"no object", "[1, 2]", "file", "must hold one JSON object"},
      {"empty", "", "offset ", ""},
      {"too deep", Deep(100000), "offset ", ""},
      {"too large", std::string(kMaxTemplateFileSize + 1, ' '), "file", "larger than"},
      {"text for a number", Replace(kGood, R"("height": 12)", R"("height": "12")"), "pageHeader.height",
       "must be a number"},
      {"number for a text", Replace(kGood, R"("text": "Title")", R"("text": 5)"), "pageHeader.elements[1].text",
       "must be a text"},
      {"object for a list",
       Replace(kGood, R"("name": "det", "height": 6,)", R"("name": "det", "height": 6, "columns": {"a": 1},)"),
       "detail.columns", "must be an array"},
      {"list for an object",
       Replace(kGood, R"("margins": {"left": 10, "top": 10, "right": 10, "bottom": 10})", R"("margins": [10, 10])"),
       "page.margins", "must be an object"},
      {"unknown element", Replace(kGood, R"("type": "line")", R"("type": "barcode")"), "detail.elements[1].type",
       "must be one of"},
      {"unknown key", Replace(kGood, R"("weight": 0.3)", R"("colour": "red")"), "detail.elements[1]",
       "unknown key \"colour\""},
      {"key of another element kind", Replace(kGood, R"("weight": 0.3)", R"("text": "x")"), "detail.elements[1]",
       "unknown key \"text\""},
      {"wider than the page", Replace(kGood, R"("width": 60, "height": 5, "align")", R"("width": 300, "height": 5, "align")"),
       "detail.elements[0].width", "must lie between"},
      {"past the right edge", Replace(kGood, R"("x": 5, "y": 0, "width": 60)", R"("x": 150, "y": 0, "width": 60)"),
       "detail.elements[0]", "right edge"},
      {"past the bottom", Replace(kGood, R"("x": 5, "y": 0, "width": 60, "height": 5)",
                                  R"("x": 5, "y": 3, "width": 60, "height": 5)"),
       "detail.elements[0]", "bottom"},
      {"negative position", Replace(kGood, R"("x": 5, "y": 0)", R"("x": -5, "y": 0)"), "detail.elements[0].x",
       "must lie between"},
      {"band taller than the page", Replace(kGood, R"("name": "det", "height": 6)", R"("name": "det", "height": 270)"),
       "detail.height", "must lie between 0 and"},
      {"too many groups", ManyGroups(10), "groups", "must hold 0 to 10 items"},
      {"too many elements in a band", ManyElements(kMaxBandElements), "detail.elements", "must hold 0 to 500"},
      {"a name used twice", Replace(kGood, R"("name": "linUnder")", R"("name": "DBTNAME")"),
       "detail.elements[1].name", "used twice"},
      {"a name that is no name", Replace(kGood, R"("name": "linUnder")", R"("name": "1st line")"),
       "detail.elements[1].name", "must be a name"},
      {"a field that is no field", Replace(kGood, R"("field": "name")", R"("field": "a.b.c")"),
       "detail.elements[0].field", "must be a field name"},
      {"reset of no group", Replace(kGood, R"("reset": "grp")", R"("reset": "other")"), "groups[0].footer.elements[0].reset",
       "names no group"},
      {"sum without a field", Replace(kGood, R"("calc": "count")", R"("calc": "sum")"), "groups[0].footer.elements[0]",
       "has no \"field\""},
      {"font too large", Replace(kGood, R"("size": 12)", R"("size": 200)"), "groups[0].header.elements[0].font.size",
       "must lie between 4 and 96"},
      {"wrong paper", Replace(kGood, R"("paper": "Letter")", R"("paper": "A3")"), "page.paper", "must be one of"},
      {"wide margins", Replace(kGood, R"("left": 10)", R"("left": 80)"), "page.margins.left", "must lie between"},
      {"other version", Replace(kGood, R"("version": 1)", R"("version": 2)"), "report.version", "must lie between 1"},
      {"no detail", Replace(kGood, R"("detail": {)", R"("detailx": {)"), "report", "unknown key \"detailx\""},
      {"no report name", Replace(kGood, R"("report": "ppTest", )", ""), "report", "has no \"report\""},
      {"columns out of order",
       Replace(kGood, R"("name": "det", "height": 6,)", R"("name": "det", "height": 6, "columns": [100, 50],)"),
       "detail.columns[1]", "must lie between"},
      {"columns on another band",
       Replace(kGood, R"("name": "sum", "height": 6,)", R"("name": "sum", "height": 6, "columns": [20],)"), "summary",
       "unknown key \"columns\""},
  };
  for (const BadCase& c : cases) {
    // Adds the case name to failures raised in this round of the loop, which would otherwise look
    // alike.
    SCOPED_TRACE(c.name);
    try {
      Parse(c.json);
      // Reached only when the parser did not throw. It records the failure without leaving the
      // test, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const EReportTemplateError& e) {
      EXPECT_EQ(e.File(), "t.rtm");
      // rfind with start position 0 can match only at the beginning, which makes this a prefix
      // test.
      EXPECT_EQ(e.Where().rfind(c.where, 0), 0u) << e.what();
      EXPECT_NE(e.Problem().find(c.problem), std::string::npos) << e.what();
      // Ties the message to the accessors: what() must open with the same file and place that
      // File() and Where() return, in that order.
      EXPECT_EQ(std::string(e.what()).rfind("Invalid report template t.rtm: " + e.Where() + ": ", 0), 0u);
    }
  }
}

TEST(ReportTemplate, TheMessageNamesTheFileThePlaceAndTheProblem) {
  try {
    // Unlike the table above, this compares the complete message, so adding, renaming or
    // reordering an element type means updating the expected list. The path shows that the file
    // name is repeated as the caller gave it.
    ParseReportTemplate(QByteArray::fromStdString(Replace(kGood, R"("type": "line")", R"("type": "barcode")")),
                        "/data/repList.rtm");
    FAIL();
  } catch (const EReportTemplateError& e) {
    EXPECT_STREQ(e.what(),
                 "Invalid report template /data/repList.rtm: detail.elements[1].type: must be one of \"label\", "
                 "\"field\", \"memo\", \"line\", \"variable\", \"system\"");
  }
}

// Inside this namespace "testing" means brask::ui::report::testing, not the GoogleTest namespace.
// The base gives each test a new folder and deletes it afterwards.
class ReportTemplateFile : public testing::TempFolderTest {};

TEST_F(ReportTemplateFile, LoadingReadsTheFileAndNamesItWhenItCannot) {
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before it is loaded.
  std::ofstream(Path("good.rtm")) << kGood;
  EXPECT_EQ(LoadReportTemplate(Path("good.rtm")).Name, "ppTest");
  try {
    LoadReportTemplate(Path("missing.rtm"));
    FAIL();
  } catch (const EReportTemplateError& e) {
    EXPECT_EQ(e.File(), Path("missing.rtm"));
    // With nothing read there is no place inside the template to name, so the error points at the
    // file as a whole.
    EXPECT_EQ(e.Where(), "file");
  }
  // A file larger than a template may be is not read whole.
  std::ofstream(Path("big.rtm")) << std::string(kMaxTemplateFileSize + 10, ' ');
  try {
    LoadReportTemplate(Path("big.rtm"));
    FAIL();
  } catch (const EReportTemplateError& e) {
    EXPECT_NE(e.Problem().find("larger than"), std::string::npos);
  }
}

}  // namespace
}  // namespace brask::ui::report
