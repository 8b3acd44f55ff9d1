// A stand-in for the WebView2 runtime, for tests: the environment, its
// controllers and web views, their settings and frames, and the event
// arguments the shell reads. Every method the shell does not use answers
// E_NOTIMPL (the generated stubs); the rest records what was asked, counts
// the shell's references per object, keeps the handlers it registers and
// lets a test raise any event with chosen values.
//
// Everything lives on the thread that made the Runtime, as the real runtime
// wants: calls from any other thread are recorded as faults. Like the
// runtime, the double never delivers a completion while one of its own
// handlers is on the stack (a handler that runs a nested message loop waits
// for it for good): such a delivery is held until the handler returns and
// recorded as a fault. A new environment for a profile whose browser process
// has not yet said it let go (BrowserProcessExited) is a fault too.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webview2_stubs.h"

namespace zorvan::testing {

class Runtime;

// What every object of the double shares: its name, the shell's references
// to it, and the interfaces it answers.
class Object {
 public:
  Object(Runtime& runtime, std::string name);
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  const std::string& name() const { return name_; }
  // References taken and not given back (AddRef minus Release).
  long references() const { return references_; }

 protected:
  // Records one call of the shell (and the thread it came on).
  void called(const std::string& what);
  HRESULT query(REFIID riid, void** out, IUnknown* self, std::initializer_list<const IID*> iids);
  ULONG add_ref() { return static_cast<ULONG>(++references_); }
  ULONG release() { return static_cast<ULONG>(--references_); }
  Runtime& runtime_;

 private:
  std::string name_;
  long references_ = 0;
};

#define ZORVAN_DOUBLE_UNKNOWN(...)                                             \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override { \
    return query(riid, out, this, {__VA_ARGS__});                              \
  }                                                                            \
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }              \
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

// A registered handler, as the double keeps it until it is removed or its
// object is closed.
struct Subscription {
  const void* owner;
  std::string event;
  std::int64_t token;
  IUnknown* handler;  // one reference held while registered
};

class FakeView;
class FakeFrame;
class FakeController;
class FakeEnvironment;

class FakeSettings final : public Object, public StubICoreWebView2Settings9 {
 public:
  using Object::Object;
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                        &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6,
                        &IID_ICoreWebView2Settings7, &IID_ICoreWebView2Settings8, &IID_ICoreWebView2Settings9)
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) override;
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) override;
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) override;
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) override;
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) override;
  std::wstring user_agent;
  HRESULT user_agent_result = S_OK;
  BOOL default_script_dialogs = TRUE;
};

class FakeFrame final : public Object, public StubICoreWebView2Frame7 {
 public:
  FakeFrame(Runtime& runtime, std::string name, std::wstring source);
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2Frame, &IID_ICoreWebView2Frame2, &IID_ICoreWebView2Frame3,
                        &IID_ICoreWebView2Frame4, &IID_ICoreWebView2Frame5, &IID_ICoreWebView2Frame6,
                        &IID_ICoreWebView2Frame7)
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR*) override;
  HRESULT STDMETHODCALLTYPE add_Destroyed(ICoreWebView2FrameDestroyedEventHandler*, EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_Destroyed(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL*) override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2FrameNavigationStartingEventHandler*,
                                                   EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2FrameContentLoadingEventHandler*,
                                               EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler*,
                                                   EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override;
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameChildFrameCreatedEventHandler*,
                                             EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken) override;

  // The page of this frame posts a message (JSON text).
  void post_from_page(const std::wstring& json);
  // The user follows a link of a scheme the runtime hands to the desktop in
  // this frame's document: the frame's own navigation starts, then the
  // runtime asks, naming the frame's origin (for a sandboxed frame the
  // origin of the page that made it, never "null"). Answers whether the
  // shell cancelled it.
  bool launch_external(const std::wstring& uri, bool user);
  // A new document comes into the frame.
  void load(const std::wstring& source);
  // A frame inside this one appears; answers it.
  FakeFrame* add_child(const std::wstring& source);
  void destroy();

  std::wstring source;
  bool destroyed = false;
  std::vector<std::wstring> posted;  // messages the shell posted to this frame's document
  FakeView* owner_view = nullptr;    // the web view the frame is in
};

