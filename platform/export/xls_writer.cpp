#include "platform/export/xls_writer.h"

#include <cmath>
#include <cstring>

#include "platform/export/compound_file.h"
#include "platform/export/text_encoding.h"

namespace brask::exchange {

namespace {

// Record types.
constexpr uint16_t kBof = 0x0809, kEof = 0x000A, kInterfaceHdr = 0x00E1, kMms = 0x00C1,
                   kInterfaceEnd = 0x00E2, kCodePage = 0x0042, kWindow1 = 0x003D, kDateMode = 0x0022,
                   kPrecision = 0x000E, kBookBool = 0x00DA, kFont = 0x0031, kFormat = 0x041E, kXf = 0x00E0,
                   kStyle = 0x0293, kBoundSheet = 0x0085, kSst = 0x00FC, kContinue = 0x003C,
                   kExtSst = 0x00FF, kColInfo = 0x007D, kDimensions = 0x0200, kWindow2 = 0x023E,
                   kLabelSst = 0x00FD, kNumber = 0x0203, kRk = 0x027E, kBoolErr = 0x0205;

constexpr size_t kMaxRecordData = 8224;
constexpr uint32_t kMaxRows = 65536;
constexpr size_t kMaxColumns = 256;
constexpr size_t kMaxCellChars = 32767;

// Cell formats (XF records): 0..14 the standard style formats, then ours.
constexpr uint16_t kXfGeneral = 15, kXfDate = 16, kXfTitle = 17, kXfDateTime = 18;
constexpr uint16_t kFormatDate = 164, kFormatDateTime = 165;

void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
void PutDouble(std::string& s, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  Put32(s, static_cast<uint32_t>(bits));
  Put32(s, static_cast<uint32_t>(bits >> 32));
}
void Record(std::string& out, uint16_t type, std::string_view data) {
  Put16(out, type);
  Put16(out, static_cast<uint32_t>(data.size()));
  out.append(data.data(), data.size());
}
void Set32(std::string& s, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

std::string BofData(uint16_t kind) {
  std::string d;
  Put16(d, 0x0600);  // BIFF8
  Put16(d, kind);    // 5 workbook globals, 0x10 worksheet
  Put16(d, 0x0DBB);  // build
  Put16(d, 0x07CC);  // year
  Put32(d, 0);
  Put32(d, 6);       // earliest version that can read the file
  return d;
}

std::string FontData(bool bold) {
  std::string d;
  Put16(d, 200);     // 10 points, in twentieths
  Put16(d, bold ? 1 : 0);  // the old bold flag, which some readers still take
  Put16(d, 0x7FFF);  // automatic colour
  Put16(d, bold ? 700 : 400);
  Put16(d, 0);       // no super- or subscript
  d += '\0';         // no underline
  d += '\0';         // family
  d += '\0';         // character set
  d += '\0';
  const char* name = "Arial";
  d += static_cast<char>(std::strlen(name));
  d += '\0';         // 8-bit characters
  d += name;
  return d;
}

std::string FormatData(uint16_t index, const char* text) {
  std::string d;
  Put16(d, index);
  Put16(d, static_cast<uint32_t>(std::strlen(text)));
  d += '\0';
  d += text;
  return d;
}

// font, format, style XF or not, and the attribute groups it sets.
std::string XfData(uint16_t font, uint16_t format, bool style, uint8_t used) {
  std::string d;
  Put16(d, font);
  Put16(d, format);
  Put16(d, style ? 0xFFF5 : 0x0001);  // locked; a style has no parent
  d += '\x20';                        // aligned to the bottom
  d += '\0';
  d += '\0';
  d += static_cast<char>(used);
  Put32(d, 0);                        // no borders
  Put32(d, 0);
  Put16(d, 0x20C0);                   // automatic pattern colours
  return d;
}

// The sheet name as BOUNDSHEET stores it: a count of characters, then
// 8-bit characters when every one fits, UTF-16 otherwise.
std::string ShortString(const std::string& utf8) {
  std::u16string u;
  AppendUtf16(u, utf8);
  bool narrow = true;
  for (char16_t c : u) narrow = narrow && c <= 0xFF;
  std::string d;
  d += static_cast<char>(u.size());
  d += narrow ? '\0' : '\x01';
  for (char16_t c : u) {
    if (narrow) {
      d += static_cast<char>(c);
    } else {
      Put16(d, c);
    }
  }
  return d;
}

size_t Utf16Length(const std::string& utf8) {
  std::u16string u;
  return AppendUtf16(u, utf8);
}

}  // namespace

bool IsValidSheetName(const std::string& name) {
  const size_t n = Utf16Length(name);
  if (n == 0 || n > 31 || !IsValidUtf8(name)) return false;
  if (name.front() == '\'' || name.back() == '\'') return false;
  return name.find_first_of(":\\/?*[]") == std::string::npos;
}

// The workbook's shared strings: each distinct text once, in the order
// first met, already encoded as the SST stores it (character count,
// flags, characters).
class XlsWriter::SharedStrings {
 public:
  SharedStrings() : slots_(1024, 0) { offsets_.push_back(0); }

