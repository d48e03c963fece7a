// The reader of report template files. A template is a JSON object (the
// format is described in ui/report/README.md); the reader accepts only
// what the format defines and checks every size, count and position
// before anything is built, so a damaged or hostile file is refused with
// a message naming the file, the place in it and the problem, and never
// yields a layout the renderer cannot place on a page.
#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>
#include <string>

#include "ui/report/format/report_template.h"

namespace brask::ui::report {

// Limits of a template.
inline constexpr qint64 kMaxTemplateFileSize = 1 << 20;  // bytes
inline constexpr int kMaxGroups = 10;
inline constexpr int kMaxBandElements = 500;
inline constexpr int kMaxReportElements = 2000;
inline constexpr int kMaxColumns = 10;
inline constexpr int kMaxValueFields = 8;
inline constexpr int kMaxNameLength = 64;    // names of bands, elements, groups, fields
inline constexpr int kMaxTextLength = 2000;  // a label's text
inline constexpr int kMaxFormatLength = 40;
inline constexpr double kMinFontSize = 4;
inline constexpr double kMaxFontSize = 96;
inline constexpr double kMaxMargin = 50;  // millimetres
inline constexpr double kMinLineWeight = 0.05;
inline constexpr double kMaxLineWeight = 5;

// A refused template: what() is "Invalid report template <file>: <where>:
// <problem>", where is a path into the file ("detail.elements[2].width")
// or "offset <n>" for text that is no JSON.
class EReportTemplateError : public std::runtime_error {
 public:
  EReportTemplateError(const std::string& file, const std::string& where, const std::string& problem);
  const std::string& File() const { return file_; }
  const std::string& Where() const { return where_; }
  const std::string& Problem() const { return problem_; }

 private:
  std::string file_;
  std::string where_;
  std::string problem_;
};

// Reads a template from its bytes; fileName only names it in errors.
// Throws EReportTemplateError.
TReportTemplate ParseReportTemplate(const QByteArray& bytes, const std::string& fileName);
// Reads the file (at most kMaxTemplateFileSize bytes). A file that cannot
// be read is EReportTemplateError too, its problem the system's reason.
TReportTemplate LoadReportTemplate(const std::string& path);

}  // namespace brask::ui::report
