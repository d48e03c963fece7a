// The three text formats of the export. Every line ends with CR LF.
//
// - Tab (TabWriter): a header line of the field names, then one line per
//   row, values separated by a tab, nothing quoted.
// - Comma (CommaWriter): no header; every value in double quotes, a
//   double quote inside a value doubled, values separated by commas.
// - Fixed width (SdfWriter): no header, no separators, no quotes; every
//   value takes exactly its field's width in bytes (EffectiveWidth):
//   Integer and Float fields are aligned right (padded on the left), all
//   others aligned left (padded on the right) and cut to the width on a
//   character boundary. A number too long for its width is written as
//   that many "*", never cut. A Float field with Decimals > 0 is written
//   with exactly that many digits after the point. Quoting has no meaning
//   when every value has its own columns, so nothing is quoted.
//
// One row is one line in every format: inside a value a CR LF pair, a CR
// or a LF becomes one blank, and in the tab format a tab becomes a blank
// too, so that no value can start a new line or a new column. Texts are
// written as their UTF-8 bytes.
#pragma once

#include <string>
#include <vector>

#include "platform/export/export_writer.h"

namespace brask::exchange {

class TabWriter : public ExportWriter {
 public:
  explicit TabWriter(ByteSink& sink) : sink_(sink) {}
  void Begin(const std::vector<Field>& fields) override;
  void WriteRow(const std::vector<Value>& row) override;
  void Finish() override;

 private:
  ByteSink& sink_;
  std::vector<Field> fields_;
  std::string line_, value_;
};

class CommaWriter : public ExportWriter {
 public:
  explicit CommaWriter(ByteSink& sink) : sink_(sink) {}
  void Begin(const std::vector<Field>& fields) override;
  void WriteRow(const std::vector<Value>& row) override;
  void Finish() override;

 private:
  ByteSink& sink_;
  std::vector<Field> fields_;
  std::string line_, value_;
};

class SdfWriter : public ExportWriter {
 public:
  explicit SdfWriter(ByteSink& sink) : sink_(sink) {}
  void Begin(const std::vector<Field>& fields) override;
  void WriteRow(const std::vector<Value>& row) override;
  void Finish() override;

 private:
  ByteSink& sink_;
  std::vector<Field> fields_;
  std::vector<int> widths_;
  std::string line_, value_;
};

// Appends text with every CR LF pair, CR and LF (and, when tabs is true,
// every tab) turned into one blank.
void AppendOneLine(std::string& out, const std::string& text, bool tabs);

// A number as the fixed-width and dBASE formats write it: a Float with
// decimals > 0 in fixed notation with that many digits after the point,
// otherwise as AppendValueText.
void AppendNumberText(std::string& out, const Value& value, int decimals, const Field& field);

}  // namespace brask::exchange
