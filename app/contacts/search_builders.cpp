/*
 * Turns search criteria into SQL text, parameters and a filter without running anything.
 * FirstStatement fills the scratch table and SecondStatement reads that same table, so both need
 * the same scratch name. SearchFilter then names columns by the aliases FirstStatement gave them,
 * such as coname and conremarks, so renaming an alias there breaks the filter. The remaining
 * statements set, clear and reverse the selected flags of company and contact; a reverse needs its
 * copy made before its script runs.
 */
#include "app/contacts/search_builders.h"

#include <cstdio>

#include "app/shell/common_routines.h"

namespace brask::contacts {

namespace {

constexpr size_t kMaxRemarksWords = 30;
constexpr int kDaysInYear = 365;
constexpr int kNoUpperAge = 150;

std::string TwoDigits(int value) { return shell::ZeroPadInt(value, 2); }

// Year first and zero-padded, the form used in the filter's date literals: 5 March 2024 gives
// "2024-03-05".
std::string IsoDate(const TYmd& d) {
  return shell::ZeroPadInt(d.Year, 4) + "-" + TwoDigits(d.Month) + "-" + TwoDigits(d.Day);
}

// Zero padding makes text order equal calendar order ("06-01" < "12-01"), which the birthday range
// relies on.
std::string MonthDay(const TYmd& d) { return TwoDigits(d.Month) + "-" + TwoDigits(d.Day); }

// "(field like 'text%') ", or with an escape clause when the text holds a
// wildcard, so that it is matched literally.
std::string BeginsWith(const std::string& field, const std::string& text) {
  const bool wild = text.find_first_of("%_") != std::string::npos;
  // Without an escape clause a "!" in the text is an ordinary character, so it needs no treatment
  // here.
  if (!wild) return "(" + field + " like " + SqlString(text + "%") + ") ";
  std::string pattern;
  for (char ch : text) {
    // The escape character must be escaped too, or it would swallow the character after it. "50%!"
    // becomes "50!%!!", and the "%" added below stays the only real wildcard.
    if (ch == '%' || ch == '_' || ch == '!') pattern += '!';
    pattern += ch;
  }
  return "(" + field + " like " + SqlString(pattern + "%") + " escape '!') ";
}

// Finds the text anywhere in the field. The optional blank changes only the statement's text, not
// its meaning.
std::string Contains(const std::string& field, const std::string& text, bool leadingBlank) {
  return std::string(leadingBlank ? " " : "") + "occurs(" + SqlString(text) + " in " + field + ")>0 ";
}

// Cuts the year off a birth date: positions count from 1, so "1980-06-15" from 6 gives "06-15",
// the same form MonthDay produces.
const char* kBirthDay = "substring(cast(bdate as char(10)) from 6)";

}  // namespace

// The comparison is exact and case-sensitive, so "Email" falls through to Export.
TSearchPurpose PurposeFromText(const std::string& text) {
  if (text == "email") return TSearchPurpose::Email;
  if (text == "sms") return TSearchPurpose::Sms;
  if (text == "label") return TSearchPurpose::Label;
  return TSearchPurpose::Export;
}

const char* PurposeFlag(TSearchPurpose purpose) {
  switch (purpose) {
    case TSearchPurpose::Email:
      return "procemail";
    case TSearchPurpose::Sms:
      return "procsms";
    case TSearchPurpose::Label:
      return "proclabel";
    case TSearchPurpose::Export:
      break;
  }
  return "procexp";
}

// Splits at commas without trimming: "a,,b" gives "a", "" and "b". Text after the thirtieth word
// is dropped.
std::vector<std::string> RemarksWords(const std::string& remarks) {
  std::vector<std::string> words;
  if (remarks.empty()) return words;
  size_t start = 0;
  while (words.size() < kMaxRemarksWords) {
    const size_t comma = remarks.find(',', start);
    // After a trailing comma start equals the length of the text; find then reports no comma and
    // substr gives an empty word instead of throwing.
    words.push_back(remarks.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return words;
}

// Doubling keeps a quote inside the literal: Joe's becomes 'Joe''s'. It does not treat like
// wildcards; BeginsWith does that before calling it.
std::string SqlString(const std::string& text) {
  std::string out = "'";
  for (char ch : text) {
    out += ch;
    if (ch == '\'') out += '\'';
  }
  return out + "'";
}

std::string QuotedName(const std::string& scratch) { return "\"" + scratch + "\""; }

// Builds the copying select in a fixed order: joins, criteria, purpose flag. With business and
// area chosen and UseOr set, the condition reads "where ( (business) or (area) ) and procexp" for
// an export. Each placeholder in the lines gets a parameter of the same name.
TSqlStatement FirstStatement(const TSearchCriteria& c, TSearchPurpose purpose, const std::string& scratch) {
  TSqlStatement s;
  auto& lines = s.Lines;
  auto text = [&] {
    std::string all;
    for (const std::string& l : lines) all += l;
    return all;
  };
  lines.push_back(
      "select a.name as coname, a.record as corecno, b.name as conname, b.record as conrecno, a.tel1, a.tel2, "
      "a.fax, b.hphone, a.remarks as coremarks, b.sex,  b.remarks as conremarks, b.firstcontact, b.bdate, "
      "a.arearecno, b.email, a.tel1+' '+a.tel2 as telephone, a.postcode, e.name as source into " +
      QuotedName(scratch) + " from company a left outer join contact b on (a.record=b.corecno) ");
  // The festival and area tables are joined only when their criterion needs them. The source table
  // is always joined because its name is a selected column.
  if (c.Festival.Chosen()) lines.push_back(" left join confest c on (b.record=c.conrecno) ");
  if (c.Area.Chosen()) lines.push_back(" left join area d on (a.arearecno=d.record) ");
  lines.push_back(" left join source e on (b.sourcerecno=e.record) ");

  // Each Chosen() counts as 0 or 1. A single criterion needs no parentheses, since only the
  // purpose flag follows it.
  const int criteria = c.Business.Chosen() + c.Festival.Chosen() + c.Area.Chosen() + c.Source.Chosen();
  const bool enclose = criteria >= 2;
  const std::string joiner = c.UseOr ? " or " : " and ";
  // The first " where " opens the parentheses around the criteria.
  auto where = [&] { return std::string(enclose ? " where ( " : " where "); };
  // Decides from the text built so far whether this criterion is the first: no " where " yet means
  // it opens the clause, otherwise it is joined to the one before.
  auto joinLine = [&] {
    lines.push_back(text().find(" where ") == std::string::npos ? where() : joiner);
  };
  if (c.Business.Chosen()) {
    // Business is tested first, so it can open the clause without looking.
    lines.push_back(where() +
                    "((a.busirecno between :nB11 and :nB12) or (a.busirecno2 between :nB21 and :nB22) or "
                    "(a.busirecno3 between :nB31 and :nB32) or  (a.busirecno4 between :nB41 and :nB42) or "
                    "(a.busirecno5 between :nB51 and :nB52)) ");
    // A company has five business type columns, and a match in one of them is enough. Both ends of
    // each range get the same record number, so each "between" works as an equality test.
    for (const char* name : {"nB11", "nB12", "nB21", "nB22", "nB31", "nB32", "nB41", "nB42", "nB51", "nB52"})
      s.Params.push_back({name, true, c.Business.Record, ""});
  }
  if (c.Festival.Chosen()) {
    joinLine();
    lines.push_back(" (c.festrecno=:nFestrecno) ");
    s.Params.push_back({"nFestrecno", true, c.Festival.Record, ""});
  }
  if (c.Area.Chosen()) {
    joinLine();
    lines.push_back(" (a.arearecno=:nArearecno) ");
    s.Params.push_back({"nArearecno", true, c.Area.Record, ""});
  }
  if (c.Source.Chosen()) {
    joinLine();
    lines.push_back(" (b.sourcerecno=:nSourcerecno) ");
    s.Params.push_back({"nSourcerecno", true, c.Source.Record, ""});
  }
  if (enclose) lines.push_back(" ) ");
  // The flag opens the clause itself when no criterion was chosen, and otherwise narrows what the
  // criteria let through.
  lines.push_back(std::string(text().find("where ") != std::string::npos ? " and" : "where") + " " +
                  PurposeFlag(purpose) + " ");
  lines.push_back(";");
  return s;
}

// The company range counts only when both ends are given; one end alone is ignored. Sex therefore
// follows " and " after a range but needs its own " where " without one, and a value other than
// "Male" or "Female" adds no condition.
TSqlStatement SecondStatement(const TSearchCriteria& c, const std::string& scratch) {
  TSqlStatement s;
  const char* sex = c.Sex == "Male" ? "sex='M' " : c.Sex == "Female" ? "sex='F' " : nullptr;
  if (!c.StartCo.empty() && !c.EndCo.empty()) {
    s.Lines.push_back("select * from " + QuotedName(scratch) + " where (coname between :cCo1 and :cCo2) ");
    if (sex != nullptr) s.Lines.push_back(std::string(" and ") + sex);
    // Short ends are widened: "ABC" to "ABC" asks for names between "ABC##%" and "ABCzz%", while
    // the six characters of "ABCDEF" are used as typed. In a "between" the "%" is a plain
    // character, not a wildcard.
    s.Params.push_back({"cCo1", false, 0, c.StartCo.size() > 5 ? c.StartCo : c.StartCo + "##%"});
    s.Params.push_back({"cCo2", false, 0, c.EndCo.size() > 5 ? c.EndCo : c.EndCo + "zz%"});
  } else {
    s.Lines.push_back("select * from " + QuotedName(scratch) + " ");
    if (sex != nullptr) s.Lines.push_back(std::string(" where ") + sex);
  }
  s.Lines.push_back(" order by coname; ");
  return s;
}

// Collects the text conditions first, because only they may be joined by "or"; dates, birthdays
// and ages are always added with "and". Date and birthday ranges need both ends, and one end alone
// adds nothing.
std::string SearchFilter(const TSearchCriteria& c, const TYmd& today) {
  const std::vector<std::string> words = RemarksWords(c.Remarks);
  bool anyWord = false;
  // Remarks holding only commas give empty words, which must not count as a criterion.
  for (const std::string& w : words) anyWord = anyWord || !w.empty();
  const bool nothing = c.Company.empty() && c.Contact.empty() && c.Telephone.empty() && c.Hphone.empty() &&
                       c.Fax.empty() && !anyWord && c.Postcode.empty() && !c.ConDate1 && !c.ConDate2 &&
                       !c.BDate1 && !c.BDate2 && c.Age1 <= 0 && c.Age2 >= kNoUpperAge;
  if (nothing) return "";

  std::vector<std::string> texts;
  // An empty value adds no condition, so callers need not check.
  auto textCondition = [&](const std::string& field, const std::string& value, bool company = false) {
    if (value.empty()) return;
    texts.push_back(c.FromBeginning ? BeginsWith(field, value) : Contains(field, value, company));
  };
  textCondition("coname", c.Company, true);
  textCondition("conname", c.Contact);
  textCondition("telephone", c.Telephone);
  textCondition("hphone", c.Hphone);
  textCondition("fax", c.Fax);
  textCondition("postcode", c.Postcode);
  // With IncContact one word yields two texts, enough on its own to form an "or" group below.
  for (const std::string& word : words) {
    textCondition("coremarks", word);
    if (c.IncContact) textCondition("conremarks", word);
  }

  std::string filter;
  auto add = [&](const std::string& condition) {
    if (!filter.empty()) filter += "and ";
    filter += condition;
  };
  // The parentheses keep later "and" conditions applying to the whole group. Company "Acme" or
  // contact "Lee" gives "((coname like 'Acme%') or (conname like 'Lee%') )".
  if (c.UseOr && texts.size() >= 2) {
    std::string group;
    for (const std::string& t : texts) group += (group.empty() ? "" : "or ") + t;
    add("(" + group + ")");
  } else {
    for (const std::string& t : texts) add(t);
  }
  if (c.ConDate1 && c.ConDate2)
    add(" (firstcontact between '" + IsoDate(*c.ConDate1) + "' and '" + IsoDate(*c.ConDate2) + "') ");
  if (c.BDate1 && c.BDate2) {
    const std::string from = MonthDay(*c.BDate1);
    const std::string to = MonthDay(*c.BDate2);
    // The years typed are ignored. "06-01" to "08-15" is one range, while "12-01" to "01-31"
    // compares backwards and is split at the year end.
    if (to >= from) {
      add(std::string(" (") + kBirthDay + " between '" + from + "' and '" + to + "') ");
    } else {
      // The range wraps the year end. Both halves are closed ranges so that
      // a contact without a birth date matches neither.
      add(std::string(" ((") + kBirthDay + " between '" + from + "' and '12-31') or (" + kBirthDay +
          " between '01-01' and '" + to + "')) ");
    }
  }
  // Ages become day counts: 20 to 30 is 7300 to 10950. A missing birth date counts as 0 days, so
  // such contacts pass only when the lower age is 0. The defaults 0 and 150 add no condition at
  // all.
  if (c.Age1 > 0 || c.Age2 < kNoUpperAge) {
    add(" coalesce(cast('" + IsoDate(today) + "' as date)-bdate,0) between " + std::to_string(c.Age1 * kDaysInYear) +
        " and " + std::to_string(c.Age2 * kDaysInYear) + " ");
  }
  return filter;
}

std::vector<std::string> ClearSelectionScript() {
  return {"update company set selected=False; ", "update contact set selected=False, processed=False; "};
}

std::string SelectCompanyStatement() { return "update company set selected=True where record=:nCorecno; "; }

std::string SelectContactStatement() { return "update contact set selected=True where record=:nConrecno; "; }

// Keeps the records selected now. It must run before the reversing script for the same table,
// which looks them up in this copy.
std::string ReverseCopyStatement(const std::string& table, const std::string& reverseScratch) {
  return "select record into " + QuotedName(reverseScratch) + " from " + table + " where selected ";
}

// Works from the copy because the first update already changes the flags. Of records 1, 2 and 3
// with 2 selected, the copy holds 2: the first update selects 1 and 3, the second clears 2.
std::vector<std::string> ReverseCompaniesScript(const std::string& reverseScratch) {
  const std::string name = QuotedName(reverseScratch);
  return {"update company set selected=True where not record in (select record from " + name + "); ",
          "update company set selected=False where record in (select record from " + name + "); "};
}

// The purpose flag limits only what becomes selected. Contacts that were selected are cleared
// whether they carry the flag or not.
std::vector<std::string> ReverseContactsScript(TSearchPurpose purpose, const std::string& reverseScratch) {
  const std::string name = QuotedName(reverseScratch);
  const std::string restriction = std::string(PurposeFlag(purpose)) + " and ";
  return {"update contact set selected=True where " + restriction + " not record in (select record from " + name +
              "); ",
          "update contact set selected=False where record in (select record from " + name + "); "};
}

// Both the company and the contact must be selected and have a name, so companies without contacts
// drop out despite the outer join. Sex, bdate, arearecno, postcode and source, which
// FirstStatement delivers, are not among these columns.
std::string SelectedPairsStatement() {
  return "select a.name as coname, a.record as corecno, b.name as conname, b.record as conrecno, a.tel1, a.tel2, "
         "a.fax, b.hphone, a.remarks as coremarks, b.remarks as conremarks, b.firstcontact, b.email,  "
         "a.tel1+' '+a.tel2 as telephone from company a left outer join contact b on (a.record=b.corecno) where "
         "a.name<>'' and b.name<>'' and (a.selected and b.selected) order by coname ";
}

std::string NoEmailText(int noEmail, int noHphone, int total) {
  return "No E-mail Addresses: " + std::to_string(noEmail) + ", No Handphones: " + std::to_string(noHphone) +
         ". Total Contacts: " + std::to_string(total) + ".";
}

// Day first, unlike IsoDate: 5 March 2024 gives "05/03/2024".
std::string DateText(const std::optional<TYmd>& date) {
  if (!date) return "";
  return TwoDigits(date->Day) + "/" + TwoDigits(date->Month) + "/" + shell::ZeroPadInt(date->Year, 4);
}

// Position is the only link between a text and its field, so the order must not change. The four
// lookups contribute their text, not their record number.
std::vector<std::string> CriteriaTexts(const TSearchCriteria& c) {
  auto flag = [](bool b) { return std::string(b ? "True" : "False"); };
  return {c.Company,
          c.Contact,
          c.Telephone,
          c.Fax,
          c.Hphone,
          c.Sex,
          DateText(c.ConDate1),
          DateText(c.ConDate2),
          DateText(c.BDate1),
          DateText(c.BDate2),
          c.Remarks,
          c.Business.Text,
          c.Festival.Text,
          c.StartCo,
          c.EndCo,
          c.Area.Text,
          flag(c.UseOr),
          flag(c.IncContact),
          flag(c.SelectData),
          flag(c.ClearPrev),
          c.FromBeginning ? "1" : "0",
          std::to_string(c.Age1),
          std::to_string(c.Age2),
          c.Postcode,
          c.Source.Text,
          flag(c.Reverse)};
}

}  // namespace brask::contacts
