/*
 * Decodes fixed-length records into rows of typed values, from a file or from memory behind one
 * small input interface. Both constructors set up the input and run Open, which checks the header,
 * builds the field list and proves that the records fit the file. Next then reads blocks of whole
 * records, steps over deleted ones and hands the rest to Decode. Decode makes no bounds checks of
 * its own: it relies on the lengths and offsets Open accepted.
 */
#include "platform/export/dbf_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/export/byte_sink.h"
#include "platform/export/text_encoding.h"
#include "platform/os/name_text.h"

namespace brask::exchange {

// Callers put errno into their messages, so an implementation must set it on every failure, even
// where no system call was made.
class DbfInput {
 public:
  virtual ~DbfInput() = default;
  virtual uint64_t Size() const = 0;
  // Reads exactly n bytes at offset; false when that fails, with errno
  // set.
  virtual bool ReadAt(uint64_t offset, char* out, size_t n) = 0;
};

namespace {

// Records are read this many bytes at a time (at least one record).
constexpr size_t kBlockBytes = 1 << 16;

// Takes ownership of the descriptor and closes it when destroyed. The size is the one seen at
// opening; a file that shrinks later shows up as a failed read.
class FileInput : public DbfInput {
 public:
  FileInput(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileInput() override { ::close(fd_); }
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, char* out, size_t n) override {
    while (n > 0) {
      // pread may return fewer bytes than asked, so the loop advances until all n are there. The
      // offset is passed explicitly, so the descriptor's own position plays no part.
      ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (got == 0) {
        errno = EIO;  // the file became shorter while it was read
        return false;
      }
      out += got;
      offset += static_cast<uint64_t>(got);
      n -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_;
};

class MemoryInput : public DbfInput {
 public:
  explicit MemoryInput(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, char* out, size_t n) override {
    // Written as a subtraction because offset + n could wrap around; the first test keeps the
    // subtraction itself from going below zero.
    if (offset > bytes_.size() || n > bytes_.size() - offset) {
      errno = EIO;
      return false;
    }
    std::memcpy(out, bytes_.data() + offset, n);
    return true;
  }

 private:
  std::string bytes_;
};

// Low byte first: 41 01 gives 0x0141, 321. The casts to unsigned char stop bytes from 0x80 up
// turning negative and spoiling the upper bits.
uint32_t LE16(const char* p) {
  return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8;
}
uint32_t LE32(const char* p) { return LE16(p) | LE16(p + 2) << 16; }

bool KnownVersion(unsigned char v) {
  switch (v) {
    case 0x03:  // dBASE III, IV, V without memo
    case 0x04:
    case 0x05:
    case 0x83:  // dBASE III with memo
    case 0x8B:  // dBASE IV with memo
    case 0xCB:
    case 0x30:  // FoxPro
    case 0x31:
    case 0x32:
    case 0x43:
    case 0x63:
    case 0xF5:  // FoxPro with memo
    case 0xFB:
      return true;
    default:
      return false;
  }
}

const char* CodePageOf(unsigned char driver) {
  switch (driver) {
    case 0x01: return "ibm-437";
    case 0x02: return "ibm-850";
    case 0x64: return "ibm-852";
    case 0x65: return "ibm-866";
    case 0xC8: return "windows-1250";
    case 0xC9: return "windows-1251";
    default: return "windows-1252";
  }
}

// Strips both ends, as numbers are usually padded on the left. A field of nothing but blanks or
// zero bytes gives an empty view.
std::string_view TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\0')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0')) --e;
  return s.substr(b, e - b);
}

}  // namespace

DbfReader::DbfReader(const std::string& path) : name_(path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ExchangeError("Cannot open file " + path + ": " + std::strerror(errno));
  struct stat st;
  // No object owns the descriptor yet, so it must be closed by hand before throwing. The code is
  // kept in a variable because close may change errno.
  int error = 0;
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (error != 0) {
    ::close(fd);
    throw ExchangeError("Cannot open file " + path + ": " + std::strerror(error));
  }
  // From here the input owns the descriptor; if Open throws, destroying input_ closes the file.
  input_ = std::make_unique<FileInput>(fd, static_cast<uint64_t>(st.st_size));
  Open();
}

DbfReader::DbfReader(std::string bytes, const std::string& name)
    : input_(std::make_unique<MemoryInput>(std::move(bytes))), name_(name) {
  Open();
}

DbfReader::~DbfReader() = default;

