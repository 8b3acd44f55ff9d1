// One running instance per identifier and user.
//
// The first launch claims the identifier with a named mutex, which the
// system drops when the process ends, so a crashed instance leaves no claim
// behind; it then serves a named pipe. A later launch finds the claim taken,
// connects to the pipe (waiting for it while the claimant is still opening
// it), sends its argument list and working directory, lets the running
// instance take the foreground and waits for its receipt before it ends.
// The running instance always keeps one instance of the pipe open, and two
// launches at the same instant meet at the mutex, which only one creates.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/services.h"

namespace zorvan {

class PipeSingleInstance final : public SingleInstanceService {
 public:
  // deliver: called on the pipe's own thread with each hand-over received.
  explicit PipeSingleInstance(std::function<void(HandOver)> deliver);
  ~PipeSingleInstance() override;
  PipeSingleInstance(const PipeSingleInstance&) = delete;
  PipeSingleInstance& operator=(const PipeSingleInstance&) = delete;

  Result<Role> claim(std::string_view identifier, const std::vector<std::string>& argv,
                     const std::string& cwd) override;

 private:
  void serve(HANDLE first);

  std::function<void(HandOver)> deliver_;
  std::wstring pipe_name_;
  HANDLE claim_ = nullptr;  // the named mutex, held for the whole run
  std::thread server_;
  std::atomic<bool> stopping_{false};
};

// The pipe's name for identifier, the current user and the session.
Result<std::wstring> instance_pipe_name(std::string_view identifier);
// The claim's name: a Local\ mutex (one namespace per session) named by
// identifier and the current user. The installer looks for the same name to
// tell that a shell runs.
Result<std::wstring> instance_claim_name(std::string_view identifier);

}  // namespace zorvan
