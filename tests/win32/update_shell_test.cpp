// The shell's update cycle end to end under the system (or Wine): the real
// shell program (its update-test build, which takes its update settings from
// the environment) against a loopback server on the stand-in WebView2
// runtime. Manifests are signed here with a fresh key that CNG makes for the
// run and never writes anywhere; the installer is a stand-in program that
// records how it was started.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it relies on.
#include <bcrypt.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "loopback_server.h"
#include "platform/win32/core/text.h"
#include "platform/win32/desktop/known_folders.h"
#include "platform/win32/update/manifest_signature.h"
#include "platform/win32/update/update_policy.h"
#include "shell_window.h"
#include "update/manifest.h"
#include "update/update_store.h"

namespace zorvan::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using win32::to_utf8;
using win32::to_wide;

fs::path build_file(const fs::path& relative) {
  auto self = executable_path();
  EXPECT_TRUE(self);
  return (self->parent_path() / relative).lexically_normal();
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool eventually(std::chrono::seconds limit, const std::function<bool()>& holds) {
  const auto end = Clock::now() + limit;
  while (!holds()) {
    if (Clock::now() > end) return false;
    Sleep(50);
  }
  return true;
}

// A P-256 key pair made by CNG for this run only.
class Signer {
 public:
  Signer() {
    BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    BCryptGenerateKeyPair(algorithm_, &key_, 256, 0);
    BCryptFinalizeKeyPair(key_, 0);
    BCryptOpenAlgorithmProvider(&sha256_, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  }
  ~Signer() {
    if (key_ != nullptr) BCryptDestroyKey(key_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
    if (sha256_ != nullptr) BCryptCloseAlgorithmProvider(sha256_, 0);
  }
  // The public point x || y as 128 hex digits.
  std::string public_key_hex() const {
    std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
    ULONG size = 0;
    EXPECT_EQ(
        BCryptExportKey(key_, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob.data(), static_cast<ULONG>(blob.size()), &size, 0),
        0);
    return hex(std::string(blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB), blob.end()));
  }
  // The raw r || s signature of SHA-256(text).
  std::string sign(const std::string& text) const {
    unsigned char digest[32];
    BCryptHash(sha256_, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
               static_cast<ULONG>(text.size()), digest, sizeof digest);
    std::string signature(64, '\0');
    ULONG size = 0;
    EXPECT_EQ(BCryptSignHash(key_, nullptr, digest, sizeof digest, reinterpret_cast<PUCHAR>(signature.data()),
                             static_cast<ULONG>(signature.size()), &size, 0),
              0);
    return signature;
  }
  bool ready() const { return key_ != nullptr && sha256_ != nullptr; }

 private:
  static std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_KEY_HANDLE key_ = nullptr;
  BCRYPT_ALG_HANDLE sha256_ = nullptr;
};

// Sets the policy value under HKEY_CURRENT_USER for its lifetime.
class PolicyValue {
 public:
  explicit PolicyValue(DWORD value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, win32::UPDATE_POLICY_KEY, win32::UPDATE_POLICY_VALUE, REG_DWORD, &value,
                    sizeof value);
  }
  ~PolicyValue() { RegDeleteKeyValueW(HKEY_CURRENT_USER, win32::UPDATE_POLICY_KEY, win32::UPDATE_POLICY_VALUE); }
};

struct Process {
  PROCESS_INFORMATION info{};
  HANDLE err_read = nullptr;
};

Process start_shell(const fs::path& exe, const fs::path& cwd) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Process p;
  HANDLE err_write = nullptr;
  CreatePipe(&p.err_read, &err_write, &inherit, 0);
  SetHandleInformation(p.err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = err_write;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring command = L"\"" + exe.wstring() + L"\"";
  EXPECT_TRUE(
      CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(), &startup, &p.info))
      << win32::error_text(GetLastError());
  CloseHandle(err_write);
  return p;
}

// The main window of process, once it shows.
HWND main_window(DWORD process) { return shell_window(process, L"Zorvan Exchange", std::chrono::seconds(60)); }

// Closes the main window (the trader ends the shell) and answers the exit
// status and what the shell wrote to its standard error.
std::pair<DWORD, std::string> end_shell(Process& p, HWND main) {
  PostMessageW(main, WM_CLOSE, 0, 0);
  std::string err;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(p.err_read, buffer, sizeof buffer, &n, nullptr) && n > 0) err.append(buffer, n);
  CloseHandle(p.err_read);
  DWORD status = 0xFFFFFFFF;
  EXPECT_EQ(WaitForSingleObject(p.info.hProcess, 60000), WAIT_OBJECT_0) << "the shell did not end";
  GetExitCodeProcess(p.info.hProcess, &status);
  CloseHandle(p.info.hProcess);
  CloseHandle(p.info.hThread);
  return {status, err};
}

std::string sha256_hex(const fs::path& file) {
  auto digest = win32::sha256_of_file(file);
  EXPECT_TRUE(digest);
  return digest ? update::to_hex(*digest) : std::string();
}

