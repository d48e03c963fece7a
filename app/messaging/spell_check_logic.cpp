/*
 * Walks the words of a text and stops at each one the checker rejects, handing it to the view with
 * its line and suggestions. Start splits the text once; replacing, ignoring or adding then acts on
 * the word on show and calls Advance, which shows the next one or closes the view. The word spans
 * index into text_, so they have to follow every edit made to it.
 */
#include "app/messaging/spell_check_logic.h"

#include "app/shell/message_boxes.h"

namespace brask::messaging {

namespace {

// The line of text around [offset, offset + length), at most about 80
// bytes each side, cut at line ends.
std::string Context(const std::string& text, size_t offset, size_t length) {
  size_t start = text.rfind('\n', offset);
  start = start == std::string::npos ? 0 : start + 1;
  size_t end = text.find('\n', offset + length);
  if (end == std::string::npos) end = text.size();
  // A word at byte 200 of a line that starts at byte 50 is 150 bytes in, so its context starts at
  // byte 120 instead.
  if (offset - start > 80) start = offset - 80;
  if (end - (offset + length) > 80) end = offset + length + 80;
  // Never start or end inside a UTF-8 sequence.
  while (start < offset && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  while (end > offset + length && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string line = text.substr(start, end - start);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

TSpellCheckLogic::TSpellCheckLogic(TSpellCheckView& view, spell::SpellChecker& checker, std::string text)
    : view_(view), checker_(checker), text_(std::move(text)) {}

std::string TSpellCheckLogic::CurrentWord() const {
  if (current_ < 0) return {};
  const spell::WordSpan& w = words_[static_cast<size_t>(current_)];
  return text_.substr(w.offset, w.length);
}

void TSpellCheckLogic::Start() {
  words_ = spell::FindWords(text_);
  next_ = 0;
  current_ = -1;
  ended_ = false;
  Advance();
}

void TSpellCheckLogic::Advance() {
  current_ = -1;
  for (; next_ < words_.size(); ++next_) {
    const spell::WordSpan& w = words_[next_];
    const std::string word = text_.substr(w.offset, w.length);
    if (checker_.Check(word)) continue;
    // next_ moves past the word before it is shown, so the next Advance resumes behind it; the
    // return skips the loop's own increment.
    current_ = static_cast<long>(next_++);
    view_.ShowWord(word, Context(text_, w.offset, w.length), checker_.Suggest(word));
    return;
  }
  ended_ = true;
  shell::ShowMessageByKind("The spelling check is complete.", "info");
  view_.Close(changed_);
}

void TSpellCheckLogic::ReplacePressed(const std::string& replacement) {
  if (ended_ || current_ < 0) return;
  spell::WordSpan& w = words_[static_cast<size_t>(current_)];
  // An unchanged word leaves both the text and changed_ alone. An empty replacement is accepted
  // and deletes the word.
  if (replacement != text_.substr(w.offset, w.length)) {
    text_.replace(w.offset, w.length, replacement);
    // The difference is signed because a replacement may be shorter: "teh" replaced by "a" gives
    // -2, and a later word at offset 10 moves to 8. Without this shift the later spans would cut
    // the wrong bytes.
    const long delta = static_cast<long>(replacement.size()) - static_cast<long>(w.length);
    w.length = replacement.size();
    for (size_t i = static_cast<size_t>(current_) + 1; i < words_.size(); ++i)
      words_[i].offset = static_cast<size_t>(static_cast<long>(words_[i].offset) + delta);
    changed_ = true;
  }
  Advance();
}

void TSpellCheckLogic::IgnorePressed() {
  if (ended_ || current_ < 0) return;
  checker_.Ignore(CurrentWord());
  Advance();
}

void TSpellCheckLogic::AddPressed() {
  if (ended_ || current_ < 0) return;
  if (!checker_.Add(CurrentWord()))
    shell::ShowMessageByKind("The word could not be added to your word list", "warning");
  Advance();
}

void TSpellCheckLogic::ClosePressed() {
  if (ended_) return;
  ended_ = true;
  current_ = -1;
  view_.Close(changed_);
}

}  // namespace brask::messaging