class FakeView final : public Object, public StubICoreWebView2_18 {
 public:
  FakeView(Runtime& runtime, std::string name);
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
                        &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8,
                        &IID_ICoreWebView2_9, &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
                        &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16,
                        &IID_ICoreWebView2_17, &IID_ICoreWebView2_18)
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings**) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override;
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override;

#define ZORVAN_DOUBLE_EVENT(Name, Handler)                                          \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler*, EventRegistrationToken*) override; \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken) override;
  ZORVAN_DOUBLE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  ZORVAN_DOUBLE_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  ZORVAN_DOUBLE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  ZORVAN_DOUBLE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  ZORVAN_DOUBLE_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  ZORVAN_DOUBLE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  ZORVAN_DOUBLE_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
  ZORVAN_DOUBLE_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  ZORVAN_DOUBLE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  ZORVAN_DOUBLE_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  ZORVAN_DOUBLE_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler)
  ZORVAN_DOUBLE_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
  ZORVAN_DOUBLE_EVENT(BasicAuthenticationRequested, ICoreWebView2BasicAuthenticationRequestedEventHandler)
  ZORVAN_DOUBLE_EVENT(LaunchingExternalUriScheme, ICoreWebView2LaunchingExternalUriSchemeEventHandler)
#undef ZORVAN_DOUBLE_EVENT

  // The top document posts a message (JSON text).
  void post_from_page(const std::wstring& json);
  // A new top document (a navigation commits).
  void load(const std::wstring& source);
  // A direct child frame appears; answers it.
  FakeFrame* add_frame(const std::wstring& source);
  // Raises ProcessFailed with kind; a render process that exited is followed
  // by the runtime's own navigation to its error page.
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  static constexpr wchar_t RUNTIME_ERROR_PAGE[] = L"chrome-error://chromewebdata/";
  // The top document follows a link of a scheme the runtime hands to the
  // desktop: the view's navigation starts, then LaunchingExternalUriScheme
  // names the top document's origin. Answers whether the shell cancelled it.
  bool launch_external(const std::wstring& uri, bool user);
  // Raises NewWindowRequested from the top document (or, from_frame, a child
  // frame) showing source_frame_uri; answers whether the shell handled it.
  bool new_window(const std::wstring& uri, const std::wstring& source_frame_uri, bool user, bool from_frame = false);
  // What the shell made of a script dialog, filled in as it decides.
  struct Dialog {
    bool deferred = false;   // the shell took the deferral
    bool completed = false;  // and completed it
    bool accepted = false;
  };
  // Raises ScriptDialogOpening.
  std::shared_ptr<Dialog> script_dialog(const std::wstring& uri, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind);
  // Raises BasicAuthenticationRequested; answers whether the shell cancelled it.
  bool basic_authentication(const std::wstring& uri);
  // What the shell made of a download, filled in as it decides.
  struct Download {
    bool deferred = false;   // the shell took the deferral
    bool completed = false;  // and completed it
    bool cancelled = false;
    bool handled = false;      // the runtime's own download panel stays away
    std::wstring result_path;  // the path the proposal was replaced with
  };
  // Raises DownloadStarting for uri, proposing result_path.
  std::shared_ptr<Download> download(const std::wstring& uri, const std::wstring& result_path);
  // Raises PermissionRequested; answers the state the shell chose.
  COREWEBVIEW2_PERMISSION_STATE permission(const std::wstring& uri, COREWEBVIEW2_PERMISSION_KIND kind);

  FakeSettings settings;
  std::wstring source;
  std::vector<std::wstring> navigations;  // Navigate and NavigateToString, in order
  std::vector<std::wstring> scripts;      // added to every document
  std::vector<std::wstring> filters;
  std::vector<std::wstring> posted;  // messages the shell posted to the top document
  std::vector<std::unique_ptr<FakeFrame>> frames;
  HRESULT script_result = S_OK;
  HRESULT filter_result = S_OK;
  HRESULT navigate_result = S_OK;
  bool closed = false;
};

class FakeController final : public Object, public StubICoreWebView2Controller2 {
 public:
  FakeController(Runtime& runtime, std::string name, HWND parent);
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2)
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2**) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR) override;
  HRESULT STDMETHODCALLTYPE Close() override;

  HWND parent;
  FakeView view;
  RECT bounds{};
  bool closed = false;
  int focus_moves = 0;       // MoveFocus calls
  int position_notices = 0;  // NotifyParentWindowPositionChanged calls
  std::optional<COREWEBVIEW2_COLOR> background;
};