void DbfReader::Damaged(const std::string& why) const {
  throw ExchangeError("File " + name_ + " is damaged: " + why);
}

void DbfReader::Open() {
  const uint64_t size = input_->Size();
  char header[32];
  // 65 bytes is the least a table can have: the 32-byte header, one 32-byte field descriptor and
  // the closing CR.
  if (size < 32 + 32 + 1 || !input_->ReadAt(0, header, sizeof header) ||
      !KnownVersion(static_cast<unsigned char>(header[0])))
    throw ExchangeError("File " + name_ + " is not a dBASE table");
  // The year is stored as a count from 1900: 124 means 2024.
  lastUpdate_.Year = static_cast<int16_t>(1900 + static_cast<unsigned char>(header[1]));
  lastUpdate_.Month = static_cast<uint8_t>(header[2]);
  lastUpdate_.Day = static_cast<uint8_t>(header[3]);
  count_ = LE32(header + 4);
  headerLength_ = LE16(header + 8);
  recordLength_ = LE16(header + 10);
  codePage_ = CodePageOf(static_cast<unsigned char>(header[29]));

  // The descriptors run from byte 32 to a CR, which must lie inside the
  // header (FoxPro headers carry 263 more bytes after it).
  if (headerLength_ < 32 + 32 + 1 || headerLength_ > size)
    Damaged("its header length " + std::to_string(headerLength_) + " does not fit the file");
  // Holds the header without its first 32 bytes. The length check above keeps this subtraction
  // from wrapping.
  std::string descriptors(headerLength_ - 32, '\0');
  if (!input_->ReadAt(32, descriptors.data(), descriptors.size()))
    throw ExchangeError("Cannot read file " + name_ + ": " + std::strerror(errno));
  // Offsets are summed from the lengths, not read from the file. Fields of 10 and 8 bytes get
  // offsets 1 and 11, and offset ends at 19, the shortest record that can hold them.
  uint32_t offset = 1;  // the deletion flag comes first
  size_t at = 0;
  while (true) {
    if (at >= descriptors.size()) Damaged("its field list has no end");
    if (descriptors[at] == '\x0D') break;
    // A descriptor must lie whole inside the header, or the reads at d[11] to d[17] could pass its
    // end.
    if (at + 32 > descriptors.size()) Damaged("its field list has no end");
    const char* d = descriptors.data() + at;
    DbfFieldInfo f;
    // A name that uses all 11 bytes has no terminating zero, so the length is bounded.
    const size_t nameLength = ::strnlen(d, 11);
    f.Name = ToUtf8(std::string_view(d, nameLength), codePage_);
    f.Type = d[11];
    f.Length = static_cast<unsigned char>(d[16]);
    f.Decimals = static_cast<unsigned char>(d[17]);
    f.Offset = static_cast<int>(offset);
    if (f.Name.empty()) Damaged("field " + std::to_string(fields_.size() + 1) + " has no name");
    if (f.Length == 0) Damaged("field " + f.Name + " has a length of 0");
    // Decode reads eight characters of a date and one of a logical value without checking, so
    // other lengths are refused here.
    if ((f.Type == 'D' && f.Length != 8) || (f.Type == 'L' && f.Length != 1))
      Damaged("field " + f.Name + " has a length of " + std::to_string(f.Length) + " for its type");
    offset += static_cast<uint32_t>(f.Length);
    fields_.push_back(std::move(f));
    at += 32;
  }
  if (fields_.empty()) Damaged("it has no fields");
  // Longer records are accepted and their extra bytes ignored. As there is at least one field of
  // at least one byte, recordLength_ is 2 or more after this, so Next can divide by it.
  if (recordLength_ < offset)
    Damaged("its records of " + std::to_string(recordLength_) + " bytes are shorter than their fields (" +
            std::to_string(offset) + " bytes)");
  // Worked out in 64 bits, since a 32-bit count times the record length can exceed 32 bits. Bytes
  // after the last record are allowed.
  const uint64_t need = static_cast<uint64_t>(headerLength_) + static_cast<uint64_t>(count_) * recordLength_;
  if (need > size)
    Damaged("it should hold " + std::to_string(count_) + " records of " + std::to_string(recordLength_) +
            " bytes after its header but is only " + std::to_string(size) + " bytes long");
}

// With duplicate names the first field wins.
int DbfReader::FieldIndex(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (brask::os::SameText(fields_[i].Name, name)) return static_cast<int>(i);
  return -1;
}

