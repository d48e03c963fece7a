/*
 * Lines are held in a vector, and edits are wrapped in a pair of calls, Changing before and
 * Changed after, which fire the two events. Between BeginUpdate and EndUpdate these events are
 * merged: three Adds give one OnChanging at the first and one OnChange at the outermost EndUpdate.
 * Indexes are checked before Changing, so a bad index raises without firing an event.
 */
#include "platform/dataset/string_list.h"

#include <cctype>

#include "platform/dataset/database_error.h"
#include "platform/os/name_text.h"

namespace brask::data {

namespace {
[[noreturn]] void ListIndexError(int index) {
  throw EListError(FormatMessage(MessageText(Msg::ListIndexError), {std::to_string(index)}));
}
}  // namespace

const std::string& TStringList::operator[](int index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
  return lines_[static_cast<size_t>(index)];
}

void TStringList::Put(int index, const std::string& value) {
  if (index < 0 || index >= Count()) ListIndexError(index);
  Changing();
  lines_[static_cast<size_t>(index)] = value;
  Changed();
}

int TStringList::Add(const std::string& value) {
  Insert(Count(), value);
  return Count() - 1;
}

void TStringList::Insert(int index, const std::string& value) {
  // Count() itself is allowed here, which is how Add appends.
  if (index < 0 || index > Count()) ListIndexError(index);
  Changing();
  lines_.insert(lines_.begin() + index, value);
  Changed();
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) ListIndexError(index);
  Changing();
  lines_.erase(lines_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  if (lines_.empty()) return;
  Changing();
  lines_.clear();
  Changed();
}

// Returns the first match ignoring case, or -1.
int TStringList::IndexOf(const std::string& value) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (os::SameText(lines_[i], value)) return static_cast<int>(i);
  }
  return -1;
}

std::string TStringList::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += '\n';
  }
  return text;
}

// CR, LF and CR LF each end one line. A final line break adds no empty line, so the output of Text
// reads back as the same list: "a\n\nb\n" gives a, an empty line and b.
void TStringList::SetText(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  bool pending = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      pending = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
      pending = true;
    }
  }
  // Keeps a last line that has no line break after it.
  if (pending) lines.push_back(line);
  Changing();
  lines_ = std::move(lines);
  Changed();
}

std::string TStringList::Joined(const std::string& delimiter) const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += delimiter;
    out += lines_[i];
  }
  return out;
}

// Empty pieces are kept: "a;;b" split at ";" gives a, an empty line and b, and "a;" gives a and an
// empty line. Empty text gives no lines.
void TStringList::SetDelimitedText(const std::string& text, char delimiter) {
  std::vector<std::string> lines;
  if (!text.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t pos = text.find(delimiter, start);
      lines.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
      if (pos == std::string::npos) break;
      start = pos + 1;
    }
  }
  Changing();
  lines_ = std::move(lines);
  Changed();
}

void TStringList::BeginUpdate() { ++update_count_; }

void TStringList::EndUpdate() {
  // Updates nest, and a surplus EndUpdate leaves the counter at 0.
  if (update_count_ > 0) --update_count_;
  if (update_count_ == 0) {
    changing_sent_ = false;
    if (change_pending_) {
      // Cleared before the event, so that a handler which starts an update of its own does not
      // find the old flag still set.
      change_pending_ = false;
      if (OnChange) OnChange(this);
    }
  }
}

void TStringList::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TStringList*>(source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // Assigning the list to itself fires no events.
  if (other == this) return;
  Changing();
  lines_ = other->lines_;
  Changed();
}

void TStringList::Changing() {
  if (update_count_ > 0) {
    // Only the first change of an update block announces itself.
    if (changing_sent_) return;
    changing_sent_ = true;
  }
  if (OnChanging) OnChanging(this);
}

void TStringList::Changed() {
  if (update_count_ > 0) {
    change_pending_ = true;
    return;
  }
  if (OnChange) OnChange(this);
}

}  // namespace brask::data