class FakeEnvironment final : public Object, public StubICoreWebView2Environment5 {
 public:
  FakeEnvironment(Runtime& runtime, std::string name, std::wstring folder);
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
                        &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5)
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      ICoreWebView2WebResourceResponse**) override;
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler*,
                                                     EventRegistrationToken*) override;
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken) override;
  std::wstring folder;
  bool dead = false;      // its browser process has ended
  bool released = false;  // and has let go of the profile
};

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // CreateCoreWebView2EnvironmentWithOptions, answering later on this thread.
  HRESULT create_environment(PCWSTR user_data_folder,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

  // ---- what the test chooses
  HRESULT environment_result = S_OK;
  HRESULT controller_result = S_OK;
  UINT delay_ms = 5;  // between a request and its completion
  // Between a controller request and its completion: a first start of the
  // real runtime makes its profile for seconds.
  UINT controller_delay_ms = 5;
  // Between the end of the browser process and its BrowserProcessExited.
  UINT release_delay_ms = 20;
  // Runs on the loop just before a controller request completes.
  std::function<void(HWND parent)> before_controller_completes;
  // Runs as a controller is made, before the shell hears of it.
  std::function<void(FakeController& made)> on_controller_made;

  // ---- what the shell did
  std::vector<std::wstring> user_data_folders;
  std::vector<std::unique_ptr<FakeEnvironment>> environments;
  std::vector<std::unique_ptr<FakeController>> controllers;
  std::vector<std::string> off_thread_calls;
  // Completions and events that came due while a handler was on the stack.
  std::vector<std::string> reentrant_deliveries;
  // Environments made for a profile still held by an ended browser process.
  std::vector<std::string> profile_conflicts;
  // The controller made for parent last (none: none made yet).
  FakeController* controller_for(HWND parent) const;
  FakeView* view_for(HWND parent) const;
  // The browser process ends: every view hears BROWSER_PROCESS_EXITED and
  // the environment made so far answers no more.
  void browser_process_exited();

  // Objects the shell still holds references to, by name with the count.
  std::vector<std::string> unbalanced() const;
  // Handlers given up by the double that are still alive: references the
  // shell never gave back.
  const std::vector<std::string>& leaked_handlers() const { return leaked_; }

  // ---- used by the objects
  HRESULT subscribe(const void* owner, const std::string& event, IUnknown* handler, EventRegistrationToken* token);
  HRESULT unsubscribe(const void* owner, const std::string& event, EventRegistrationToken token);
  void unsubscribe_all(const void* owner);
  std::vector<IUnknown*> handlers(const void* owner, const std::string& event) const;
  template <class Handler, class... Args>
  void raise(const void* owner, const std::string& event, Args... args) {
    if (in_handler_ > 0) reentrant_deliveries.push_back("event " + event);
    for (IUnknown* h : handlers(owner, event)) {
      ++in_handler_;
      static_cast<Handler*>(h)->Invoke(args...);
      --in_handler_;
    }
  }
  void record(const std::string& object, const std::string& what);
  // Delivers fn (a completion, named what) after delay_ms (or delay) on this
  // thread, never while a handler is on the stack.
  void later(std::function<void()> fn, std::string what = "completion", std::optional<UINT> delay = std::nullopt);
  // Whether one of the shell's handlers is running now.
  bool in_handler() const { return in_handler_ > 0; }
  // Invokes a completion handler of the shell's.
  template <class Handler, class... Args>
  void complete(Handler* handler, Args... args) {
    ++in_handler_;
    handler->Invoke(args...);
    --in_handler_;
  }
  void track(Object* object) { objects_.push_back(object); }
  // Keeps an event argument object alive as long as the runtime.
  template <class T>
  T* keep(std::unique_ptr<T> object) {
    T* raw = object.get();
    args_.push_back(std::move(object));
    return raw;
  }

 private:
  void drop(Subscription& subscription);
  struct Pending {
    std::function<void()> fn;
    std::string what;
    bool noted;  // recorded as due inside a handler
  };
  void deliver(const std::shared_ptr<Pending>& pending);
  DWORD thread_;
  std::vector<Subscription> subscriptions_;
  std::int64_t next_token_ = 1;
  std::vector<Object*> objects_;
  std::vector<std::unique_ptr<Object>> args_;
  std::vector<std::string> leaked_;
  int in_handler_ = 0;
};

}  // namespace zorvan::testing
