/*
 * Builds the main window around the grid and connects its menus, tool bar, side panel and status
 * bar to the program's rules. All three kinds of command widget are made from the one table
 * MainCommandEntries() and end in RunCommand, which hands the entry to commands_. logic_ decides
 * on the first activation and on closing, and acts on the window through the view methods at the
 * end. closing_ is the state shared by closeEvent and Terminate: once set, the window closes
 * without asking again.
 */
#include "app/shell/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDockWidget>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/form_size.h"
#include "app/shell/main_grid_widget.h"
#include "app/shell/program_clock.h"
#include "app/shell/program_state.h"
#include "app/shell/use_html_help.h"
#include "ui/overwrite_mode.h"
#include "ui/qt_field_editors.h"

namespace brask::shell {

namespace {

QString Q(const char* s) { return QString::fromUtf8(s); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kMinWidth = 966;
constexpr int kMinHeight = 600;

}  // namespace

// logic_ and commands_ take the grid's rules while they are initialised, so grid_ has to be
// declared ahead of both in the class.
TfrmMain::TfrmMain(TProgramState& state, const TFormFactory& forms, QWidget* parent)
    : QMainWindow(parent),
      FormSize1(nullptr),
      state_(state),
      grid_(new TMainGridWidget(state, forms, this)),
      logic_(state, *this, grid_->Logic()),
      commands_(state, forms, grid_->Logic(), *this) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("QUILM Brask"));
  setMinimumSize(kMinWidth, kMinHeight);
  grid_->setObjectName(QStringLiteral("grdGrid"));
  // Uses panels_[1], which exists only after BuildStatusBar, so no count may be reported before
  // that. The repaint shows the number at once, even when the caller keeps the event loop waiting.
  grid_->OnCountText = [this](const std::string& text) {
    panels_[1]->setText(Q(text));
    panels_[1]->repaint();
  };
  setCentralWidget(grid_);

  BuildMenus();
  BuildToolBar();
  BuildSidePanel();
  BuildStatusBar();

