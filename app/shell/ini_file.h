// TIniFile: a small settings file of "[section]" headers and "key=value"
// lines, as the window placement ("ovbrask.ini") and the users' grid
// layouts ("cfgcol<user>.ini") keep them. Keys and values are kept as they
// were written (no quoting, no escapes, no type marks): a value written as
// "1" reads back as "1". Section and key names compare without regard to
// ASCII case; blanks around names and values are not part of them. Lines
// starting with ";" or "#" are comments and are kept.
//
// The file is outside input (anyone who may write the data folder may
// change it), so reading is bounded: at most kMaxFileBytes are read, a line
// longer than kMaxLineBytes is left out, and anything that is not a section
// header or a "key=value" line is dropped. A number that does not parse
// reads as the caller's default. Only a regular file is read (a link, a
// FIFO or a device reads as an empty file).
//
// Changes stay in memory until UpdateFile, which writes the whole text to
// a new file beside the old one and renames it over it, so a crash never
// leaves half a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brask::shell {

class TIniFile {
 public:
  static constexpr size_t kMaxFileBytes = 1 << 20;
  static constexpr size_t kMaxLineBytes = 4096;

  TIniFile() = default;
  // Reads path; a missing or unreadable file is an empty one.
  explicit TIniFile(std::string path);

  const std::string& FileName() const { return path_; }
  // Replaces the contents with the parsed text (bounded as a file is).
  void LoadFromText(std::string_view text);
  // The contents as UpdateFile writes them (LF line ends).
  std::string Text() const;

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> ReadSections() const;
  // The keys of section in file order.
  std::vector<std::string> ReadSection(std::string_view section) const;

  std::string ReadString(std::string_view section, std::string_view key, const std::string& def) const;
  // A decimal integer (optional sign; "0x" hexadecimal too); anything
  // else, or a value outside int, is def.
  int ReadInteger(std::string_view section, std::string_view key, int def) const;
  // ReadInteger(..., def ? 1 : 0) != 0.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Names must be non-empty, without "[", "]", "=", control characters or
  // blanks at either end; values without control characters (so a value
  // can never start a line of its own). Anything else throws
  // std::invalid_argument and changes nothing.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);
  // "1" or "0".
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void DeleteKey(std::string_view section, std::string_view key);
  void EraseSection(std::string_view section);

  // Writes the file (see above). Throws std::runtime_error naming the file
  // when it cannot, or when the text would be longer than kMaxFileBytes.
  void UpdateFile() const;

 private:
  struct TLine {
    std::string Key;    // empty: a comment line, kept as Value
    std::string Value;
  };
  struct TSection {
    std::string Name;
    std::vector<TLine> Lines;
    std::unordered_map<std::string, size_t> Keys;  // lower-cased key -> line
  };
  TSection* FindSection(std::string_view name);
  const TSection* FindSection(std::string_view name) const;
  TSection& AddSection(std::string_view name);
  const TLine* FindLine(std::string_view section, std::string_view key) const;
  void Reindex();

  std::string path_;
  std::vector<TLine> head_;  // comments before the first section
  std::vector<TSection> sections_;
  std::unordered_map<std::string, size_t> index_;  // lower-cased name -> section
};

}  // namespace brask::shell