  uint32_t Add(std::string_view text) {
    Encode(text);
    const uint32_t hash = Hash(entry_);
    size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    ++total_;
    while (slots_[at] != 0) {
      const uint32_t index = slots_[at] - 1;
      if (hashes_[index] == hash && Entry(index) == entry_) return index;
      at = (at + 1) & mask;
    }
    if (pool_.size() + entry_.size() > UINT32_MAX) throw ExchangeError("The workbook's texts exceed 4 GiB");
    const uint32_t index = static_cast<uint32_t>(hashes_.size());
    pool_ += entry_;
    offsets_.push_back(static_cast<uint32_t>(pool_.size()));
    hashes_.push_back(hash);
    slots_[at] = index + 1;
    if (hashes_.size() * 2 > slots_.size()) Grow();
    return index;
  }

  uint32_t Total() const { return total_; }
  uint32_t Unique() const { return static_cast<uint32_t>(hashes_.size()); }
  std::string_view Entry(uint32_t i) const {
    return std::string_view(pool_).substr(offsets_[i], offsets_[i + 1] - offsets_[i]);
  }

 private:
  void Encode(std::string_view text) {
    entry_.clear();
    bool ascii = text.size() <= kMaxCellChars;
    for (size_t i = 0; ascii && i < text.size(); ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
    if (ascii) {
      Put16(entry_, static_cast<uint32_t>(text.size()));
      entry_ += '\0';
      entry_.append(text.data(), text.size());
      return;
    }
    utf16_.clear();
    AppendUtf16(utf16_, text);
    if (utf16_.size() > kMaxCellChars) {
      size_t n = kMaxCellChars;
      if (utf16_[n - 1] >= 0xD800 && utf16_[n - 1] <= 0xDBFF) --n;  // keep a pair whole
      utf16_.resize(n);
    }
    bool narrow = true;
    for (char16_t c : utf16_) narrow = narrow && c <= 0xFF;
    Put16(entry_, static_cast<uint32_t>(utf16_.size()));
    entry_ += narrow ? '\0' : '\x01';
    for (char16_t c : utf16_) {
      if (narrow) {
        entry_ += static_cast<char>(c);
      } else {
        Put16(entry_, c);
      }
    }
  }

  static uint32_t Hash(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
  }

  void Grow() {
    std::vector<uint32_t> slots(slots_.size() * 2, 0);
    const size_t mask = slots.size() - 1;
    for (uint32_t i = 0; i < hashes_.size(); ++i) {
      size_t at = hashes_[i] & mask;
      while (slots[at] != 0) at = (at + 1) & mask;
      slots[at] = i + 1;
    }
    slots_.swap(slots);
  }

  std::string pool_;
  std::vector<uint32_t> offsets_;
  std::vector<uint32_t> hashes_;
  std::vector<uint32_t> slots_;  // index + 1, 0 for a free slot
  uint32_t total_ = 0;
  std::string entry_;
  std::u16string utf16_;
};

XlsWriter::XlsWriter(ByteSink& sink, std::string sheetName, bool titleRow)
    : sink_(sink), sheetName_(std::move(sheetName)), titleRow_(titleRow), strings_(std::make_unique<SharedStrings>()) {}

XlsWriter::~XlsWriter() = default;

void XlsWriter::Begin(const std::vector<Field>& fields) {
  if (!IsValidSheetName(sheetName_))
    throw ExchangeError("Sheet name " + sheetName_ + " is not valid");
  if (fields.size() > kMaxColumns)
    throw ExchangeError("An Excel 97-2003 sheet holds at most 256 columns, not " + std::to_string(fields.size()));
  fields_ = fields;
  StartSheet();
}

void XlsWriter::StartSheet() {
  Sheet sheet;
  if (sheets_.empty()) {
    sheet.Name = sheetName_;
  } else {
    // "Name (2)", shortening the name so that the whole stays within 31
    // characters.
    const std::string suffix = " (" + std::to_string(sheets_.size() + 1) + ")";
    std::string base = sheetName_;
    while (!base.empty() && Utf16Length(base) + suffix.size() > 31)
      base.resize(Utf8PrefixLength(base, base.size() - 1));
    sheet.Name = base + suffix;
  }
  sheets_.push_back(std::move(sheet));
  if (titleRow_) {
    for (size_t c = 0; c < fields_.size(); ++c) AddText(static_cast<uint16_t>(c), fields_[c].Name, kXfTitle);
    sheets_.back().Rows = 1;
  }
}

void XlsWriter::AddText(uint16_t col, std::string_view text, uint16_t xf) {
  if (text.empty()) return;
  std::string& out = sheets_.back().Cells;
  const uint32_t index = strings_->Add(text);
  Put16(out, kLabelSst);
  Put16(out, 10);
  Put16(out, sheets_.back().Rows);
  Put16(out, col);
  Put16(out, xf);
  Put32(out, index);
}

void XlsWriter::WriteRow(const std::vector<Value>& row) {
  if (sheets_.back().Rows >= kMaxRows) StartSheet();
  Sheet& sheet = sheets_.back();
  std::string& out = sheet.Cells;
  const uint32_t r = sheet.Rows;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const Value& v = row[i];
    const uint16_t col = static_cast<uint16_t>(i);
    auto number = [&](double d, uint16_t xf) {
      Put16(out, kNumber);
      Put16(out, 14);
      Put16(out, r);
      Put16(out, col);
      Put16(out, xf);
      PutDouble(out, d);
    };
    auto rk_integer = [&](int64_t n, uint16_t xf) {
      // A 30-bit integer fits an RK value; others take a NUMBER record.
      if (n < -(int64_t{1} << 29) || n >= (int64_t{1} << 29)) return number(static_cast<double>(n), xf);
      Put16(out, kRk);
      Put16(out, 10);
      Put16(out, r);
      Put16(out, col);
      Put16(out, xf);
      Put32(out, (static_cast<uint32_t>(n) << 2) | 2);
    };
    switch (v.Kind) {
      case ValueKind::Null:
        break;
      case ValueKind::Text:
        AddText(col, v.Text, kXfGeneral);
        break;
      case ValueKind::Integer:
        rk_integer(v.Int, kXfGeneral);
        break;
      case ValueKind::Float:
        if (std::isfinite(v.Float)) number(v.Float, kXfGeneral);
        break;
      case ValueKind::Date:
      case ValueKind::DateTime: {
        if (!v.Date.IsValid()) throw ExchangeError("Field " + fields_[i].Name + " holds an invalid date");
        const int64_t serial = DaySerial(v.Date);
        if (serial < 61) {
          // Before 1 March 1900: the format's day numbers count a 29
          // February 1900 that never was, and none before 1900.
          scratch_.clear();
          if (v.Kind == ValueKind::Date)
            AppendDateText(scratch_, v.Date);
          else
            AppendDateTimeText(scratch_, v.Date);
          AddText(col, scratch_, kXfGeneral);
        } else if (v.Kind == ValueKind::Date) {
          rk_integer(serial, kXfDate);
        } else {
          const double seconds = v.Date.Hour * 3600.0 + v.Date.Minute * 60.0 + v.Date.Second;
          number(static_cast<double>(serial) + seconds / 86400.0, kXfDateTime);
        }
        break;
      }
      case ValueKind::Boolean:
        Put16(out, kBoolErr);
        Put16(out, 8);
        Put16(out, r);
        Put16(out, col);
        Put16(out, kXfGeneral);
        out += v.Bool ? '\x01' : '\0';
        out += '\0';
        break;
    }
  }
  ++sheet.Rows;
}

std::string XlsWriter::Globals(const std::vector<uint32_t>& sheetSizes) const {
  std::string g;
  Record(g, kBof, BofData(0x0005));
  {
    std::string d;
    Put16(d, 1200);
    Record(g, kInterfaceHdr, d);
  }
  Record(g, kMms, std::string(2, '\0'));
  Record(g, kInterfaceEnd, "");
  {
    std::string d;
    Put16(d, 1200);  // texts are UTF-16
    Record(g, kCodePage, d);
  }
  {
    std::string d;
    Put16(d, 0);       // window position
    Put16(d, 0);
    Put16(d, 0x4000);  // window size
    Put16(d, 0x2000);
    Put16(d, 0x0038);  // scroll bars and sheet tabs shown
    Put16(d, 0);       // the first sheet is shown
    Put16(d, 0);
    Put16(d, 1);       // one sheet selected
    Put16(d, 600);     // tab bar width ratio
    Record(g, kWindow1, d);
  }
  Record(g, kDateMode, std::string(2, '\0'));  // days counted from 1900
  {
    std::string d;
    Put16(d, 1);
    Record(g, kPrecision, d);
  }
  Record(g, kBookBool, std::string(2, '\0'));
  // Fonts 0..3 regular (font number 4 is never used), 5 bold.
  for (int i = 0; i < 4; ++i) Record(g, kFont, FontData(false));
  Record(g, kFont, FontData(true));
  Record(g, kFormat, FormatData(kFormatDate, "dd/mm/yyyy"));
  Record(g, kFormat, FormatData(kFormatDateTime, "dd/mm/yyyy hh:mm:ss"));
  // The 15 standard style formats, then the cell formats.
  Record(g, kXf, XfData(0, 0, true, 0x00));
  for (int i = 1; i < 15; ++i) Record(g, kXf, XfData(i < 3 ? 1 : i < 5 ? 2 : 0, 0, true, 0xF4));
  Record(g, kXf, XfData(0, 0, false, 0x00));              // 15 general
  Record(g, kXf, XfData(0, kFormatDate, false, 0x04));    // 16 date
  Record(g, kXf, XfData(5, 0, false, 0x08));              // 17 title (bold)
  Record(g, kXf, XfData(0, kFormatDateTime, false, 0x04));  // 18 date and time
  Record(g, kStyle, std::string("\x00\x80\x00\xFF", 4));  // "Normal"
  // Sheets: their stream positions follow the globals, whose size is known
  // once the shared strings are placed; written as 0 and set below.
  std::vector<size_t> positions;
  for (const Sheet& s : sheets_) {
    std::string d;
    positions.push_back(g.size() + 4);
    Put32(d, 0);
    d += '\0';  // visible
    d += '\0';  // worksheet
    d += ShortString(s.Name);
    Record(g, kBoundSheet, d);
  }

  // Shared strings, split into CONTINUE records of at most 8224 bytes; a
  // string's header is never split, its characters may be (the
  // continuation starts with the flags byte again).
  const SharedStrings& sst = *strings_;
  const uint32_t unique = sst.Unique();
  uint32_t perBucket = (unique + 127) / 128;
  if (perBucket < 8) perBucket = 8;
  std::string ext;
  Put16(ext, perBucket);
  size_t recordStart = g.size();
  Put16(g, kSst);
  Put16(g, 0);
  Put32(g, sst.Total());
  Put32(g, unique);
  auto close_record = [&]() {
    const size_t len = g.size() - recordStart - 4;
    g[recordStart + 2] = static_cast<char>(len & 0xFF);
    g[recordStart + 3] = static_cast<char>(len >> 8);
  };
  auto open_continue = [&]() {
    close_record();
    recordStart = g.size();
    Put16(g, kContinue);
    Put16(g, 0);
  };
  for (uint32_t i = 0; i < unique; ++i) {
    const std::string_view e = sst.Entry(i);
    const size_t unit = e[2] ? 2 : 1;
    size_t used = g.size() - recordStart - 4;
    if (used + 3 + unit > kMaxRecordData) open_continue();
    if (i % perBucket == 0) {
      Put32(ext, static_cast<uint32_t>(g.size()));
      Put16(ext, static_cast<uint32_t>(g.size() - recordStart));
      Put16(ext, 0);
    }
    g.append(e.data(), 3);
    std::string_view chars = e.substr(3);
    while (true) {
      used = g.size() - recordStart - 4;
      size_t room = kMaxRecordData - used;
      room -= room % unit;
      const size_t take = chars.size() < room ? chars.size() : room;
      g.append(chars.data(), take);
      chars.remove_prefix(take);
      if (chars.empty()) break;
      open_continue();
      g += e[2];
    }
  }
  close_record();
  Record(g, kExtSst, ext);
  Record(g, kEof, "");

  uint32_t at = static_cast<uint32_t>(g.size());
  for (size_t s = 0; s < sheets_.size(); ++s) {
    Set32(g, positions[s], at);
    at += sheetSizes[s];
  }
  return g;
}

void XlsWriter::Finish() {
  // Each sheet: BOF, column widths, dimensions, the cells, window, EOF.
  std::vector<std::string> heads, tails;
  std::vector<uint32_t> sizes;
  for (size_t s = 0; s < sheets_.size(); ++s) {
    const Sheet& sheet = sheets_[s];
    std::string head;
    Record(head, kBof, BofData(0x0010));
    for (size_t c = 0; c < fields_.size(); ++c) {
      // Wide enough for the title and a typical value, within reason.
      size_t chars = fields_[c].Name.size();
      const size_t width = static_cast<size_t>(EffectiveWidth(fields_[c]));
      if (width > chars) chars = width;
      chars = chars < 8 ? 8 : chars > 60 ? 60 : chars;
      std::string d;
      Put16(d, static_cast<uint32_t>(c));
      Put16(d, static_cast<uint32_t>(c));
      Put16(d, static_cast<uint32_t>((chars + 1) * 256));
      Put16(d, kXfGeneral);
      Put16(d, 0);
      Put16(d, 0);
      Record(head, kColInfo, d);
    }
    {
      std::string d;
      const bool empty = sheet.Rows == 0 || fields_.empty();
      Put32(d, 0);
      Put32(d, empty ? 0 : sheet.Rows);
      Put16(d, 0);
      Put16(d, empty ? 0 : static_cast<uint32_t>(fields_.size()));
      Put16(d, 0);
      Record(head, kDimensions, d);
    }
    std::string tail;
    {
      std::string d;
      Put16(d, s == 0 ? 0x06B6 : 0x00B6);  // grid, headers, zeros; the first sheet selected and shown
      Put16(d, 0);
      Put16(d, 0);
      Put16(d, 0x40);
      Put16(d, 0);
      Put16(d, 0);
      Put16(d, 0);
      Put16(d, 0);
      Put16(d, 0);
      Record(tail, kWindow2, d);
    }
    Record(tail, kEof, "");
    const uint64_t size = uint64_t{head.size()} + sheet.Cells.size() + tail.size();
    if (size >= UINT32_MAX) throw ExchangeError("The workbook is larger than 4 GiB");
    sizes.push_back(static_cast<uint32_t>(size));
    heads.push_back(std::move(head));
    tails.push_back(std::move(tail));
  }
  const std::string globals = Globals(sizes);
  CompoundStream workbook;
  workbook.Name = "Workbook";
  workbook.Chunks.push_back(globals);
  uint64_t total = globals.size();
  for (size_t s = 0; s < sheets_.size(); ++s) {
    workbook.Chunks.push_back(heads[s]);
    workbook.Chunks.push_back(sheets_[s].Cells);
    workbook.Chunks.push_back(tails[s]);
    total += sizes[s];
  }
  // The container keeps streams under 4096 bytes elsewhere; a small
  // workbook is padded after its last record instead.
  const std::string padding(total < 4096 ? 4096 - total : 0, '\0');
  if (!padding.empty()) workbook.Chunks.push_back(padding);
  WriteCompoundFile(sink_, {workbook}, kExcelWorkbookClassId);
  sink_.Finish();
}

}  // namespace brask::exchange
