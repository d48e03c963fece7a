// The program's forms by name. The main window and the routines that open
// a task (CheckModuleAccess's access form, ShowFormatForm) never name a
// window class: they ask the registry for a form by its name ("TfrmAccess",
// "TfrmUsers"), give it its tag, show it modally and free it. The windowed
// program registers the real windows (RegisterShellForms and the like);
// tests register placeholders that record what was opened.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace brask::shell {

enum class TModalResult { Ok, Cancel };

// A form as its opener sees it.
class TModalForm {
 public:
  virtual ~TModalForm() = default;
  // The operation or module code the form works for; set before ShowModal.
  virtual void SetTag(int tag) = 0;
  // Shows the form and returns when it has closed.
  virtual TModalResult ShowModal() = 0;
};

using TFormCreator = std::function<std::unique_ptr<TModalForm>()>;

class TFormFactory {
 public:
  // Replaces a creator registered under the same name.
  void Register(const std::string& name, TFormCreator creator);
  void Unregister(const std::string& name);
  bool Contains(const std::string& name) const;
  std::vector<std::string> Names() const;
  // A new form; throws std::runtime_error "No form named <name>" when none
  // is registered.
  std::unique_ptr<TModalForm> Create(const std::string& name) const;

 private:
  std::map<std::string, TFormCreator> creators_;
};

// The program's registry.
TFormFactory& ProgramForms();

// Creates the form, sets its tag, shows it modally and frees it (also when
// showing it throws, which then propagates).
TModalResult ShowForm(const TFormFactory& factory, const std::string& name, int tag = 0);
inline TModalResult ShowForm(const std::string& name, int tag = 0) { return ShowForm(ProgramForms(), name, tag); }

// A stand-in for a window not built yet or not wanted in a test: it
// records "<name> tag <tag>" in log when shown, runs OnShow (which may
// change the program state as the real form would) and answers Result.
class TPlaceholderForm : public TModalForm {
 public:
  TPlaceholderForm(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void SetTag(int tag) override { tag_ = tag; }
  TModalResult ShowModal() override;

  std::function<void(int tag)> OnShow;
  TModalResult Result = TModalResult::Cancel;

 private:
  std::string name_;
  std::vector<std::string>* log_;
  int tag_ = 0;
};

// Registers a placeholder under name; onShow and result as above.
void RegisterPlaceholder(TFormFactory& factory, const std::string& name, std::vector<std::string>* log,
                         std::function<void(int tag)> onShow = {}, TModalResult result = TModalResult::Cancel);

}  // namespace brask::shell