std::string manifest_text(const std::string& version, const std::string& url, std::uint64_t size,
                          const std::string& sha256) {
  return R"({"sha256":")" + sha256 + R"(","size":)" + std::to_string(size) + R"(,"url":")" + url + R"(","version":")" +
         version + R"("})";
}

// One case of the update cycle.
struct Case {
  const char* name;
  const char* version = "0.6.0";  // what the manifest names
  int size_offset = 0;            // added to the real size in the manifest
  bool tamper_installer = false;  // one byte of the served installer changed
  enum class Signature { good, other_key, missing, short_bytes } signature = Signature::good;
  Route::Mode manifest_mode = Route::Mode::serve;
  Route::Mode installer_mode = Route::Mode::serve;
  std::size_t manifest_padding = 0;  // spaces added inside the signed manifest
  bool unwritable_download = false;  // the download cannot be written (as on a full disk)
  bool policy_off = false;           // the administrators' value turns updates off
  // An installer of the manifest's version waits from an earlier run, as
  // kept, or altered on the disk since.
  enum class Waiting { none, kept, altered } waiting = Waiting::none;
  bool expect_update = false;

  // Whether the manifest is accepted and the installer's fetch is what fails
  // (a download that cannot be written fails before it is asked for).
  bool installer_fails() const { return tamper_installer || size_offset != 0 || installer_mode != Route::Mode::serve; }
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class UpdateCycle : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("update-e2e-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(dir);
    fs::create_directories(dir / "app");
    store = dir / "store";
    fs::copy_file(build_file("zorvan-exchange-update-test.exe"), dir / "app" / "zorvan-exchange.exe");
    fs::copy_file(build_file("stand_in/WebView2Loader.dll"), dir / "app" / "WebView2Loader.dll");
    installer = build_file("update_installer_standin.exe");
    auto data = Win32DataDirs().app_data_dir(APP_IDENTIFIER);
    ASSERT_TRUE(data);
    fs::create_directories(*data);
    popouts = *data / "popouts.json";
    saved_popouts = read_all(popouts);
    fs::remove(popouts);
  }
  void TearDown() override {
    for (const wchar_t* name : {L"ZORVAN_TEST_UPDATE_URL", L"ZORVAN_TEST_UPDATE_KEY", L"ZORVAN_TEST_UPDATE_DIR",
                                L"ZORVAN_TEST_UPDATE_EVERY_MS", L"ZORVAN_TEST_UPDATE_STEP_MS"}) {
      SetEnvironmentVariableW(name, nullptr);
    }
    if (!saved_popouts.empty()) std::ofstream(popouts, std::ios::binary) << saved_popouts;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir, store, installer, popouts;
  std::string saved_popouts;
};

TEST_P(UpdateCycle, OnlyAVerifiedNewerInstallerIsKeptAnnouncedOnceAndRunAfterTheShellLetGo) {
  const Case& c = GetParam();
  Signer signer, other;
  ASSERT_TRUE(signer.ready() && other.ready()) << "CNG makes no P-256 key here";
  LoopbackServer server;

  const std::string installer_bytes = read_all(installer);
  ASSERT_FALSE(installer_bytes.empty());
  std::string served = installer_bytes;
  if (c.tamper_installer) served[served.size() / 2] ^= 0x5a;
  std::string manifest =
      manifest_text(c.version, server.url("/setup.exe"), installer_bytes.size() + c.size_offset, sha256_hex(installer));
  manifest.insert(1, c.manifest_padding, ' ');
  std::string signature = (c.signature == Case::Signature::other_key ? other : signer).sign(manifest);
  if (c.signature == Case::Signature::short_bytes) signature.resize(32);
  server.route("/update.json", {c.manifest_mode, manifest});
  if (c.signature != Case::Signature::missing) server.route("/update.json.sig", {Route::Mode::serve, signature});
  server.route("/setup.exe", {c.installer_mode, served});
  if (c.waiting != Case::Waiting::none) {
    fs::create_directories(store);
    const update::UpdateStore earlier(store);
    const auto target = earlier.installer_path({0, 6, 0});
    std::string bytes = installer_bytes;
    if (c.waiting == Case::Waiting::altered) bytes[bytes.size() / 2] ^= 0x5a;
    std::ofstream(target, std::ios::binary) << bytes;
    const auto digest = update::parse_sha256_hex(sha256_hex(installer));
    ASSERT_TRUE(digest);
    std::ofstream(earlier.record_path(), std::ios::binary)
        << update::waiting_record_text({{0, 6, 0}, installer_bytes.size(), *digest, true});
  }
  if (c.unwritable_download) {
    // A folder, not empty, where the download would be written.
    fs::create_directories(update::UpdateStore(store).download_path());
    std::ofstream(update::UpdateStore(store).download_path() / "occupied") << "x";
  }

  SetEnvironmentVariableW(L"ZORVAN_TEST_UPDATE_URL", to_wide(server.url("/update.json")).c_str());
  SetEnvironmentVariableW(L"ZORVAN_TEST_UPDATE_KEY", to_wide(signer.public_key_hex()).c_str());
  SetEnvironmentVariableW(L"ZORVAN_TEST_UPDATE_DIR", store.c_str());
  SetEnvironmentVariableW(L"ZORVAN_TEST_UPDATE_EVERY_MS", L"300");
  SetEnvironmentVariableW(L"ZORVAN_TEST_UPDATE_STEP_MS", L"2000");
  std::optional<PolicyValue> policy;
  if (c.policy_off) policy.emplace(1);

  Process shell = start_shell(dir / "app" / "zorvan-exchange.exe", dir / "app");
  HWND main = main_window(shell.info.dwProcessId);
  ASSERT_NE(main, nullptr) << "the shell's main window";
  const update::UpdateStore kept(store);

  if (c.expect_update) {
    // Kept, recorded and announced; later checks find it waiting and fetch
    // nothing again.
    EXPECT_TRUE(eventually(std::chrono::seconds(60), [&] {
      auto waiting = kept.waiting();
      return waiting && waiting->notified;
    })) << "no announced update waits";
    EXPECT_TRUE(eventually(std::chrono::seconds(60), [&] { return server.requests("/update.json") >= 3; }));
    EXPECT_EQ(server.requests("/setup.exe"), 1);
    const auto waiting = kept.waiting();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(update::to_string(waiting->version), c.version);
    EXPECT_EQ(read_all(kept.installer_path(waiting->version)), installer_bytes);
  } else if (c.policy_off) {
    // Turned off: the shell runs and ends without asking the server anything.
    // A valid installer left waiting from before is not run either.
  } else {
    // Dropped and tried again at the next check, with nothing kept.
    const std::string retried = c.installer_fails() ? "/setup.exe" : "/update.json";
    EXPECT_TRUE(eventually(std::chrono::seconds(90), [&] { return server.requests(retried) >= 2; }))
        << retried << " was asked for " << server.requests(retried) << " times";
    if (c.waiting == Case::Waiting::none) {
      EXPECT_FALSE(kept.waiting());
      EXPECT_FALSE(fs::exists(kept.installer_path({0, 6, 0})));
    } else {
      EXPECT_EQ(server.requests("/setup.exe"), 0) << "what waits is not fetched again";
    }
    EXPECT_NE(main_window(shell.info.dwProcessId), nullptr) << "the shell is unaffected";
  }

  auto [status, err] = end_shell(shell, main);
  EXPECT_EQ(status, 0u) << err;
  const fs::path report = store / "installer-ran.txt";
  if (c.expect_update) {
    EXPECT_NE(err.find("update: started"), std::string::npos) << err;
    ASSERT_TRUE(eventually(std::chrono::seconds(60), [&] { return fs::exists(report) && !read_all(report).empty(); }))
        << "the installer did not run: " << err;
    const std::string ran = read_all(report);
    EXPECT_NE(ran.find("claim_held=0"), std::string::npos) << "the claim was released first: " << ran;
    EXPECT_NE(ran.find("starter_ended=1"), std::string::npos) << ran;
    EXPECT_NE(ran.find(" /S /WAITPID=" + std::to_string(shell.info.dwProcessId)), std::string::npos) << ran;
  } else {
    EXPECT_EQ(err.find("update: started"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(report));
  }
  if (c.unwritable_download) {
    EXPECT_NE(err.find("update: the installer: cannot write"), std::string::npos) << err;
  }
  // A download cut off at the end, or refused, leaves no partial file.
  EXPECT_FALSE(fs::is_regular_file(kept.download_path()));
  if (c.waiting == Case::Waiting::altered) {
    EXPECT_FALSE(kept.waiting()) << "an installer that no longer verifies is dropped";
    EXPECT_FALSE(fs::exists(kept.installer_path({0, 6, 0})));
  }
  if (c.policy_off) {
    EXPECT_EQ(server.requests("/update.json"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCycle,
    ::testing::Values(
        Case{.name = "NewerSigned", .expect_update = true}, Case{.name = "TamperedInstaller", .tamper_installer = true},
        Case{.name = "InstallerLongerThanStated", .size_offset = -1},
        Case{.name = "InstallerShorterThanStated", .size_offset = 1},
        Case{.name = "SignedByAnotherKey", .signature = Case::Signature::other_key},
        Case{.name = "SignatureMissing", .signature = Case::Signature::missing},
        Case{.name = "SignatureCutShort", .signature = Case::Signature::short_bytes},
        Case{.name = "SameVersion", .version = "0.5.0"}, Case{.name = "OlderVersion", .version = "0.4.9"},
        Case{.name = "ManifestServerHangs", .manifest_mode = Route::Mode::hang},
        Case{.name = "ManifestServerRefuses", .manifest_mode = Route::Mode::close},
        Case{.name = "ManifestTooLong", .manifest_padding = update::MAX_MANIFEST_BYTES},
        Case{.name = "InstallerServerHangs", .installer_mode = Route::Mode::hang},
        Case{.name = "DownloadCannotBeWritten", .unwritable_download = true},
        Case{.name = "WaitingInstallerAlteredOnDisk", .waiting = Case::Waiting::altered},
        Case{.name = "TurnedOffByPolicyWithAnInstallerWaiting", .policy_off = true, .waiting = Case::Waiting::kept}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zorvan::testing
