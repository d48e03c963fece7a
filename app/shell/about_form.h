// TfrmAbout, "About This Program": the program's About box and, during
// start-up, its splash screen. A picture panel and a fixed information
// text, the status label lblCompanyName ("Loading Files..." at first), the
// version label lblVersion and the gauge gauPrg along the bottom (no
// text). Centred on the screen; Esc closes it.
//
// As the About box (tag 1, opened by the main window from the registry as
// "TfrmAbout") it shows CompanyName and VersionText when it becomes
// active. As the splash (tag 0) its labels are what start-up writes:
// TSplashView is start-up's IStartupView over it: the splash appears with
// the version, each status text is written and painted at once, the gauge
// follows the table check, errors and warnings are message boxes, and the
// splash goes when start-up is done.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/form_factory.h"
#include "app/shell/startup_view.h"

class QLabel;
class QProgressBar;

namespace brask::shell {

struct TProgramState;

class TfrmAbout : public QDialog {
 public:
  explicit TfrmAbout(const TProgramState& state, QWidget* parent = nullptr);

  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

  QLabel* lblCompanyName;
  QLabel* lblVersion;
  QProgressBar* gauPrg;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ShowAboutTexts();

  const TProgramState& state_;
  int tag_ = 0;
  bool placed_ = false;
};

// The About box as the form registry hands it out.
class TAboutForm : public TModalForm {
 public:
  explicit TAboutForm(const TProgramState& state) : form_(std::make_unique<TfrmAbout>(state)) {}
  void SetTag(int tag) override { form_->SetTag(tag); }
  TModalResult ShowModal() override;
  TfrmAbout& Form() { return *form_; }

 private:
  std::unique_ptr<TfrmAbout> form_;
};

// Registers "TfrmAbout". REQUIRES: state outlives the registration.
void RegisterAboutForm(TFormFactory& factory, const TProgramState& state);

class TSplashView : public IStartupView {
 public:
  explicit TSplashView(const TProgramState& state) : state_(state) {}
  ~TSplashView() override;

  void ShowSplash(const std::string& version) override;
  void CloseSplash() override;
  void SetStatusText(const std::string& text) override;
  void SetProgress(int percent) override;
  void ShowError(const std::string& text) override;
  void ShowWarning(const std::string& text) override;

  // The splash while it is shown (nullptr before and after).
  TfrmAbout* Splash() const { return splash_.get(); }
  // Told every status text as it is shown (tests watch the splash).
  std::function<void(const std::string&)> OnStatusText;

 private:
  const TProgramState& state_;
  std::unique_ptr<TfrmAbout> splash_;
};

}  // namespace brask::shell
