#include "data_file_saves.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace zorvan {

namespace {

class DataFileWriter {
 public:
  void save(const std::filesystem::path& path, std::string content, std::function<bool(const Json&)> is_usable) {
    {
      std::lock_guard lock(mutex_);
      File& file = files_[path];
      // A content still waiting is dropped: the newer one replaces it whole.
      if (!file.waiting) order_.push_back(path);
      file.waiting = Save{std::move(content), std::move(is_usable)};
      if (!started_) {
        started_ = true;
        // The writer lives as long as the process; finish() is what waits
        // for its work, so it is never joined. A process that ends normally
        // (returns from main, calls exit) writes what is queued first.
        std::thread([this] { run(); }).detach();
        std::atexit(finish_data_file_saves);
      }
    }
    wake_.notify_one();
  }

  std::optional<std::string> pending(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    auto found = files_.find(path);
    if (found == files_.end()) return std::nullopt;
    if (found->second.waiting) return found->second.waiting->content;
    return found->second.writing;
  }

  void finish() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return files_.empty(); });
  }

 private:
  struct Save {
    std::string content;
    std::function<bool(const Json&)> is_usable;
  };
  struct File {
    std::optional<Save> waiting;         // the newest content, not yet started
    std::optional<std::string> writing;  // the content being written
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !order_.empty(); });
      std::filesystem::path path = std::move(order_.front());
      order_.pop_front();
      File& file = files_[path];
      Save save = std::move(*file.waiting);
      file.waiting.reset();
      file.writing = save.content;
      lock.unlock();
      // One writer thread: the saves of one file reach the disk in the
      // order they were queued, and the newest is written last.
      (void)save_json_file(path, save.content, save.is_usable);
      lock.lock();
      // The map's nodes are stable: the entry is where it was.
      File& after = files_[path];
      after.writing.reset();
      if (!after.waiting) files_.erase(path);
      if (files_.empty()) done_.notify_all();
    }
  }

  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::condition_variable done_;
  std::map<std::filesystem::path, File> files_;  // files with a save not yet on the disk
  std::deque<std::filesystem::path> order_;      // files with a waiting save, oldest first
  bool started_ = false;
};

// Never destroyed: the writer thread may still be waiting for work when the
// process ends.
DataFileWriter& writer() {
  static auto* instance = new DataFileWriter;
  return *instance;
}

}  // namespace

void save_data_file_later(const std::filesystem::path& path, std::string content,
                          std::function<bool(const Json&)> is_usable) {
  writer().save(path, std::move(content), std::move(is_usable));
}

std::optional<std::string> pending_data_file(const std::filesystem::path& path) { return writer().pending(path); }

JsonFileRead read_data_file(const std::filesystem::path& path) {
  auto pending = pending_data_file(path);
  if (!pending) return read_json_file(path);
  auto value = parse_json_strict(*pending);
  if (!value) return {JsonFileRead::State::unusable, {}};
  return {JsonFileRead::State::value, std::move(*value)};
}

void finish_data_file_saves() { writer().finish(); }

}  // namespace zorvan
