// Batches the moves and resizes of windows: however many configure events a
// window gets, its geometry is reported at most once per frame, after the
// last of them, so that a storm of moves costs one store update per window
// and frame and never crowds out the rest of the loop's work.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/types.h"

namespace zorvan {

class GeometryBatch {
 public:
  // How long one frame lasts, in milliseconds.
  static constexpr unsigned FRAME_MS = 16;
  using Report = std::function<void(const std::string& label, WindowEventKind kind)>;

  explicit GeometryBatch(Report report) : report_(std::move(report)) {}
  ~GeometryBatch();
  GeometryBatch(const GeometryBatch&) = delete;
  GeometryBatch& operator=(const GeometryBatch&) = delete;

  // The window moved and/or was resized; reported at the end of the frame,
  // once, as moved when its position changed in the frame, else as resized.
  void note(const std::string& label, bool moved, bool resized);
  // The window is gone: nothing more is reported for it.
  void forget(const std::string& label);
  // Reports everything noted so far, now.
  void flush();

 private:
  static int on_frame(void* self);

  Report report_;
  std::map<std::string, WindowEventKind> pending_;
  std::map<std::string, WindowEventKind>* due_ = nullptr;  // while flushing
  unsigned source_ = 0;
};

}  // namespace zorvan
