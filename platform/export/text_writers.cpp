/*
 * Writes rows as tab-separated, quoted comma-separated or fixed-width lines. Each writer copies
 * the fields in Begin, builds a row in line_, and hands the sink the complete line, so an invalid
 * date that throws midway leaves no partial line behind. AppendOneLine and AppendNumberText hold
 * the rules shared between formats; the dBASE writer uses the latter too.
 */
#include "platform/export/text_writers.h"

#include <charconv>
#include <cmath>

#include "platform/export/text_encoding.h"

namespace brask::exchange {

// Copies the runs between breaks in one piece each; start marks the first character not yet
// copied.
void AppendOneLine(std::string& out, const std::string& text, bool tabs) {
  const size_t n = text.size();
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n' && !(tabs && c == '\t')) continue;
    out.append(text, start, i - start);
    out += ' ';
    // Skips the LF of a pair, so "a\r\nb" gives one blank and not two.
    if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  out.append(text, start, n - start);
}

void AppendNumberText(std::string& out, const Value& value, int decimals, const Field& field) {
  if (value.Kind == ValueKind::Float && decimals > 0 && std::isfinite(value.Float)) {
    // Room for the longest case: a sign, 309 digits, the point and 30 decimals make 341
    // characters.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.Float, std::chars_format::fixed,
                                   decimals > 30 ? 30 : decimals);
    if (ec == std::errc()) {
      out.append(buf, end);
      return;
    }
  }
  // Also takes integers, nulls, dates and Booleans, which is why SdfWriter can send every value
  // that is not text through here.
  AppendValueText(out, value, field);
}

// --- Tab --------------------------------------------------------------------

void TabWriter::Begin(const std::vector<Field>& fields) {
  fields_ = fields;
  line_.clear();
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) line_ += '\t';
    AppendOneLine(line_, fields_[i].Name, true);
  }
  line_ += "\r\n";
  sink_.Write(line_);
}

void TabWriter::WriteRow(const std::vector<Value>& row) {
  line_.clear();
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) line_ += '\t';
    const Value& v = row[i];
    if (v.Kind == ValueKind::Text) {
      AppendOneLine(line_, v.Text, true);
    } else {
      AppendValueText(line_, v, fields_[i]);
    }
  }
  line_ += "\r\n";
  sink_.Write(line_);
}

void TabWriter::Finish() { sink_.Finish(); }

// --- Comma ------------------------------------------------------------------

void CommaWriter::Begin(const std::vector<Field>& fields) { fields_ = fields; }

// Every value is quoted, whatever its kind, so a null comes out as two quotes with nothing
// between.
void CommaWriter::WriteRow(const std::vector<Value>& row) {
  line_.clear();
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) line_ += ',';
    line_ += '"';
    const Value& v = row[i];
    const std::string* text = &v.Text;
    if (v.Kind != ValueKind::Text) {
      value_.clear();
      AppendValueText(value_, v, fields_[i]);
      text = &value_;
    }
    // Double the quotes, flatten the line breaks.
    const std::string& t = *text;
    size_t start = 0;
    for (size_t k = 0; k < t.size(); ++k) {
      const char c = t[k];
      if (c == '"') {
        // The run copied includes the quote itself, and the next line adds the second: a"b becomes
        // "a""b".
        line_.append(t, start, k + 1 - start);
        line_ += '"';
        start = k + 1;
      } else if (c == '\r' || c == '\n') {
        line_.append(t, start, k - start);
        line_ += ' ';
        if (c == '\r' && k + 1 < t.size() && t[k + 1] == '\n') ++k;
        start = k + 1;
      }
    }
    line_.append(t, start, t.size() - start);
    line_ += '"';
  }
  line_ += "\r\n";
  sink_.Write(line_);
}

void CommaWriter::Finish() { sink_.Finish(); }

// --- Fixed width ------------------------------------------------------------

void SdfWriter::Begin(const std::vector<Field>& fields) {
  fields_ = fields;
  widths_.clear();
  // Kept in step with fields_, one width per field, so WriteRow need not work them out for each
  // row.
  for (const Field& f : fields_) widths_.push_back(EffectiveWidth(f));
}

void SdfWriter::WriteRow(const std::vector<Value>& row) {
  line_.clear();
  for (size_t i = 0; i < fields_.size(); ++i) {
    const Field& f = fields_[i];
    const size_t width = static_cast<size_t>(widths_[i]);
    const Value& v = row[i];
    value_.clear();
    if (v.Kind == ValueKind::Text) {
      // Flattened before it is measured, because a CR LF pair shrinks to one byte. Tabs stay, as
      // columns here go by position.
      AppendOneLine(value_, v.Text, false);
    } else {
      AppendNumberText(value_, v, f.Decimals, f);
    }
    // The field's type decides, not the value's kind: a text in an Integer field is aligned right,
    // and turns to stars if too long.
    const bool numeric = f.Type == FieldType::Integer || f.Type == FieldType::Float;
    if (numeric) {
      if (value_.size() > width) {
        // At width 3, 1234 is written as "***".
        line_.append(width, '*');
      } else {
        line_.append(width - value_.size(), ' ');
        line_ += value_;
      }
    } else {
      const size_t n = Utf8PrefixLength(value_, width);
      line_.append(value_, 0, n);
      line_.append(width - n, ' ');
    }
  }
  line_ += "\r\n";
  sink_.Write(line_);
}

void SdfWriter::Finish() { sink_.Finish(); }

}  // namespace brask::exchange
