// Batches the moves and resizes of windows: however many configure events a
// window gets, its geometry is reported at most once per frame, after the
// last of them, so that a storm of moves costs one store update per window
// and frame. The windows due at the end of a frame are reported one per turn
// of the loop, so that calls waiting meanwhile are never held up by more than
// one report.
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
  // Reports the first window due; true when more are due.
  bool report_next();
  static int on_frame(void* self);
  static int on_step(void* self);

  Report report_;
  std::map<std::string, WindowEventKind> pending_;  // noted in this frame
  std::map<std::string, WindowEventKind> due_;      // frame ended, report waiting
  unsigned frame_ = 0;
  unsigned step_ = 0;
};

}  // namespace zorvan
