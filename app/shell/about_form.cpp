/*
 * Builds one window that serves as both About box and start-up splash, with the tag deciding who
 * writes its two labels. With tag 1 the window fills them from the program state when shown or
 * activated; otherwise they keep what was written from outside. TAboutForm wraps the window for
 * the form factory and runs it modally. TSplashView owns a window between ShowSplash and
 * CloseSplash and paints each change at once, because the event loop is not running normally
 * during start-up.
 */
#include "app/shell/about_form.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include "app/shell/message_boxes.h"
#include "app/shell/program_state.h"

namespace brask::shell {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The picture panel: the program's name on a band of colour.
QPixmap Picture() {
  QPixmap pixmap(150, 170);
  QPainter p(&pixmap);
  QLinearGradient band(0, 0, 0, pixmap.height());
  band.setColorAt(0, QColor(32, 74, 135));
  band.setColorAt(1, QColor(114, 159, 207));
  p.fillRect(pixmap.rect(), band);
  p.setPen(Qt::white);
  QFont big = QApplication::font();
  big.setPointSize(20);
  big.setBold(true);
  p.setFont(big);
  // Each name is centred in a rectangle 130 pixels high, one taken from the top of the 170 and one
  // from the bottom. Their centres lie at about 65 and 105, which puts the two lines one above the
  // other.
  p.drawText(pixmap.rect().adjusted(0, 0, 0, -40), Qt::AlignCenter, QStringLiteral("QUILM"));
  big.setPointSize(16);
  big.setBold(false);
  p.setFont(big);
  p.drawText(pixmap.rect().adjusted(0, 40, 0, 0), Qt::AlignCenter, QStringLiteral("Brask"));
  return pixmap;
}

// Lets the label's new text reach the screen while start-up keeps the
// event loop waiting (no user input is handled meanwhile).
void PaintNow(QWidget* w) {
  // repaint draws immediately instead of queueing a paint event; the call after it lets the other
  // pending window events through.
  w->repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

TfrmAbout::TfrmAbout(const TProgramState& state, QWidget* parent)
    : QDialog(parent),
      lblCompanyName(new QLabel(QStringLiteral("Loading Files..."), this)),
      lblVersion(new QLabel(this)),
      gauPrg(new QProgressBar(this)),
      state_(state) {
  setObjectName(QStringLiteral("frmAbout"));
  setWindowTitle(QStringLiteral("About This Program"));
  lblCompanyName->setObjectName(QStringLiteral("lblCompanyName"));
  lblVersion->setObjectName(QStringLiteral("lblVersion"));
  gauPrg->setObjectName(QStringLiteral("gauPrg"));
  gauPrg->setTextVisible(false);
  gauPrg->setRange(0, 100);
  gauPrg->setValue(0);
  gauPrg->setFixedHeight(12);

  auto* picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("pnlPicture"));
  picture->setPixmap(Picture());
  picture->setFrameShape(QFrame::Panel);
  picture->setFrameShadow(QFrame::Sunken);

  auto* title = new QLabel(QStringLiteral("QUILM Brask"), this);
  QFont titleFont = title->font();
  titleFont.setPointSize(titleFont.pointSize() + 6);
  titleFont.setBold(true);
  title->setFont(titleFont);
  auto* info = new QLabel(QStringLiteral("Contact management for small businesses: companies and their "
                                         "contacts, meetings, e-mail and SMS messages, reports and labels."),
                          this);
  info->setObjectName(QStringLiteral("lblInfo"));
  info->setWordWrap(true);
  QFont statusFont = lblCompanyName->font();
  statusFont.setBold(true);
  lblCompanyName->setFont(statusFont);
  lblCompanyName->setWordWrap(true);

  auto* text = new QVBoxLayout;
  text->addWidget(title);
  text->addWidget(lblVersion);
  text->addSpacing(8);
  text->addWidget(info);
  text->addStretch();
  text->addWidget(lblCompanyName);
  auto* top = new QHBoxLayout;
  top->addWidget(picture);
  top->addLayout(text, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(gauPrg);
  setFixedSize(430, 230);
}

void TfrmAbout::showEvent(QShowEvent* event) {
  // Only the first show centres the window, so one that was moved and shown again stays where it
  // was put. The available geometry leaves out areas such as a taskbar.
  if (!placed_) {
    placed_ = true;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  // Where the window system never makes the box active, it shows its
  // texts all the same.
  ShowAboutTexts();
  QDialog::showEvent(event);
}

void TfrmAbout::changeEvent(QEvent* event) {
  // The base class handles the event first; the texts are then refreshed on gaining activation,
  // not on losing it.
  QDialog::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) ShowAboutTexts();
}

void TfrmAbout::ShowAboutTexts() {
  // On a splash, whose tag stays 0, this return protects the version and status texts, since
  // showing the window also comes through here.
  if (tag_ != 1) return;
  lblCompanyName->setText(Q(state_.CompanyName));
  lblVersion->setText(Q(state_.VersionText));
}

TModalResult TAboutForm::ShowModal() {
  // Closing the box with Esc rejects the dialog and so gives Cancel.
  return form_->exec() == QDialog::Accepted ? TModalResult::Ok : TModalResult::Cancel;
}

void RegisterAboutForm(TFormFactory& factory, const TProgramState& state) {
  // The lambda keeps a reference to the state and builds a new box on each call, so every box
  // starts with tag 0 and is centred afresh.
  factory.Register("TfrmAbout", [&state]() -> std::unique_ptr<TModalForm> { return std::make_unique<TAboutForm>(state); });
}

TSplashView::~TSplashView() = default;

void TSplashView::ShowSplash(const std::string& version) {
  // Assigning a new window destroys any splash still held. The version is set before show, so it
  // is there in the first painting.
  splash_ = std::make_unique<TfrmAbout>(state_);
  splash_->lblVersion->setText(Q(version));
  splash_->show();
  PaintNow(splash_.get());
}

void TSplashView::CloseSplash() { splash_.reset(); }

void TSplashView::SetStatusText(const std::string& text) {
  // The callback runs before the check for a splash, so it hears status texts even when no window
  // exists.
  if (OnStatusText) OnStatusText(text);
  if (!splash_) return;
  splash_->lblCompanyName->setText(Q(text));
  PaintNow(splash_->lblCompanyName);
}

void TSplashView::SetProgress(int percent) {
  if (!splash_) return;
  // The gauge runs from 0 to 100; QProgressBar ignores a value outside its range.
  splash_->gauPrg->setValue(percent);
  PaintNow(splash_->gauPrg);
}

// Errors and warnings do not need the splash, so they can be shown before it opens or after it has
// closed.
void TSplashView::ShowError(const std::string& text) { ShowMessageByKind(text, "error"); }

void TSplashView::ShowWarning(const std::string& text) { ShowMessageByKind(text, "warning"); }

}  // namespace brask::shell
