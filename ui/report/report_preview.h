// The preview window ("Print Preview") every report sent to the screen
// opens, and its page viewer.
//
// TReportViewer shows one page of a document at a time, asking the
// document for a page only when it is to be shown (so a long report opens
// at once): zoom to the whole page, to the page width, or to a percentage
// of the printed size; scrolls with its bars, the wheel (a step is the
// wheel's delta / 5 pixels) and the keys its window passes on.
//
// TfrmMyprevue (caption "Print Preview"): a bar with Print
// (spbPreviewPrint), AutoSearch (spbAutoSearch; our reports have no auto
// search, so it stays hidden and the other buttons sit in its place), and
// pnlStandardButtons: Whole Page, Page Width, 100 %, First, Prior, Next,
// Last, the page edit (mskPreviewPage: Enter goes to the page typed), the
// percentage edit (mskPreviewPercentage: Enter zooms to the number typed,
// 100 when there is none), Close; the viewer ppViewer1 and a status bar.
// Keys in the window and both edits: Ctrl+PgUp/PgDn/Home/End prior, next,
// first, last page; PgUp/Up and PgDn/Down scroll by one visible height,
// Left/Right by one visible width; Esc closes. While the report prints
// from here the edits are disabled and Close reads "Cancel": it cancels
// the print and the window stays open.
#pragma once

#include <QAbstractScrollArea>
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "ui/report/report.h"

class QLabel;
class QLineEdit;
class QStatusBar;
class QToolButton;

namespace brask::ui::report {

class TPrintJob;
class TReportDocument;

// The page typed (from 1); none when the text holds no number.
std::optional<int> ParsePreviewPage(const QString& text);
// The percentage typed: its leading number, 100 when it has none; kept
// within kMinZoomPercent..kMaxZoomPercent.
int ParsePreviewPercentage(const QString& text);
inline constexpr int kMinZoomPercent = 10;
inline constexpr int kMaxZoomPercent = 999;

class TReportViewer : public QAbstractScrollArea {
 public:
  explicit TReportViewer(TReportDocument& doc, QWidget* parent = nullptr);

  // The page shown, from 0.
  int PageIndex() const { return page_; }
  // Goes to index (from 0), or to the last page when the report has fewer;
  // a failure while making the page is shown as an unhandled exception.
  void GotoPage(int index);
  void FirstPage() { GotoPage(0); }
  void PriorPage() { GotoPage(page_ - 1); }
  void NextPage() { GotoPage(page_ + 1); }
  void LastPage();

  TZoomMode ZoomMode() const { return mode_; }
  void SetZoomMode(TZoomMode mode);
  // Percent zoom (clamped).
  void SetZoomPercent(int percent);
  // The zoom shown, as a percentage of the printed size.
  int ZoomPercent() const;
  double PixelsPerMm() const;

  void ScrollVertical(int pixels);
  void ScrollHorizontal(int pixels);

  // "Page n of m" once every page is known, "Page n" before.
  QString StatusText() const;

  std::function<void()> OnPageChanged;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void UpdateScrollBars();
  double ScreenPixelsPerMm() const;

  TReportDocument& doc_;
  int page_ = 0;
  TZoomMode mode_ = TZoomMode::PageWidth;
  int percent_ = 100;
};

class TfrmMyprevue : public QDialog {
 public:
  TfrmMyprevue(TReport& report, TReportDocument& doc, QWidget* parent = nullptr);
  ~TfrmMyprevue() override;

  TReport& Report() const { return report_; }
  TReportViewer* Viewer() const { return ppViewer1; }
  bool Printing() const { return job_ != nullptr; }
  // Prints the whole report on the printer (the installed printer setup
  // first); returns when done or cancelled.
  void Print();
  // After each page printed from here (tests).
  std::function<void(int page, int count)> OnPagePrinted;

  QWidget* pnlPreviewBar;
  QToolButton* spbPreviewPrint;
  QToolButton* spbAutoSearch;
  QWidget* pnlStandardButtons;
  QToolButton* spbPreviewWhole;
  QToolButton* spbPreviewWidth;
  QToolButton* spbPreview100Percent;
  QToolButton* spbPreviewFirst;
  QToolButton* spbPreviewPrior;
  QToolButton* spbPreviewNext;
  QToolButton* spbPreviewLast;
  QLineEdit* mskPreviewPage;
  QLineEdit* mskPreviewPercentage;
  QToolButton* spbPreviewClose;
  TReportViewer* ppViewer1;
  QStatusBar* statusBar;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Also what closing the window does.
  void reject() override;

 private:
  bool HandleKey(QKeyEvent* event, bool inEdit);
  void PageChanged();
  void ZoomChanged();
  void SetPrintState(bool printing);
  void CloseClicked();

  TReport& report_;
  TReportDocument& doc_;
  TPrintJob* job_ = nullptr;
};

// Maximises the preview and zooms it to the page width.
void MaximizePreview(TfrmMyprevue& preview);

}  // namespace brask::ui::report