bool DbfReader::Next(std::vector<Value>& row) {
  while (next_ < count_) {
    // True on the first call too, as blockCount_ starts at 0. With records of 100 bytes, 655 are
    // read at once, or fewer when fewer remain.
    if (next_ < blockFirst_ || next_ >= blockFirst_ + blockCount_) {
      // Read ahead as many whole records as fit a block (at least one).
      uint32_t n = static_cast<uint32_t>(kBlockBytes / recordLength_);
      if (n == 0) n = 1;
      if (n > count_ - next_) n = count_ - next_;
      block_.resize(static_cast<size_t>(n) * recordLength_);
      const uint64_t at = headerLength_ + static_cast<uint64_t>(next_) * recordLength_;
      if (!input_->ReadAt(at, block_.data(), block_.size()))
        throw ExchangeError("Cannot read file " + name_ + ": " + std::strerror(errno));
      blockFirst_ = next_;
      blockCount_ = n;
    }
    const char* record = block_.data() + static_cast<size_t>(next_ - blockFirst_) * recordLength_;
    // Advanced before the deletion test, so deleted records count in Position and the loop cannot
    // stall on one.
    ++next_;
    // Any flag byte other than '*' counts as a live record.
    if (record[0] == '*') continue;
    Decode(record, row);
    return true;
  }
  return false;
}

// Expects record to point at recordLength_ readable bytes. The row is resized to the field count,
// so the caller can pass the same vector again.
void DbfReader::Decode(const char* record, std::vector<Value>& row) const {
  row.resize(fields_.size());
  for (size_t i = 0; i < fields_.size(); ++i) {
    const DbfFieldInfo& f = fields_[i];
    Value& v = row[i];
    const std::string_view raw(record + f.Offset, static_cast<size_t>(f.Length));
    switch (f.Type) {
      case 'C': {
        // Blanks at the front belong to the text and stay.
        std::string_view text = raw;
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
        if (IsValidUtf8(text))
          v.SetText(text);
        else
          v.SetText(ToUtf8(text, codePage_));
        break;
      }
      case 'N':
      case 'F': {
        std::string_view t = TrimBlanks(raw);
        // Set first, so that leaving early below, for blanks or for text that does not parse,
        // yields Null.
        v.SetNull();
        if (t.empty()) break;
        const char* b = t.data();
        const char* e = t.data() + t.size();
        // from_chars does not accept a leading plus sign.
        if (*b == '+') ++b;
        // "42" becomes an Integer, "42.0" a Float. Digits too many for 64 bits fail the integer
        // parse and fall through to the Float one, so 99999999999999999999 reads as about 1e20.
        if (t.find_first_of(".eE") == std::string_view::npos) {
          int64_t n = 0;
          auto [p, ec] = std::from_chars(b, e, n);
          if (ec == std::errc() && p == e) {
            v.SetInteger(n);
            break;
          }
        }
        double d = 0;
        auto [p, ec] = std::from_chars(b, e, d);
        // The whole text must be used up: "12,5" stops at the comma and stays Null.
        if (ec == std::errc() && p == e) v.SetFloat(d);
        break;
      }
      case 'D': {
        // Cuts the eight characters into 4, 2 and 2: "20240229" gives 2024, 2 and 29. Other
        // characters produce meaningless numbers, but digits is then false and they are dropped.
        int parts[3] = {0, 0, 0};
        const int widths[3] = {4, 2, 2};
        bool digits = true;
        size_t k = 0;
        for (int part = 0; part < 3; ++part)
          for (int w = 0; w < widths[part]; ++w, ++k) {
            const char c = raw[k];
            digits = digits && c >= '0' && c <= '9';
            parts[part] = parts[part] * 10 + (c - '0');
          }
        v.SetNull();
        if (!digits) break;
        v.SetDate(parts[0], parts[1], parts[2]);
        // Digits alone do not make a date, so one such as "00000000" is tested after it is set and
        // turned back to Null.
        if (!v.Date.IsValid()) v.SetNull();
        break;
      }
      case 'L':
        switch (raw[0]) {
          case 'T': case 't': case 'Y': case 'y': v.SetBoolean(true); break;
          case 'F': case 'f': case 'N': case 'n': v.SetBoolean(false); break;
          default: v.SetNull(); break;
        }
        break;
      default:
        v.SetNull();
        break;
    }
  }
}

}  // namespace brask::exchange
