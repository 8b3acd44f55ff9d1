#include "platform/gtk/windows/geometry_batch.h"

#include <glib.h>

#include <utility>

namespace zorvan {

GeometryBatch::~GeometryBatch() {
  if (frame_ != 0) g_source_remove(frame_);
  if (step_ != 0) g_source_remove(step_);
}

void GeometryBatch::note(const std::string& label) {
  // A window still waiting for its report this frame is read when reported,
  // so this change goes with it.
  if (due_.contains(label)) return;
  pending_.insert(label);
  if (frame_ == 0) frame_ = g_timeout_add(FRAME_MS, on_frame, this);
}

void GeometryBatch::forget(const std::string& label) {
  pending_.erase(label);
  due_.erase(label);
}

bool GeometryBatch::report_next() {
  if (due_.empty()) return false;
  auto next = due_.extract(due_.begin());
  // What the report does (close a window, note more moves) may change both
  // maps; moves noted from here on go to the next frame.
  report_(next.value());
  return !due_.empty();
}

int GeometryBatch::on_frame(void* data) {
  auto* self = static_cast<GeometryBatch*>(data);
  self->frame_ = 0;
  self->due_.merge(self->pending_);
  self->pending_.clear();
  // One window per turn of the loop, so that the calls and events waiting
  // meanwhile are served between two windows' store updates.
  if (self->step_ == 0 && !self->due_.empty())
    self->step_ = g_idle_add_full(G_PRIORITY_DEFAULT, on_step, self, nullptr);
  return G_SOURCE_REMOVE;
}

int GeometryBatch::on_step(void* data) {
  auto* self = static_cast<GeometryBatch*>(data);
  if (self->report_next()) return G_SOURCE_CONTINUE;
  self->step_ = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace zorvan
