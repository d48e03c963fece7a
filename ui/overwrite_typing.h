// TOverwriteTyping: the Qt side of the program-wide typing mode
// (overwrite_mode.h). One object, made by the program at start (and by the
// tests), watches the keys of the whole application:
// - Insert without modifiers toggles the mode wherever the focus is; the
//   key still reaches the control (a list's Ins still adds a row).
//   Shift+Insert and Ctrl+Insert (paste, copy) do not toggle.
// - While the mode is overwrite, a character typed into a line edit (also
//   the edit of an editable drop-down or a spin box) replaces the
//   character at the cursor: the characters about to be typed over are
//   selected just before the key is handled, so maximum lengths,
//   validators and undo behave as for a replaced selection. A selection
//   is replaced as usual; at the end of the text a character is appended.
//   Memos follow the mode through their own overwrite setting.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace brask::ui {

class TOverwriteTyping : public QObject {
 public:
  // Watches the application (qApp must exist) until destroyed.
  explicit TOverwriteTyping(QObject* parent = nullptr);
  ~TOverwriteTyping() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The widget the last Insert press went to, until a key is released.
  QPointer<QWidget> insert_receiver_;
};

}  // namespace brask::ui
