// What the report tests share: a scratch folder, the text of a PDF as the
// independent reader pdftotext gives it, and a PNG of one PDF page made by
// pdftoppm.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>

namespace brask::ui::report::testing {

// Runs program with args and returns its standard output; a program that
// fails or does not end within a generous bound fails the test.
inline std::string RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  EXPECT_TRUE(p.waitForFinished(120000)) << program.toStdString() << " did not finish";
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput().toStdString();
}

// pdftotext's text of the file; layout keeps the columns of each line.
inline std::string PdfText(const std::string& pdf, bool layout = true) {
  QStringList args;
  if (layout) args << QStringLiteral("-layout");
  args << QString::fromStdString(pdf) << QStringLiteral("-");
  return RunTool(QStringLiteral("pdftotext"), args);
}

// Page page (from 1) of the PDF as png (pdftoppm at 60 dpi).
inline void PdfPageToPng(const std::string& pdf, int page, const std::string& png) {
  const std::string stem = png.substr(0, png.size() - 4);
  RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                                       QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                       QString::number(page), QStringLiteral("-singlefile"),
                                       QString::fromStdString(pdf), QString::fromStdString(stem)});
}

// How often needle occurs in text.
inline int Occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/brask_report_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

}  // namespace brask::ui::report::testing
