/*
 * Shows a report's pages on screen and lets the user move, zoom and print. The viewer asks the
 * document for a page when it is wanted, works out its scale from the zoom mode and the view's
 * size, and reports page moves through OnPageChanged. The form around it turns buttons, edits and
 * keys into calls on the viewer and copies page and zoom back to its controls in PageChanged and
 * ZoomChanged. While a print runs, job_ points to it, and closing the form cancels the print
 * instead.
 */
#include "ui/report/report_preview.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "platform/dataset/application_hooks.h"
#include "ui/report/report_devices.h"
#include "ui/report/report_document.h"

namespace brask::ui::report {

namespace {

// Grey border around the page, in screen pixels.
constexpr int kPageMargin = 10;

QString PercentText(int percent) { return QStringLiteral("%1 %").arg(percent); }

}  // namespace

// Reads the digits at the start: "12 %" gives 12, while "", "x1" and "-3" give nothing. Stopping
// at 9 digits keeps toInt from overflowing, as 999999999 still fits in an int.
std::optional<int> ParsePreviewPage(const QString& text) {
  const QString t = text.trimmed();
  qsizetype n = 0;
  while (n < t.size() && n < 9 && t[n].isDigit()) ++n;
  if (n == 0) return std::nullopt;
  return t.left(n).toInt();
}

int ParsePreviewPercentage(const QString& text) {
  const std::optional<int> n = ParsePreviewPage(text);
  if (!n) return 100;
  return std::clamp(*n, kMinZoomPercent, kMaxZoomPercent);
}

// --- TReportViewer ---------------------------------------------------------------------------------

TReportViewer::TReportViewer(TReportDocument& doc, QWidget* parent) : QAbstractScrollArea(parent), doc_(doc) {
  setObjectName(QStringLiteral("ppViewer1"));
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setAutoFillBackground(false);
}

// A negative index means the first page, one past the end the last. The document may have to walk
// rows here, so a data error can surface; it goes to HandleException and the index falls back to a
// page that was made. With no page at all it becomes 0 and paintEvent draws only the background.
void TReportViewer::GotoPage(int index) {
  index = std::max(0, index);
  try {
    if (!doc_.EnsurePage(index)) index = std::max(0, doc_.PagesReady() - 1);
  } catch (...) {
    data::HandleException(nullptr);
    index = std::clamp(index, 0, std::max(0, doc_.PagesReady() - 1));
  }
  if (index != page_) {
    page_ = index;
    verticalScrollBar()->setValue(0);
  }
  viewport()->update();
  // Called even when the page stays the same, since the walk may have ended meanwhile and the
  // status can now name the page count.
  if (OnPageChanged) OnPageChanged();
}

// A failed walk leaves the document complete with the pages it has, so the GotoPage that follows
// raises no second error and shows the last of them.
void TReportViewer::LastPage() {
  try {
    doc_.PageCount();
  } catch (...) {
    data::HandleException(nullptr);
  }
  GotoPage(std::max(0, doc_.PagesReady() - 1));
}

void TReportViewer::SetZoomMode(TZoomMode mode) {
  mode_ = mode;
  UpdateScrollBars();
  viewport()->update();
}

void TReportViewer::SetZoomPercent(int percent) {
  percent_ = std::clamp(percent, kMinZoomPercent, kMaxZoomPercent);
  SetZoomMode(TZoomMode::Percent);
}

double TReportViewer::ScreenPixelsPerMm() const { return logicalDpiX() / 25.4; }

// Before the first page is made the page size is not known, so the screen's scale is used. The
// fitting modes leave the margin free on both sides: in a view of 820 by 620 pixels, a whole page
// of 210 by 297 mm gets the smaller of 800 / 210 = 3.81 and 600 / 297 = 2.02.
double TReportViewer::PixelsPerMm() const {
  if (doc_.PagesReady() == 0) return ScreenPixelsPerMm();
  const TPageSetup& page = doc_.PageSetup();
  const double w = std::max(1, viewport()->width() - 2 * kPageMargin);
  const double h = std::max(1, viewport()->height() - 2 * kPageMargin);
  switch (mode_) {
    case TZoomMode::WholePage:
      return std::min(w / page.Width(), h / page.Height());
    case TZoomMode::PageWidth:
      return w / page.Width();
    case TZoomMode::Percent:
      break;
  }
  return ScreenPixelsPerMm() * percent_ / 100.0;
}

// The scale in use against the screen's: 2.02 pixels per millimetre at 96 dpi, where 100 % is
// 3.78, gives 53.
int TReportViewer::ZoomPercent() const {
  return static_cast<int>(std::lround(PixelsPerMm() / ScreenPixelsPerMm() * 100));
}

void TReportViewer::ScrollVertical(int pixels) { verticalScrollBar()->setValue(verticalScrollBar()->value() + pixels); }

void TReportViewer::ScrollHorizontal(int pixels) {
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() + pixels);
}