  // Smallest size and centre of the screen are the starting values; they come before
  // FormSize1->Load so that whatever it sets has the last word.
  resize(kMinWidth, kMinHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  FormSize1 = new TFormSize(this);
  FormSize1->setObjectName(QStringLiteral("FormSize1"));
  FormSize1->SaveName = ".\\ovbrask.ini";
  FormSize1->SaveKey = "frmMain";
  FormSize1->MagnetDistance = 32;
  FormSize1->Load();

  // The help file: the program's help folder, or its copy when that lies
  // on a network file system.
  if (!state_.ProgramDir.empty()) ProgramHelp().SetHelpFolder(LocalHelpFolder(state_.ProgramDir + "/" + kHelpFolderName));

  SetMainWindowView(this);
  // Installed on the application, not the window, so that eventFilter also sees keys typed in
  // other windows of the program.
  qApp->installEventFilter(this);
}

// The filter, the overwrite listener and the installed view all point to this window and must not
// outlive it. The view is cleared only if it is still this one, so that a window installed later
// keeps its place.
TfrmMain::~TfrmMain() {
  qApp->removeEventFilter(this);
  ui::SetOverwriteModeListener(nullptr);
  if (InstalledMainWindow() == static_cast<TMainWindowView*>(this)) SetMainWindowView(nullptr);
}

void TfrmMain::SetModules(TdtaMod* mod, TdtaQry* qry) {
  logic_.SetModules(mod, qry);
  grid_->SetModules(mod, qry);
}

// A menu is created at the first entry that names it, so the menu bar follows the order of the
// table. The map compares the text of the name, so entries of one menu need not stand together.
void TfrmMain::BuildMenus() {
  std::map<std::string, QMenu*> menus;
  for (const TCommandEntry& e : MainCommandEntries()) {
    if (e.Kind != TEntryKind::Menu) continue;
    QMenu*& menu = menus[e.Menu];
    if (menu == nullptr) {
      menu = menuBar()->addMenu(Q(e.Menu));
      std::string name = "mnu";
      // The object name leaves out the mnemonic sign: "&File" gives "mnuFileMenu".
      for (const char* c = e.Menu; *c; ++c)
        if (*c != '&') name += *c;
      menu->setObjectName(Q(name + "Menu"));
    }
    QAction* action = menu->addAction(Q(e.Caption));
    action->setObjectName(Q(e.Name));
    action->setVisible(e.Visible);
    if (*e.Shortcut) action->setShortcut(QKeySequence(Q(e.Shortcut)));
    // The handler keeps the entry's address for the window's whole life, so the table must neither
    // move nor be rebuilt; the buttons and panel items rely on the same.
    const TCommandEntry* entry = &e;
    connect(action, &QAction::triggered, this, [this, entry] { RunCommand(*entry); });
    actions_[e.Name] = action;
  }
}

void TfrmMain::BuildToolBar() {
  tool_bar_ = addToolBar(QStringLiteral("Tool Bar"));
  tool_bar_->setObjectName(QStringLiteral("tbrMain"));
  tool_bar_->setMovable(false);
  tool_bar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Seventeen buttons fit the window's smallest width.
  QFont small = tool_bar_->font();
  small.setPointSizeF(small.pointSizeF() - 1);
  tool_bar_->setFont(small);
  tool_bar_->layout()->setSpacing(0);
  for (const TCommandEntry& e : MainCommandEntries()) {
    if (e.Kind != TEntryKind::Button) continue;
    auto* button = new QToolButton(tool_bar_);
    button->setObjectName(Q(e.Name));
    button->setText(Q(e.Caption));
    button->setToolTip(Q(e.Hint));
    button->setStatusTip(Q(e.Hint));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setAutoRaise(true);
    // A click leaves the keyboard focus where it was, so the grid goes on receiving keys after a
    // command.
    button->setFocusPolicy(Qt::NoFocus);
    button->setProperty("tag", e.Tag);
    tool_bar_->addWidget(button);
    const TCommandEntry* entry = &e;
    connect(button, &QToolButton::clicked, this, [this, entry] { RunCommand(*entry); });
    buttons_[e.Name] = button;
  }
}

void TfrmMain::BuildSidePanel() {
  tabOptions = new QDockWidget(QStringLiteral("Options"), this);
  tabOptions->setObjectName(QStringLiteral("tabOptions"));
  tabOptions->setFeatures(QDockWidget::NoDockWidgetFeatures);
  auto* panel = new QWidget(tabOptions);
  panel->setObjectName(QStringLiteral("pnlOptions"));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(1);
  // The section of the previous panel entry. A title is made whenever it changes, so the entries
  // of a section must stand together in the table; otherwise its title would appear twice.
  std::string section;
  for (const TCommandEntry& e : MainCommandEntries()) {
    if (e.Kind != TEntryKind::Panel) continue;
    if (section != e.Menu) {
      // Each section: its title over its items.
      section = e.Menu;
      if (layout->count() > 0) layout->addSpacing(8);
      auto* title = new QLabel(Q(e.Menu), panel);
      // Numbered before the title is added to the list, so the names start at lblSection0.
      title->setObjectName(Q("lblSection" + std::to_string(side_sections_.size())));
      title->setWordWrap(true);
      title->setAlignment(Qt::AlignCenter);
      title->setFrameShape(QFrame::StyledPanel);
      title->setAutoFillBackground(true);
      title->setBackgroundRole(QPalette::Mid);
      title->setForegroundRole(QPalette::Light);
      QFont bold = title->font();
      bold.setBold(true);
      title->setFont(bold);
      layout->addWidget(title);
      side_sections_.push_back(title);
    }
    auto* item = new QToolButton(panel);
    item->setObjectName(Q(e.Name));
    item->setText(Q(e.Caption));
    item->setAutoRaise(true);
    item->setFocusPolicy(Qt::NoFocus);
    item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    item->setProperty("section", Q(e.Menu));
    layout->addWidget(item);
    const TCommandEntry* entry = &e;
    connect(item, &QToolButton::clicked, this, [this, entry] { RunCommand(*entry); });
    panel_items_[e.Name] = item;
  }
  // Takes the spare height, so the items stay together at the top.
  layout->addStretch();
  tabOptions->setWidget(panel);
  addDockWidget(Qt::LeftDockWidgetArea, tabOptions);
  SetSidePanelWidth(state_.OutbarWidth);
}

// The index in these arrays is the panel number used in the rest of the class: 0 status, 1 count,
// 2 Caps, 3 Num, 4 insert mode, 5 date and time. Both arrays and the loop must change together.
void TfrmMain::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("staBar"));
  bar->setSizeGripEnabled(false);
  const char* names[] = {"staStatus", "staCount", "staCaps", "staNum", "staIns", "staDateTime"};
  const int widths[] = {0, 100, 35, 35, 35, 115};
  for (int i = 0; i < 6; ++i) {
    auto* label = new QLabel(bar);
    label->setObjectName(Q(names[i]));
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    // Width 0 marks the panel that takes the space left over; the others have a fixed width and
    // sit at the right as permanent widgets, which Qt's temporary messages do not cover.
    if (widths[i] > 0) {
      label->setFixedWidth(widths[i]);
      label->setAlignment(Qt::AlignCenter);
      bar->addPermanentWidget(label);
    } else {
      bar->addWidget(label, 1);
    }
    panels_[i] = label;
  }
  panels_[0]->setText(QStringLiteral("Ready"));
  panels_[1]->setText(Q(CountPanelText(0)));
  QFont bold = panels_[1]->font();
  bold.setBold(true);
  panels_[1]->setFont(bold);
  panels_[1]->setStyleSheet(QStringLiteral("color: #800000;"));
  panels_[2]->setText(QStringLiteral("Caps"));
  panels_[3]->setText(QStringLiteral("Num"));
  ShowLockKeys();
  panels_[4]->setText(Q(InsertPanelText(ui::OverwriteMode())));
  // The listener reports later changes only, which is why the present mode is shown just before.
  // It holds this window and is taken off in the destructor.
  ui::SetOverwriteModeListener([this](bool overwrite) { panels_[4]->setText(Q(InsertPanelText(overwrite))); });
  clock_ = new QTimer(this);
  clock_->setInterval(1000);
  connect(clock_, &QTimer::timeout, this, [this] { UpdateClock(); });
  clock_->start();
  // Fills the panel now; the timer's first tick comes a second later.
  UpdateClock();
}

