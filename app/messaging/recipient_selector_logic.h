// The rules of the individual/group selector (TfrmFselect, "Select
// Individual/Group"): every contact with its company, then one
// ">> All contacts in group" row per group; the ticked rows become the
// selected contacts.
//
// Process: the rows are saved as a scratch table of the data folder, the
// members of every ticked group added to it, every contact's `selected`
// and `processed` flags cleared (so Skip Sent starts afresh), and the
// contacts of the ticked rows selected, each once however often it was
// ticked. The scratch table is removed in every case; a failure leaves the
// flags as far as the steps went and shows its message.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace brask::shell {
class TFormFactory;
class TdtaMod;
class TdtaQry;
struct TProgramState;
}  // namespace brask::shell

namespace brask::messaging {

inline constexpr const char* kAllContactsInGroup = ">> All contacts in group";

struct TSelectorRow {
  int Record = 0;
  std::string Contact;  // conname
  std::string Company;  // coname; the group's name on a group row
  bool Selected = false;
  bool Group = false;
};

class TRecipientSelectorLogic {
 public:
  TRecipientSelectorLogic(shell::TProgramState& state, shell::TdtaMod& mod, shell::TdtaQry& qry,
                          const shell::TFormFactory& forms)
      : state_(state), mod_(mod), qry_(qry), forms_(forms) {}
  ~TRecipientSelectorLogic();

  void FirstShow();
  const std::vector<TSelectorRow>& Rows() const { return rows_; }
  int Count() const { return count_; }
  // "N records selected" ("1 record selected").
  std::string CountText() const;
  const std::string& Label() const { return label_; }
  bool ProcessEnabled() const { return count_ > 0 && !busy_; }
  bool GroupEnabled(size_t row) const { return row < rows_.size() && rows_[row].Group; }

  void SetSelected(size_t row, bool selected);
  // "Select &All" (true) and "&Deselect All" (false).
  void SelectAll(bool selected);
  // "&Group": the group membership form (500620) for a group row, after
  // the right.
  void Group(size_t row);
  // "&Process": true when the selection was made (the selector closes).
  bool Process();
  // Closing the selector closes its query.
  void Close();

  bool Busy() const { return busy_; }
  int64_t ProgressMax() const { return progressMax_; }
  int64_t Progress() const { return progress_; }
  std::function<void()> OnChanged;
  std::function<void(bool busy)> OnBusy;

 private:
  void Changed();
  void SetLabel(const std::string& text);
  void Run();

  shell::TProgramState& state_;
  shell::TdtaMod& mod_;
  shell::TdtaQry& qry_;
  const shell::TFormFactory& forms_;
  std::vector<TSelectorRow> rows_;
  int count_ = 0;
  std::string label_ = "0 contacts selected";
  bool busy_ = false;
  int64_t progressMax_ = 100;
  int64_t progress_ = 0;
};

}  // namespace brask::messaging
