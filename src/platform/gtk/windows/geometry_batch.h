// Batches the configure events of windows: however many a window gets, it is
// looked at (where it is, how large) at most once per frame, after the last
// of them, so that a storm of moves costs one geometry query and one store
// update per window and frame. The windows due at the end of a frame are
// reported one per turn of the loop, so that calls waiting meanwhile are
// never held up by more than one report.
#pragma once

#include <functional>
#include <set>
#include <string>

namespace zorvan {

class GeometryBatch {
 public:
  // How long one frame lasts, in milliseconds.
  static constexpr unsigned FRAME_MS = 16;
  using Report = std::function<void(const std::string& label)>;

  explicit GeometryBatch(Report report) : report_(std::move(report)) {}
  ~GeometryBatch();
  GeometryBatch(const GeometryBatch&) = delete;
  GeometryBatch& operator=(const GeometryBatch&) = delete;

  // The window's geometry may have changed; reported at the end of the frame.
  void note(const std::string& label);
  // The window is gone: nothing more is reported for it.
  void forget(const std::string& label);

 private:
  // Reports the first window due; true when more are due.
  bool report_next();
  static int on_frame(void* self);
  static int on_step(void* self);

  Report report_;
  std::set<std::string> pending_;  // noted in this frame
  std::set<std::string> due_;      // frame ended, report waiting
  unsigned frame_ = 0;
  unsigned step_ = 0;
};

}  // namespace zorvan
