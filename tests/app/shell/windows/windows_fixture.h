// Support for the tests of the shell's windows: showing a window so that
// it has the keyboard, what has the focus, answering the next modal
// dialog, screenshots into the build folder, and a data folder with the
// components started and recording message boxes installed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

#include "app/shell/message_boxes.h"
#include "app/shell/program_state.h"
#include "components/components_unit.h"

namespace brask::shell::testing {

// Shows w and waits until it is the active window, so that keys reach
// its focus widget.
inline void ShowActive(QWidget* w) {
  w->show();
  QApplication::setActiveWindow(w);
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
}

inline QWidget* Focused() { return QApplication::focusWidget(); }
inline std::string FocusName() {
  QWidget* w = Focused();
  return w ? w->objectName().toStdString() : std::string("<none>");
}

// Keys typed into whatever has the focus, as a user types them.
inline void Type(const QString& text) {
  for (const QChar c : text) QTest::keyClick(Focused(), c.toLatin1());
}
// A key, then the events it posted (the rules run when the focus change
// is complete).
inline void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QTest::keyClick(Focused(), key, mods);
  QApplication::processEvents();
}

// Runs answer on the next modal window (a dialog or message box) once it
// shows and is active; the test then opens that window with exec.
inline void WhenModal(std::function<void(QWidget*)> answer) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    if (!QTest::qWaitForWindowActive(modal)) ADD_FAILURE() << "the modal window never became active";
    answer(modal);
  });
  timer->start();
}

// A PNG of w in the build folder, for people to look at.
inline void Screenshot(QWidget* w, const std::string& name) {
  const QString path = QString::fromStdString(std::string(BRASK_SCREENSHOT_DIR) + "/" + name);
  EXPECT_TRUE(w->grab().save(path, "PNG")) << name;
}

// A temporary data folder, the components, a fresh program state and
// recording message boxes.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    char pattern[] = "/tmp/brask_windows_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    components::InitializeComponents();
    SetMessageBoxes(&boxes_);
  }
  void TearDown() override {
    SetMessageBoxes(nullptr);
    QApplication::processEvents();
    components::FinalizeComponents();
    std::filesystem::remove_all(dir_);
    ResetProgramState();
  }
  // The boxes shown, as "<caption>: <text>".
  std::vector<std::string> BoxesShown() const {
    std::vector<std::string> out;
    for (const TMessageBoxRequest& r : boxes_.Shown) out.push_back(r.Caption + ": " + r.Text);
    return out;
  }

  std::string dir_;
  TRecordingMessageBoxes boxes_;
};

}  // namespace brask::shell::testing
