#include "platform/win32/instance/single_instance.h"

#include <sddl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/win32/core/handle.h"
#include "platform/win32/core/text.h"

namespace zorvan {

namespace {

constexpr DWORD BUFFER_BYTES = 64 * 1024;
// A hand-over larger than this is refused: an argument list is far smaller.
constexpr std::uint32_t MAX_MESSAGE = 16 * 1024 * 1024;
constexpr char RECEIPT = 'k';
constexpr auto HAND_OVER_PATIENCE = std::chrono::seconds(20);

using win32::Handle;

bool write_all(HANDLE pipe, const void* data, DWORD size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD n = 0;
    if (!WriteFile(pipe, p, size, &n, nullptr) || n == 0) return false;
    p += n;
    size -= n;
  }
  return true;
}

bool read_all(HANDLE pipe, void* data, DWORD size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    DWORD n = 0;
    if (!ReadFile(pipe, p, size, &n, nullptr) || n == 0) return false;
    p += n;
    size -= n;
  }
  return true;
}

HANDLE create_instance(const std::wstring& name) {
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                          PIPE_UNLIMITED_INSTANCES, BUFFER_BYTES, BUFFER_BYTES, 0, nullptr);
}

// The message: a 4-byte length, then JSON {"args":[...],"cwd":"..."}.
std::string encode(const std::vector<std::string>& argv, const std::string& cwd) {
  Json message = {{"args", argv}, {"cwd", cwd}};
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<HandOver> decode(const std::string& text) {
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("args") || !message.contains("cwd")) return std::nullopt;
  const Json& args = message["args"];
  const Json& cwd = message["cwd"];
  if (!args.is_array() || !cwd.is_string()) return std::nullopt;
  HandOver out;
  for (const auto& arg : args) {
    if (!arg.is_string()) return std::nullopt;
    out.args.push_back(arg.get<std::string>());
  }
  out.cwd = cwd.get<std::string>();
  return out;
}

// The string form of the user SID of a process's token; none when unreadable.
std::optional<std::wstring> user_sid(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  Handle owner(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) return std::nullopt;
  std::wstring out = sid;
  LocalFree(sid);
  return out;
}

// True when the process serving the pipe runs as this process's user: the
// hand-over carries the launch's links, which go to no one else.
bool served_by_this_user(HANDLE pipe) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid)) return false;
  Handle server(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!server.valid()) return false;
  auto theirs = user_sid(server.get());
  auto ours = user_sid(GetCurrentProcess());
  return theirs && ours && *theirs == *ours;
}

enum class Sent { delivered, no_instance, failed };

// Hands the launch over to the running instance through one connection.
Sent send(const std::wstring& name, const std::string& payload) {
  const auto deadline = std::chrono::steady_clock::now() + HAND_OVER_PATIENCE;
  for (;;) {
    Handle pipe(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!pipe.valid()) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return Sent::no_instance;
      if (error != ERROR_PIPE_BUSY || std::chrono::steady_clock::now() > deadline) return Sent::failed;
      WaitNamedPipeW(name.c_str(), 1000);
      continue;
    }
    if (!served_by_this_user(pipe.get())) return Sent::failed;
    ULONG server_pid = 0;
    if (GetNamedPipeServerProcessId(pipe.get(), &server_pid)) AllowSetForegroundWindow(server_pid);
    const auto size = static_cast<std::uint32_t>(payload.size());
    char receipt = 0;
    if (write_all(pipe.get(), &size, sizeof size) &&
        write_all(pipe.get(), payload.data(), static_cast<DWORD>(payload.size())) &&
        read_all(pipe.get(), &receipt, 1) && receipt == RECEIPT) {
      return Sent::delivered;
    }
    return Sent::failed;
  }
}

}  // namespace

