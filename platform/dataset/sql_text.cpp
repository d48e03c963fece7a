/*
 * SQL text is first cut into tokens that carry their bracket depth, and both public functions then
 * scan that list for keywords at depth 0. Because literals and quoted names have token kinds of
 * their own, a keyword inside them is not mistaken for a clause. The scans are cautious: a form
 * they do not recognise as one table or as a list of plain columns gives an empty name or a null
 * index.
 */
#include "platform/dataset/sql_text.h"

#include <cctype>
#include <vector>

namespace brask::data {

namespace {

enum class TTokenKind { Word, Name, Number, Text, Symbol };

struct TToken {
  TTokenKind Kind;
  std::string Text;  // a word as written, a name without its quotes
  int Depth;         // brackets open around the token
};

// The dot counts as a word character, so dbo.Orders is one token, and bytes from 0x80 up keep
// multi-byte letters inside their word.
bool IsWordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '_' || c == '$' || c == '.' || u >= 0x80;
}

std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The tokens of the first statement; comments and blanks dropped.
std::vector<TToken> Tokenize(const std::string& sql) {
  std::vector<TToken> out;
  int depth = 0;
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      // An unclosed comment swallows the rest of the text.
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
    } else if (c == '\'' || c == '"') {
      // A doubled quote stands for itself inside.
      std::string text;
      ++i;
      // An unclosed quote runs to the end of the text and still yields a token.
      while (i < n) {
        if (sql[i] == c) {
          if (i + 1 < n && sql[i + 1] == c) {
            text += c;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text += sql[i++];
      }
      out.push_back({c == '\'' ? TTokenKind::Text : TTokenKind::Name, text, depth});
    } else if (c == '[') {
      const size_t end = sql.find(']', i + 1);
      const size_t stop = end == std::string::npos ? n : end;
      out.push_back({TTokenKind::Name, sql.substr(i + 1, stop - i - 1), depth});
      i = stop == n ? n : stop + 1;
    } else if (IsWordChar(c)) {
      const size_t start = i;
      while (i < n && IsWordChar(sql[i])) ++i;
      std::string word = sql.substr(start, i - start);
      // A leading digit makes the whole run a number, which keeps ORDER BY 2 from passing as a
      // column name.
      const bool number = std::isdigit(static_cast<unsigned char>(word[0])) != 0;
      out.push_back({number ? TTokenKind::Number : TTokenKind::Word, word, depth});
    } else {
      // A semicolon at depth 0 ends the first statement; inside brackets it is an ordinary symbol.
      if (c == ';' && depth == 0) break;
      if (c == '(') {
        out.push_back({TTokenKind::Symbol, "(", depth});
        ++depth;
      } else if (c == ')') {
        // Both brackets of a pair carry the depth outside them: the tokens of a (b) have depths 0,
        // 0, 1, 0. A stray closing bracket leaves the depth at 0, since a negative depth would
        // hide the clauses that follow.
        if (depth > 0) --depth;
        out.push_back({TTokenKind::Symbol, ")", depth});
      } else {
        out.push_back({TTokenKind::Symbol, std::string(1, c), depth});
      }
      ++i;
    }
  }
  return out;
}

// Only bare words match, so a column written [Order] is not taken for the keyword; word must be
// given in upper case.
bool IsKeyword(const TToken& t, const char* word) { return t.Kind == TTokenKind::Word && Upper(t.Text) == word; }

bool IsNameToken(const TToken& t) { return t.Kind == TTokenKind::Word || t.Kind == TTokenKind::Name; }

// Words that end a table reference in the FROM clause.
bool EndsFromItem(const TToken& t) {
  static const char* const kWords[] = {"WHERE", "GROUP", "HAVING", "ORDER", "UNION", "INTERSECT", "EXCEPT",
                                       "TOP",   "LOCKS", "INTO",   "WITH"};
  for (const char* w : kWords) {
    if (IsKeyword(t, w)) return true;
  }
  return false;
}

bool StartsJoin(const TToken& t) {
  static const char* const kWords[] = {"JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL", "OUTER"};
  for (const char* w : kWords) {
    if (IsKeyword(t, w)) return true;
  }
  return false;
}

}  // namespace

std::string GetTableNameFromSQL(const std::string& sql) {
  const std::vector<TToken> tokens = Tokenize(sql);
  size_t i = 0;
  while (i < tokens.size() && !(tokens[i].Depth == 0 && IsKeyword(tokens[i], "FROM"))) ++i;
  // Without a FROM, i already equals the token count and the increment moves it past the end. A
  // sub-select in place of a table begins with a bracket symbol and gives an empty name too.
  if (++i >= tokens.size() || !IsNameToken(tokens[i]) || EndsFromItem(tokens[i])) return "";
  std::string name = tokens[i].Text;
  ++i;
  // An alias, with or without AS.
  if (i < tokens.size() && IsKeyword(tokens[i], "AS")) ++i;
  // The join check matters in FROM Orders JOIN Items: if JOIN were skipped as an alias, the second
  // table would go unnoticed below.
  if (i < tokens.size() && tokens[i].Depth == 0 && IsNameToken(tokens[i]) && !EndsFromItem(tokens[i]) &&
      !StartsJoin(tokens[i]))
    ++i;
  if (i < tokens.size() && tokens[i].Depth == 0 &&
      (StartsJoin(tokens[i]) || (tokens[i].Kind == TTokenKind::Symbol && tokens[i].Text == ",")))
    return "";
  return name;
}

// For ORDER BY o.Name DESC, City the fields become Name;City and the descending fields Name.
std::unique_ptr<TIndexDef> GetIndexForOrderBy(const std::string& sql) {
  const std::vector<TToken> tokens = Tokenize(sql);
  size_t start = tokens.size();
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    // The loop runs on after a match, so the last ORDER BY at depth 0 counts.
    if (tokens[i].Depth == 0 && IsKeyword(tokens[i], "ORDER") && IsKeyword(tokens[i + 1], "BY")) start = i + 2;
  }
  if (start >= tokens.size()) return nullptr;
  std::string fields, descFields;
  size_t i = start;
  while (true) {
    // A trailing comma also ends here, as an item must follow it.
    if (i >= tokens.size() || !IsNameToken(tokens[i])) return nullptr;
    std::string name = tokens[i].Text;
    // A qualified column orders by the result's column of that name.
    if (tokens[i].Kind == TTokenKind::Word && name.find('.') != std::string::npos)
      name = name.substr(name.find_last_of('.') + 1);
    if (name.empty()) return nullptr;
    ++i;
    bool descending = false;
    if (i < tokens.size() && (IsKeyword(tokens[i], "ASC") || IsKeyword(tokens[i], "DESC"))) {
      descending = IsKeyword(tokens[i], "DESC");
      ++i;
    }
    fields += (fields.empty() ? "" : ";") + name;
    if (descending) descFields += (descFields.empty() ? "" : ";") + name;
    if (i >= tokens.size()) break;
    if (tokens[i].Kind == TTokenKind::Symbol && tokens[i].Text == ",") {
      ++i;
      continue;
    }
    // Anything else after an item, such as the bracket in UPPER(Name), rejects the whole clause,
    // because a partial index would give a different order.
    return nullptr;
  }
  auto def = std::make_unique<TIndexDef>(nullptr);
  def->SetFields(fields);
  if (!descFields.empty()) def->SetDescFields(descFields);
  return def;
}

}  // namespace brask::data
