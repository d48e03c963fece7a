/*
 * Holds one process-wide flag and one listener, which is called only when the value really
 * changes, after it is stored.
 */
#include "ui/overwrite_mode.h"

#include <utility>

namespace brask::ui {

namespace {

bool g_overwrite = false;
std::function<void(bool)> g_listener;

}  // namespace

bool OverwriteMode() { return g_overwrite; }

void SetOverwriteMode(bool on) {
  if (g_overwrite == on) return;
  g_overwrite = on;
  if (g_listener) g_listener(on);
}

std::function<void(bool)> SetOverwriteModeListener(std::function<void(bool)> listener) {
  // After the swap the parameter holds the previous listener.
  std::swap(g_listener, listener);
  return listener;
}

}  // namespace brask::ui
