/*
 * Maps form names to creator functions, so that a form can be shown by name without its class
 * being known. ShowForm creates a new form for each call and destroys it once ShowModal returns.
 * Placeholders take the place of forms and log how they were shown.
 */
#include "app/shell/form_factory.h"

#include <stdexcept>

namespace brask::shell {

void TFormFactory::Register(const std::string& name, TFormCreator creator) { creators_[name] = std::move(creator); }

void TFormFactory::Unregister(const std::string& name) { creators_.erase(name); }

bool TFormFactory::Contains(const std::string& name) const { return creators_.count(name) != 0; }

std::vector<std::string> TFormFactory::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, creator] : creators_) names.push_back(name);
  return names;
}

std::unique_ptr<TModalForm> TFormFactory::Create(const std::string& name) const {
  auto it = creators_.find(name);
  // A name registered with an empty function fails like an unknown one, so callers never receive a
  // null form.
  if (it == creators_.end() || !it->second) throw std::runtime_error("No form named " + name);
  std::unique_ptr<TModalForm> form = it->second();
  if (!form) throw std::runtime_error("No form named " + name);
  return form;
}

TFormFactory& ProgramForms() {
  static TFormFactory factory;
  return factory;
}

TModalResult ShowForm(const TFormFactory& factory, const std::string& name, int tag) {
  std::unique_ptr<TModalForm> form = factory.Create(name);
  // The tag has to be set before ShowModal, which may read it, as the placeholder does.
  form->SetTag(tag);
  return form->ShowModal();
}

TModalResult TPlaceholderForm::ShowModal() {
  if (log_) log_->push_back(name_ + " tag " + std::to_string(tag_));
  if (OnShow) OnShow(tag_);
  return Result;
}

// The creator keeps the bare log pointer, so a log that is given must outlive the forms created.
void RegisterPlaceholder(TFormFactory& factory, const std::string& name, std::vector<std::string>* log,
                         std::function<void(int tag)> onShow, TModalResult result) {
  factory.Register(name, [name, log, onShow, result] {
    auto form = std::make_unique<TPlaceholderForm>(name, log);
    form->OnShow = onShow;
    form->Result = result;
    return form;
  });
}

}  // namespace brask::shell