Result<std::wstring> instance_pipe_name(std::string_view identifier) {
  // Keyed by the user's SID too: another user's instance is not ours. And by
  // the session, as the claim (a Local\ mutex) is: the same user signed in
  // twice (a console and a remote session) runs one shell in each.
  auto sid = user_sid(GetCurrentProcess());
  if (!sid) return fail("the user's identity cannot be read: " + win32::error_text(GetLastError()));
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
    return fail("the session cannot be told: " + win32::error_text(GetLastError()));
  }
  return L"\\\\.\\pipe\\" + win32::to_wide(identifier) + L"-" + *sid + L"-" + std::to_wstring(session);
}

Result<std::wstring> instance_claim_name(std::string_view identifier) {
  auto sid = user_sid(GetCurrentProcess());
  if (!sid) return fail("the user's identity cannot be read: " + win32::error_text(GetLastError()));
  return L"Local\\" + win32::to_wide(identifier) + L"-" + *sid;
}

PipeSingleInstance::PipeSingleInstance(std::function<void(HandOver)> deliver) : deliver_(std::move(deliver)) {}

PipeSingleInstance::~PipeSingleInstance() {
  if (server_.joinable()) {
    stopping_ = true;
    // Wakes the server from its wait for a client.
    Handle wake(CreateFileW(pipe_name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    server_.join();
  }
  if (claim_ != nullptr) CloseHandle(claim_);
}

Result<SingleInstanceService::Role> PipeSingleInstance::claim(std::string_view identifier,
                                                              const std::vector<std::string>& argv,
                                                              const std::string& cwd) {
  if (server_.joinable()) return fail("the instance is claimed already");
  auto name = instance_pipe_name(identifier);
  if (!name) return std::unexpected(name.error());
  pipe_name_ = *name;
  auto claim_name = instance_claim_name(identifier);
  if (!claim_name) return std::unexpected(claim_name.error());
  const std::wstring mutex_name = *claim_name;
  const std::string payload = encode(argv, cwd);
  const auto deadline = std::chrono::steady_clock::now() + HAND_OVER_PATIENCE;
  // Either this launch creates the claim, or an instance holds it and gets
  // the hand-over. An instance that has claimed but not yet opened its pipe
  // is waited for; one that ends meanwhile leaves the claim to take.
  for (;;) {
    HANDLE claim = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
    if (claim == nullptr) return fail(win32::error_text(GetLastError()));
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      HANDLE first = create_instance(pipe_name_);
      if (first == INVALID_HANDLE_VALUE) {
        const std::string error = win32::error_text(GetLastError());
        CloseHandle(claim);
        return fail(error);
      }
      claim_ = claim;
      server_ = std::thread([this, first] { serve(first); });
      return Role::primary;
    }
    // Only the running instance's handle may keep the claim alive.
    CloseHandle(claim);
    switch (send(pipe_name_, payload)) {
      case Sent::delivered:
        return Role::secondary;
      // A running instance that never takes the hand-over loses it; this
      // launch still ends as a second launch does, quietly.
      case Sent::no_instance:
        if (std::chrono::steady_clock::now() > deadline) return Role::secondary;
        Sleep(20);
        continue;
      case Sent::failed:
        return Role::secondary;
    }
  }
}

void PipeSingleInstance::serve(HANDLE first) {
  Handle current(first);
  for (;;) {
    const bool connected = ConnectNamedPipe(current.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    if (stopping_) return;
    // The next instance exists before this one is done with, so the name
    // stays claimed throughout.
    Handle next(create_instance(pipe_name_));
    if (connected) {
      std::uint32_t size = 0;
      std::string text;
      if (read_all(current.get(), &size, sizeof size) && size <= MAX_MESSAGE) {
        text.resize(size);
        if (read_all(current.get(), text.data(), size)) {
          if (auto hand_over = decode(text)) {
            deliver_(std::move(*hand_over));
            write_all(current.get(), &RECEIPT, 1);
            FlushFileBuffers(current.get());
          }
        }
      }
      DisconnectNamedPipe(current.get());
    }
    if (!next.valid()) {
      // No second instance could be made: keep serving on this one.
      continue;
    }
    current.reset(next.release());
  }
}

}  // namespace zorvan