// Until the walk has ended PagesReady is only the number so far, so no total is shown.
QString TReportViewer::StatusText() const {
  if (doc_.Complete()) return QStringLiteral("Page %1 of %2").arg(page_ + 1).arg(doc_.PagesReady());
  return QStringLiteral("Page %1").arg(page_ + 1);
}

// The ranges depend on page size, scale and viewport, so they have to be set again when one of
// these changes. At 96 dpi and 100 % a page 210 mm wide takes 794 pixels plus 20 for the margins;
// a view 700 wide leaves a range of 0 to 114.
void TReportViewer::UpdateScrollBars() {
  if (doc_.PagesReady() == 0) return;
  const TPageSetup& page = doc_.PageSetup();
  const double px = PixelsPerMm();
  const int w = static_cast<int>(std::ceil(page.Width() * px)) + 2 * kPageMargin;
  const int h = static_cast<int>(std::ceil(page.Height() * px)) + 2 * kPageMargin;
  horizontalScrollBar()->setRange(0, std::max(0, w - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  verticalScrollBar()->setRange(0, std::max(0, h - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(20);
  horizontalScrollBar()->setSingleStep(20);
}

void TReportViewer::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), QColor(128, 128, 128));
  if (page_ >= doc_.PagesReady()) return;
  const TPageSetup& page = doc_.PageSetup();
  const double px = PixelsPerMm();
  const double pw = page.Width() * px;
  const double ph = page.Height() * px;
  // A page narrower than the view is centred.
  double x = kPageMargin - horizontalScrollBar()->value();
  if (pw + 2 * kPageMargin < viewport()->width()) x = (viewport()->width() - pw) / 2;
  const double y = kPageMargin - verticalScrollBar()->value();
  // A shadow 3 pixels to the right and below; the paper drawn next covers the rest of it. The clip
  // comes after both and keeps items that reach past the page off the grey.
  painter.fillRect(QRectF(x + 3, y + 3, pw, ph), QColor(64, 64, 64));
  painter.fillRect(QRectF(x, y, pw, ph), Qt::white);
  painter.setClipRect(QRectF(x, y, pw, ph));
  PaintReportPage(painter, doc_, page_, px, QPointF(x, y));
}

void TReportViewer::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void TReportViewer::wheelEvent(QWheelEvent* event) {
  // A usual wheel notch is 120, which scrolls 24 pixels; turning away from the user is positive
  // and must move up, hence the sign.
  ScrollVertical(-(event->angleDelta().y() / 5));
  event->accept();
}

// The offsets are read from the scroll bars while painting, so a repaint is all a scroll needs.
void TReportViewer::scrollContentsBy(int, int) { viewport()->update(); }

// --- TfrmMyprevue ----------------------------------------------------------------------------------

TfrmMyprevue::TfrmMyprevue(TReport& report, TReportDocument& doc, QWidget* parent)
    : QDialog(parent), report_(report), doc_(doc) {
  setObjectName(QStringLiteral("frmMyprevue"));
  setWindowTitle(QStringLiteral("Print Preview"));
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
  resize(800, 600);

  auto button = [](QWidget* parent, const char* name, const QString& text, const QString& hint) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setToolTip(hint);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
  };

  pnlPreviewBar = new QWidget(this);
  pnlPreviewBar->setObjectName(QStringLiteral("pnlPreviewBar"));
  auto* bar = new QHBoxLayout(pnlPreviewBar);
  bar->setContentsMargins(4, 2, 4, 2);
  spbPreviewPrint = button(pnlPreviewBar, "spbPreviewPrint", QStringLiteral("Print"), QStringLiteral("Print Report"));
  spbAutoSearch = button(pnlPreviewBar, "spbAutoSearch", QStringLiteral("Search"), QStringLiteral("Auto Search"));
  spbAutoSearch->setVisible(false);
  pnlStandardButtons = new QWidget(pnlPreviewBar);
  pnlStandardButtons->setObjectName(QStringLiteral("pnlStandardButtons"));
  auto* standard = new QHBoxLayout(pnlStandardButtons);
  standard->setContentsMargins(0, 0, 0, 0);
  spbPreviewWhole = button(pnlStandardButtons, "spbPreviewWhole", QStringLiteral("Whole Page"), QStringLiteral("Whole Page"));
  spbPreviewWidth = button(pnlStandardButtons, "spbPreviewWidth", QStringLiteral("Page Width"), QStringLiteral("Page Width"));
  spbPreview100Percent = button(pnlStandardButtons, "spbPreview100Percent", QStringLiteral("100 %"), QStringLiteral("100 %"));
  for (QToolButton* b : {spbPreviewWhole, spbPreviewWidth, spbPreview100Percent}) b->setCheckable(true);
  spbPreviewFirst = button(pnlStandardButtons, "spbPreviewFirst", QStringLiteral("|<"), QStringLiteral("First Page"));
  spbPreviewPrior = button(pnlStandardButtons, "spbPreviewPrior", QStringLiteral("<"), QStringLiteral("Prior Page"));
  mskPreviewPage = new QLineEdit(pnlStandardButtons);
  mskPreviewPage->setObjectName(QStringLiteral("mskPreviewPage"));
  mskPreviewPage->setMaxLength(5);
  mskPreviewPage->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,5}")), this));
  mskPreviewPage->setFixedWidth(mskPreviewPage->fontMetrics().horizontalAdvance(QStringLiteral("999999")) + 12);
  spbPreviewNext = button(pnlStandardButtons, "spbPreviewNext", QStringLiteral(">"), QStringLiteral("Next Page"));
  spbPreviewLast = button(pnlStandardButtons, "spbPreviewLast", QStringLiteral(">|"), QStringLiteral("Last Page"));
  mskPreviewPercentage = new QLineEdit(pnlStandardButtons);
  mskPreviewPercentage->setObjectName(QStringLiteral("mskPreviewPercentage"));
  mskPreviewPercentage->setMaxLength(6);
  mskPreviewPercentage->setFixedWidth(mskPreviewPercentage->fontMetrics().horizontalAdvance(QStringLiteral("999 %")) + 12);
  spbPreviewClose = button(pnlStandardButtons, "spbPreviewClose", QStringLiteral("Close"), QStringLiteral("Close"));
  spbPreviewClose->setMinimumWidth(spbPreviewClose->fontMetrics().horizontalAdvance(spbPreviewClose->text()) + 30);
  for (QWidget* w : std::initializer_list<QWidget*>{spbPreviewWhole, spbPreviewWidth, spbPreview100Percent,
                                                     spbPreviewFirst, spbPreviewPrior, mskPreviewPage, spbPreviewNext,
                                                     spbPreviewLast, mskPreviewPercentage, spbPreviewClose})
    standard->addWidget(w);
  bar->addWidget(spbPreviewPrint);
  bar->addWidget(spbAutoSearch);
  bar->addWidget(pnlStandardButtons);
  bar->addStretch(1);

  ppViewer1 = new TReportViewer(doc_, this);
  statusBar = new QStatusBar(this);
  statusBar->setObjectName(QStringLiteral("staPreview"));
  statusBar->setSizeGripEnabled(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(pnlPreviewBar);
  layout->addWidget(ppViewer1, 1);
  layout->addWidget(statusBar);

  connect(spbPreviewPrint, &QToolButton::clicked, this, [this] { Print(); });
  connect(spbPreviewFirst, &QToolButton::clicked, this, [this] { ppViewer1->FirstPage(); });
  connect(spbPreviewPrior, &QToolButton::clicked, this, [this] { ppViewer1->PriorPage(); });
  connect(spbPreviewNext, &QToolButton::clicked, this, [this] { ppViewer1->NextPage(); });
  connect(spbPreviewLast, &QToolButton::clicked, this, [this] { ppViewer1->LastPage(); });
  // A click toggles a checkable button by itself, so a second click on the active mode would
  // uncheck it; ZoomChanged sets all three from the viewer's state.
  connect(spbPreviewWhole, &QToolButton::clicked, this, [this] {
    ppViewer1->SetZoomMode(TZoomMode::WholePage);
    ZoomChanged();
  });
  connect(spbPreviewWidth, &QToolButton::clicked, this, [this] {
    ppViewer1->SetZoomMode(TZoomMode::PageWidth);
    ZoomChanged();
  });
  connect(spbPreview100Percent, &QToolButton::clicked, this, [this] {
    ppViewer1->SetZoomPercent(100);
    ZoomChanged();
  });
  connect(spbPreviewClose, &QToolButton::clicked, this, [this] { CloseClicked(); });
  ppViewer1->OnPageChanged = [this] { PageChanged(); };

  installEventFilter(this);
  // The form sees the keys before the edits and the viewer do, so paging keys work from each of
  // them.
  mskPreviewPage->installEventFilter(this);
  mskPreviewPercentage->installEventFilter(this);
  ppViewer1->installEventFilter(this);

  // The zoom is set before OnPreviewFormCreate so that the handler can change it, and this form
  // asks for its first page only after the handler. ZoomChanged follows GotoPage because without a
  // page PixelsPerMm gives the screen's scale, not the fitted one.
  if (report_.PreviewZoom == TZoomMode::Percent)
    ppViewer1->SetZoomPercent(100);
  else
    ppViewer1->SetZoomMode(report_.PreviewZoom);
  if (report_.PreviewMaximized) setWindowState(windowState() | Qt::WindowMaximized);
  if (report_.OnPreviewFormCreate) report_.OnPreviewFormCreate(*this);
  ppViewer1->GotoPage(0);
  ZoomChanged();
  ppViewer1->setFocus();
}

