#include "platform/gtk/windows/geometry_batch.h"

#include <iterator>
#include <utility>

namespace zorvan {

GeometryBatch::~GeometryBatch() {
  if (frame_ != 0) g_source_remove(frame_);
}

void GeometryBatch::note(const std::string& label) {
  pending_.insert(label);
  if (frame_ == 0) frame_ = g_timeout_add_full(FRAME_PRIORITY, FRAME_MS, on_frame, this, nullptr);
}

void GeometryBatch::forget(const std::string& label) { pending_.erase(label); }

int GeometryBatch::on_frame(void* data) {
  auto* self = static_cast<GeometryBatch*>(data);
  self->frame_ = 0;
  std::vector<std::string> labels(std::make_move_iterator(self->pending_.begin()),
                                  std::make_move_iterator(self->pending_.end()));
  self->pending_.clear();
  // What the report does (close a window, note more moves) may change the
  // set again; moves noted from here on go to the next frame.
  if (!labels.empty()) self->report_(labels);
  return G_SOURCE_REMOVE;
}

}  // namespace zorvan
