#include "platform/gtk/geometry_batch.h"

#include <glib.h>

#include <utility>

namespace zorvan {

GeometryBatch::~GeometryBatch() {
  if (source_ != 0) g_source_remove(source_);
}

void GeometryBatch::note(const std::string& label, bool moved, bool resized) {
  if (!moved && !resized) return;
  auto [it, added] = pending_.try_emplace(label, moved ? WindowEventKind::moved : WindowEventKind::resized);
  if (!added && moved) it->second = WindowEventKind::moved;
  if (source_ == 0) source_ = g_timeout_add(FRAME_MS, on_frame, this);
}

void GeometryBatch::forget(const std::string& label) {
  pending_.erase(label);
  if (due_ != nullptr) due_->erase(label);
}

void GeometryBatch::flush() {
  // Moves noted while reporting go to the next frame; a window that a report
  // closes is not reported any more.
  auto due = std::exchange(pending_, {});
  due_ = &due;
  while (!due.empty()) {
    auto next = due.extract(due.begin());
    report_(next.key(), next.mapped());
  }
  due_ = nullptr;
}

int GeometryBatch::on_frame(void* data) {
  auto* self = static_cast<GeometryBatch*>(data);
  self->source_ = 0;
  self->flush();
  return G_SOURCE_REMOVE;
}

}  // namespace zorvan
