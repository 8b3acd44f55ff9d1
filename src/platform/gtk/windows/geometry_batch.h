// Batches the configure events of windows: however many a window gets, it is
// looked at (where it is, how large) at most once per frame, after the last
// of them, and all windows changed in a frame are reported together, so that
// a storm of moves costs one geometry query per window and one store update
// per frame. The frame's end is handled behind the engine's deliveries (the
// page's calls), drawing and input, so those are never held up by a storm.
#pragma once

#include <glib.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace zorvan {

class GeometryBatch {
 public:
  // How long one frame lasts, in milliseconds.
  static constexpr unsigned FRAME_MS = 16;
  // The priority of the frame's end: below the engine's message deliveries
  // (G_PRIORITY_HIGH_IDLE), layout and drawing.
  static constexpr int FRAME_PRIORITY = G_PRIORITY_DEFAULT_IDLE;
  // The windows noted in the frame, in label order.
  using Report = std::function<void(const std::vector<std::string>& labels)>;

  explicit GeometryBatch(Report report) : report_(std::move(report)) {}
  ~GeometryBatch();
  GeometryBatch(const GeometryBatch&) = delete;
  GeometryBatch& operator=(const GeometryBatch&) = delete;

  // The window's geometry may have changed; reported at the end of the frame.
  void note(const std::string& label);
  // The window is gone: nothing more is reported for it.
  void forget(const std::string& label);

 private:
  static int on_frame(void* self);

  Report report_;
  std::set<std::string> pending_;  // noted in this frame
  unsigned frame_ = 0;
};

}  // namespace zorvan