TfrmMyprevue::~TfrmMyprevue() = default;

void TfrmMyprevue::PageChanged() {
  mskPreviewPage->setText(QString::number(ppViewer1->PageIndex() + 1));
  mskPreviewPercentage->setText(PercentText(ppViewer1->ZoomPercent()));
  // During a print the status bar is left to the progress messages.
  if (!Printing()) statusBar->showMessage(ppViewer1->StatusText());
}

void TfrmMyprevue::ZoomChanged() {
  const TZoomMode mode = ppViewer1->ZoomMode();
  spbPreviewWhole->setChecked(mode == TZoomMode::WholePage);
  spbPreviewWidth->setChecked(mode == TZoomMode::PageWidth);
  spbPreview100Percent->setChecked(mode == TZoomMode::Percent && ppViewer1->ZoomPercent() == 100);
  mskPreviewPercentage->setText(PercentText(ppViewer1->ZoomPercent()));
}

// Returns true when the key is used up; false lets the widget handle it as well. With Ctrl the
// keys move between pages, without it they scroll the current one by a whole view. Other Ctrl keys
// return false, so that copy and paste still work in the edits.
bool TfrmMyprevue::HandleKey(QKeyEvent* event, bool inEdit) {
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const int key = event->key();
  TReportViewer* v = ppViewer1;
  const int height = v->viewport()->height();
  const int width = v->viewport()->width();
  if (ctrl) {
    switch (key) {
      case Qt::Key_PageUp:
        v->PriorPage();
        return true;
      case Qt::Key_PageDown:
        v->NextPage();
        return true;
      case Qt::Key_Home:
        v->FirstPage();
        return true;
      case Qt::Key_End:
        v->LastPage();
        return true;
      default:
        return false;
    }
  }
  switch (key) {
    case Qt::Key_Escape:
      // Goes through the form's own reject, so Escape during a print cancels it and leaves the
      // form open.
      reject();
      return true;
    case Qt::Key_PageUp:
      v->ScrollVertical(-height);
      return true;
    case Qt::Key_PageDown:
      v->ScrollVertical(height);
      return true;
    // In an edit the arrows also move its cursor.
    case Qt::Key_Up:
      v->ScrollVertical(-height);
      return !inEdit;
    case Qt::Key_Down:
      v->ScrollVertical(height);
      return !inEdit;
    case Qt::Key_Left:
      v->ScrollHorizontal(-width);
      return !inEdit;
    case Qt::Key_Right:
      v->ScrollHorizontal(width);
      return !inEdit;
    default:
      return false;
  }
}