void TfrmMain::UpdateClock() { panels_[5]->setText(Q(DateTimePanelText(Now()))); }

// The texts never change: a lock key that is off is shown as a greyed label.
void TfrmMain::ShowLockKeys() {
  panels_[2]->setEnabled(caps_);
  panels_[3]->setEnabled(num_);
}

// An unknown name gives null, here and in Button and PanelItem, and find adds no empty entry to
// the map as operator[] would.
QAction* TfrmMain::Action(const std::string& name) const {
  const auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : it->second;
}

QToolButton* TfrmMain::Button(const std::string& name) const {
  const auto it = buttons_.find(name);
  return it == buttons_.end() ? nullptr : it->second;
}

QToolButton* TfrmMain::PanelItem(const std::string& name) const {
  const auto it = panel_items_.find(name);
  return it == panel_items_.end() ? nullptr : it->second;
}

QLabel* TfrmMain::Panel(int index) const { return index >= 0 && index < 6 ? panels_[index] : nullptr; }

// Every menu item, button and panel item arrives here, so RunGuarded surrounds each command in one
// place.
void TfrmMain::RunCommand(const TCommandEntry& entry) {
  ui::RunGuarded([&] { commands_.Run(entry); });
}

// Reached from both the activation event and the timer of showEvent, whichever comes first;
// ActivationDone turns the later one away.
void TfrmMain::RunFirstActivation() {
  if (logic_.ActivationDone() || logic_.Terminated()) return;
  ui::RunGuarded([this] { logic_.FirstActivation(); });
}

bool TfrmMain::event(QEvent* event) {
  // Qt handles the event first, so the window is already active for Qt when the first activation
  // runs.
  const bool handled = QMainWindow::event(event);
  if (event->type() == QEvent::WindowActivate) RunFirstActivation();
  return handled;
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The window can be hidden and shown again through SetShown; only the first showing starts the
  // timer.
  if (!first_show_) return;
  first_show_ = false;
  // Where the window system never activates the window, the first
  // activation runs all the same, from the event loop.
  QTimer::singleShot(0, this, [this] { RunFirstActivation(); });
}

