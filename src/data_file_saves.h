// Saves of the shell's data files, written off the calling thread. A caller
// hands over a file's new content and goes on at once; one writer thread
// writes it with save_json_file (atomic replacement, flushed to the disk).
//
// For each file only the newest content waits: a save not yet started is
// replaced by a newer one, so a storm of changes costs one write at a time
// and the file never goes back to an older content than it held. Until a
// content is on the disk it is the file's content for every reader that asks
// pending_data_file first, so a load-change-save that follows a save builds
// on it and loses nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "json_file.h"
#include "platform/types.h"

namespace zorvan {

// Queues content as the file's newest. Never waits for the disk.
void save_data_file_later(const std::filesystem::path& path, std::string content,
                          std::function<bool(const Json&)> is_usable);

// The newest content queued for the file that is not yet on the disk (queued
// or being written); none when the file already holds its newest content.
std::optional<std::string> pending_data_file(const std::filesystem::path& path);

// The file's newest content as read_json_file reads it: a save not yet on the
// disk when there is one, else the file itself.
JsonFileRead read_data_file(const std::filesystem::path& path);

// Blocks until every save queued so far is on the disk (or has failed). For
// the end of the run, and for readers that look at the file itself. A process
// that ends through exit() or by returning from main calls it on its way out.
void finish_data_file_saves();

}  // namespace zorvan