bool TfrmMyprevue::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  if (watched == mskPreviewPage && enter) {
    // The edit counts pages from 1. Without a number the page stays, and PageChanged then writes
    // back the page really shown, so 99 in a report of 7 pages turns into 7. Returning true keeps
    // Enter from QDialog, which could press a default button.
    if (const std::optional<int> page = ParsePreviewPage(mskPreviewPage->text())) ppViewer1->GotoPage(*page - 1);
    PageChanged();
    return true;
  }
  if (watched == mskPreviewPercentage && enter) {
    ppViewer1->SetZoomPercent(ParsePreviewPercentage(mskPreviewPercentage->text()));
    // A typed percentage lights none of the mode buttons, not even at 100, so ZoomChanged is not
    // used here.
    for (QToolButton* b : {spbPreviewWhole, spbPreviewWidth, spbPreview100Percent}) b->setChecked(false);
    mskPreviewPercentage->setText(PercentText(ppViewer1->ZoomPercent()));
    return true;
  }
  if (watched == mskPreviewPage || watched == mskPreviewPercentage || watched == ppViewer1)
    return HandleKey(key, watched != ppViewer1);
  return QDialog::eventFilter(watched, event);
}

void TfrmMyprevue::keyPressEvent(QKeyEvent* event) {
  if (!HandleKey(event, false)) QDialog::keyPressEvent(event);
}