// The first close asks CloseQuery. After a yes, or after Terminate, closing_ is set and further
// close events pass without the question.
void TfrmMain::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  // Starts as false, so the window closes only if CloseQuery has returned true; a call that ends
  // without an answer leaves it open.
  bool close = false;
  ui::RunGuarded([&] { close = logic_.CloseQuery(); });
  closing_ = close;
  if (close) {
    clock_->stop();
    event->accept();
  } else {
    event->ignore();
  }
}

// Only watches: it returns false on every path, so each key still reaches its widget.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  // A key travels from the focus widget to its parents: it counts once.
  QWidget* focus = QApplication::focusWidget();
  // With a focus widget, only the key's delivery to that widget counts; without one, only the
  // delivery to a window.
  if (focus != nullptr ? watched != focus : !static_cast<QWidget*>(watched)->isWindow()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const bool shift = key->modifiers() & Qt::ShiftModifier;
  const QString text = key->text();
  // The system tells no program its lock keys; the keys typed do.
  if (key->key() == Qt::Key_CapsLock) {
    // A press flips the last known state, which may have been wrong; the next letter typed puts it
    // right.
    caps_ = !caps_;
  } else if (key->key() == Qt::Key_NumLock) {
    num_ = !num_;
  } else if (text.size() == 1 && text[0].isLetter() && text[0].isUpper() != text[0].isLower()) {
    // Caps is on when the letter's case disagrees with Shift: "A" without Shift or "a" with Shift
    // means on, "A" with Shift means off. Letters without case never get here, as isUpper and
    // isLower are both false for them.
    caps_ = text[0].isUpper() != shift;
  } else if (key->modifiers() & Qt::KeypadModifier) {
    // A keypad digit proves Num on. Home to PageDown, a range of key codes that includes the
    // arrows, or Insert proves it off; other keypad keys such as Plus tell nothing.
    if (key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9) num_ = true;
    else if ((key->key() >= Qt::Key_Home && key->key() <= Qt::Key_PageDown) || key->key() == Qt::Key_Insert)
      num_ = false;
  }
  ShowLockKeys();
  return false;
}

void TfrmMain::SetStatusText(const std::string& text) {
  panels_[0]->setText(Q(text));
  // Drawn at once, as a status is often set just before long work that keeps the event loop from
  // painting.
  panels_[0]->repaint();
}

void TfrmMain::SetCaption(const std::string& caption) { setWindowTitle(Q(caption)); }

// Showing also raises and activates the window, and that activation can start RunFirstActivation
// through event().
void TfrmMain::SetShown(bool shown) {
  if (!shown) {
    hide();
    return;
  }
  show();
  raise();
  activateWindow();
}

// Applies to the whole application, which takes ownership of the new style object.
void TfrmMain::ApplySkins(bool active, bool extendedBorders) {
  // The look of every window: Fusion, or the plain style with skins off.
  QApplication::setStyle(QStyleFactory::create(active ? QStringLiteral("Fusion") : QStringLiteral("Windows")));
  setProperty("braskExtendedBorders", extendedBorders);
}

// Override cursors are stacked by Qt, so each call needs one EndWait.
void TfrmMain::BeginWait() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

void TfrmMain::EndWait() { QApplication::restoreOverrideCursor(); }

// closing_ is set before the exit so that a close event on the way out does not ask CloseQuery.
// exit() only tells a running event loop to end and then returns, so the caller's code goes on;
// the status is kept in exit_status_ as well.
void TfrmMain::Terminate(int status) {
  exit_status_ = status;
  closing_ = true;
  QCoreApplication::exit(status);
}

// Zero or a negative width means the standard 142 pixels. The fixed width also keeps the user from
// resizing the panel.
void TfrmMain::SetSidePanelWidth(int width) {
  if (tabOptions != nullptr) tabOptions->setFixedWidth(width > 0 ? width : 142);
}

// Goes through closeEvent, so CloseQuery can still refuse.
void TfrmMain::CloseWindow() { close(); }

// The folder is worked out anew at each call; with an empty ProgramDir the one set before stays in
// use.
void TfrmMain::ShowHelpContents() {
  if (!state_.ProgramDir.empty()) ProgramHelp().SetHelpFolder(LocalHelpFolder(state_.ProgramDir + "/" + kHelpFolderName));
  ProgramHelp().OnHelpHandler(kHelpContents, 0);
}

}  // namespace brask::shell