void TfrmMyprevue::CloseClicked() {
  if (job_ != nullptr) {
    job_->Cancel();
    return;
  }
  reject();
}

void TfrmMyprevue::reject() {
  // Closing while printing only cancels the print.
  if (job_ != nullptr) {
    job_->Cancel();
    return;
  }
  QDialog::reject();
}

void TfrmMyprevue::SetPrintState(bool printing) {
  mskPreviewPage->setEnabled(!printing);
  mskPreviewPercentage->setEnabled(!printing);
  spbPreviewPrint->setEnabled(!printing);
  for (QWidget* w : std::initializer_list<QWidget*>{pnlPreviewBar, ppViewer1, statusBar}) {
    if (printing)
      w->setCursor(Qt::WaitCursor);
    else
      w->unsetCursor();
  }
  // The button sits in the bar and would inherit its wait cursor; an arrow of its own shows that
  // it can still be clicked, now to cancel.
  spbPreviewClose->setCursor(Qt::ArrowCursor);
  spbPreviewClose->setText(printing ? QStringLiteral("Cancel") : QStringLiteral("Close"));
  // Moving the pointer onto itself refreshes its shape.
  QCursor::setPos(QCursor::pos());
}

void TfrmMyprevue::Print() {
  // A second request during a print is ignored. The job lives on this method's stack, and
  // CloseClicked and reject reach it through job_, so job_ must be null again on every way out.
  if (job_ != nullptr) return;
  TPrintJob job;
  job.OnPage = [this](int page, int count) {
    statusBar->showMessage(QStringLiteral("Printing page %1 of %2").arg(page).arg(count));
    if (OnPagePrinted) OnPagePrinted(page, count);
  };
  job_ = &job;
  SetPrintState(true);
  bool done = false;
  try {
    done = PrintOnPrinter(report_, doc_, false, &job);
  } catch (...) {
    // Cleared before the error is handled, so that the form is back in its normal state and can be
    // closed by then.
    job_ = nullptr;
    SetPrintState(false);
    data::HandleException(nullptr);
    return;
  }
  job_ = nullptr;
  SetPrintState(false);
  PageChanged();
  // PageChanged writes the page into the status bar, so this message has to come after it.
  if (!done) statusBar->showMessage(QStringLiteral("Printing cancelled"));
}

// Changes only the window and the viewer. The form's buttons and percentage follow at the next
// ZoomChanged, such as the one the constructor makes after OnPreviewFormCreate.
void MaximizePreview(TfrmMyprevue& preview) {
  preview.setWindowState(preview.windowState() | Qt::WindowMaximized);
  preview.Viewer()->SetZoomMode(TZoomMode::PageWidth);
}

}  // namespace brask::ui::report
