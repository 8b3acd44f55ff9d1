/*
 * Plays the WebView2 runtime for tests: the shell calls the COM methods of the fakes, and the test
 * drives the same objects from the page's side. A shell call notes its thread through record, then
 * keeps what it was given or answers with a result the test has set. Whatever the real runtime
 * would answer later goes through Runtime::later, a thread timer, so the thread that made the call
 * must run a message loop. In the other direction, methods such as load or new_window build an
 * argument object, hand it to the runtime with keep, raise the event to the subscribed handlers
 * and read their answer back from it. Runtime holds the state they share: subscriptions, timers,
 * and the lists of environments and controllers.
 */
#include "webview2_double.h"

#include <algorithm>
#include <utility>

#include "event_args.h"

namespace zorvan::testing {

using namespace detail;

namespace {

// Thread timers answer on the thread that set them, as the runtime's
// completions do: one closure per timer.
std::map<UINT_PTR, std::function<void()>>& timers() {
  // One map for the whole process, not one for each Runtime: the ids come from SetTimer without a
  // window, and the destructor of a Runtime empties all of it.
  static std::map<UINT_PTR, std::function<void()>> all;
  return all;
}

// A Win32 timer repeats until it is killed, so it is killed first to make it fire once. An id
// without an entry is passed over: its message may still have been in the queue when the map was
// cleared. The closure is moved out and its entry erased before it runs, because it may set timers
// itself and so change the map, or be given the same id again.
void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto it = timers().find(id);
  if (it == timers().end()) return;
  auto fn = std::move(it->second);
  timers().erase(it);
  fn();
}

}  // namespace

// ---- Object -------------------------------------------------------------------

Object::Object(Runtime& runtime, std::string name) : runtime_(runtime), name_(std::move(name)) { runtime_.track(this); }

// Nothing is kept for a call on the right thread; record stores the text only when the thread is
// wrong.
void Object::called(const std::string& what) { runtime_.record(name_, what); }

// Shared QueryInterface for the fakes. The same self pointer is handed out for each listed
// interface, so a caller may list only those that self can really be used as, its own and the ones
// that one derives from. A refused query leaves *out null and the count untouched.
HRESULT Object::query(REFIID riid, void** out, IUnknown* self, std::initializer_list<const IID*> iids) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  bool known = IsEqualIID(riid, IID_IUnknown);
  for (const IID* iid : iids) known = known || IsEqualIID(riid, *iid);
  if (!known) return E_NOINTERFACE;
  *out = self;
  self->AddRef();
  return S_OK;
}

// ---- Settings -----------------------------------------------------------------

HRESULT FakeSettings::put_IsScriptEnabled(BOOL) { return called("put_IsScriptEnabled"), S_OK; }
HRESULT FakeSettings::put_IsWebMessageEnabled(BOOL) { return called("put_IsWebMessageEnabled"), S_OK; }
HRESULT FakeSettings::put_IsZoomControlEnabled(BOOL) { return called("put_IsZoomControlEnabled"), S_OK; }
// The value is kept, unlike those of the setters above, so that a test can look at what the shell
// chose.
HRESULT FakeSettings::put_AreDefaultScriptDialogsEnabled(BOOL value) {
  called("put_AreDefaultScriptDialogsEnabled");
  default_script_dialogs = value;
  return S_OK;
}
HRESULT FakeSettings::put_UserAgent(LPCWSTR value) {
  called("put_UserAgent");
  // With a failing user_agent_result the earlier agent stays, as a refused setter would leave it.
  if (SUCCEEDED(user_agent_result)) user_agent = value;
  return user_agent_result;
}

// ---- Frame --------------------------------------------------------------------

FakeFrame::FakeFrame(Runtime& runtime, std::string name, std::wstring address)
    : Object(runtime, std::move(name)), source(std::move(address)) {}

HRESULT FakeFrame::get_Name(LPWSTR* out) { return called("get_Name"), give_string(L"", out); }

// The event's name becomes the string key of the subscription, and the raise calls below spell
// that key out by hand, so the two must match letter for letter. The owner is kept as a plain
// address; subscribing, raising and unsubscribing must pass the same pointer type for it to
// compare equal.
#define ZORVAN_FRAME_EVENT(Name, Handler)                                          \
  HRESULT FakeFrame::add_##Name(Handler* handler, EventRegistrationToken* token) { \
    called("add_" #Name);                                                          \
    return runtime_.subscribe(this, #Name, handler, token);                        \
  }                                                                                \
  HRESULT FakeFrame::remove_##Name(EventRegistrationToken token) {                 \
    called("remove_" #Name);                                                       \
    return runtime_.unsubscribe(this, #Name, token);                               \
  }
ZORVAN_FRAME_EVENT(Destroyed, ICoreWebView2FrameDestroyedEventHandler)
ZORVAN_FRAME_EVENT(NavigationStarting, ICoreWebView2FrameNavigationStartingEventHandler)
ZORVAN_FRAME_EVENT(ContentLoading, ICoreWebView2FrameContentLoadingEventHandler)
ZORVAN_FRAME_EVENT(WebMessageReceived, ICoreWebView2FrameWebMessageReceivedEventHandler)
ZORVAN_FRAME_EVENT(FrameCreated, ICoreWebView2FrameChildFrameCreatedEventHandler)
#undef ZORVAN_FRAME_EVENT

HRESULT FakeFrame::IsDestroyed(BOOL* out) {
  *out = destroyed ? TRUE : FALSE;
  return S_OK;
}

// A message to a destroyed frame is refused and does not appear in posted, so posted holds just
// what a live frame accepted.
HRESULT FakeFrame::PostWebMessageAsJson(LPCWSTR json) {
  called("PostWebMessageAsJson");
  if (destroyed) return E_FAIL;
  posted.emplace_back(json);
  return S_OK;
}

// The message carries the source the frame has at this moment, so a test that wants another sender
// address calls load first.
void FakeFrame::post_from_page(const std::wstring& json) {
  auto* args = runtime_.keep(std::make_unique<MessageArgs>(runtime_, source, json));
  runtime_.raise<ICoreWebView2FrameWebMessageReceivedEventHandler>(
      this, "WebMessageReceived", static_cast<ICoreWebView2Frame*>(this),
      static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
}

namespace {

// The origin of a document at address: scheme, host and port as the page
// would serialize it. The runtime reports a sandboxed frame's precursor
// origin, so this is what it names whether or not the frame is sandboxed.
std::wstring origin_of_address(const std::wstring& address) {
  const auto scheme_end = address.find(L"://");
  if (scheme_end == std::wstring::npos) return address;
  const auto path = address.find_first_of(L"/?#", scheme_end + 3);
  return address.substr(0, path);
}

}  // namespace

// Raises two events in order: the navigation on the frame itself, then the external launch on the
// view that owns it, so owner_view must be set by then. The second is raised whatever the handlers
// answered to the first, and only its cancel flag is returned. The frame's source stays as it was,
// because an external launch loads no document.
bool FakeFrame::launch_external(const std::wstring& uri, bool user) {
  auto* starting = runtime_.keep(std::make_unique<NavigationStartingArgs>(runtime_, uri));
  runtime_.raise<ICoreWebView2FrameNavigationStartingEventHandler>(
      this, "NavigationStarting", static_cast<ICoreWebView2Frame*>(this),
      static_cast<ICoreWebView2NavigationStartingEventArgs*>(starting));
  auto* args = runtime_.keep(std::make_unique<ExternalUriArgs>(runtime_, uri, origin_of_address(source), user));
  runtime_.raise<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
      owner_view, "LaunchingExternalUriScheme", static_cast<ICoreWebView2*>(owner_view),
      static_cast<ICoreWebView2LaunchingExternalUriSchemeEventArgs*>(args));
  return args->cancel;
}

// The source changes before the event, so a handler that compares addresses sees the new document.
// No NavigationStarting is raised here, unlike in the view's load.
void FakeFrame::load(const std::wstring& uri) {
  source = uri;
  auto* args = runtime_.keep(std::make_unique<ContentLoadingArgs>(runtime_));
  runtime_.raise<ICoreWebView2FrameContentLoadingEventHandler>(
      this, "ContentLoading", static_cast<ICoreWebView2Frame*>(this),
      static_cast<ICoreWebView2ContentLoadingEventArgs*>(args));
}

// The child belongs to the runtime through keep, not to the view's frames list, which load and
// Close walk.
FakeFrame* FakeFrame::add_child(const std::wstring& uri) {
  auto child = std::make_unique<FakeFrame>(runtime_, name() + "/frame", uri);
  FakeFrame* raw = runtime_.keep(std::move(child));
  // Set before the event, so that the child can already launch an external address from inside the
  // handler.
  raw->owner_view = owner_view;
  auto* args = runtime_.keep(std::make_unique<FrameCreatedArgs>(runtime_, raw));
  runtime_.raise<ICoreWebView2FrameChildFrameCreatedEventHandler>(
      this, "FrameCreated", static_cast<ICoreWebView2Frame*>(this),
      static_cast<ICoreWebView2FrameCreatedEventArgs*>(args));
  return raw;
}

// The flag goes up first, so IsDestroyed answers TRUE inside the handler. The handlers are given
// up only after the event, or nobody would be left to hear it.
void FakeFrame::destroy() {
  destroyed = true;
  runtime_.raise<ICoreWebView2FrameDestroyedEventHandler>(this, "Destroyed", static_cast<ICoreWebView2Frame*>(this),
                                                          static_cast<IUnknown*>(nullptr));
  runtime_.unsubscribe_all(this);
}

// ---- View ---------------------------------------------------------------------

FakeView::FakeView(Runtime& runtime, std::string name) : Object(runtime, name), settings(runtime, name + " settings") {}

HRESULT FakeView::get_Settings(ICoreWebView2Settings** out) {
  called("get_Settings");
  return give(static_cast<ICoreWebView2Settings*>(&settings), out);
}
HRESULT FakeView::get_Source(LPWSTR* out) { return called("get_Source"), give_string(source, out); }
HRESULT FakeView::get_DocumentTitle(LPWSTR* out) { return called("get_DocumentTitle"), give_string(L"Title", out); }

// Only notes the address: no event is raised and source does not change. A test that wants the
// document to arrive calls load. An address refused through navigate_result is not listed.
HRESULT FakeView::Navigate(LPCWSTR uri) {
  called("Navigate " + narrow(uri));
  if (closed) return E_FAIL;
  if (SUCCEEDED(navigate_result)) navigations.emplace_back(uri);
  return navigate_result;
}

HRESULT FakeView::NavigateToString(LPCWSTR html) {
  called("NavigateToString");
  if (closed) return E_FAIL;
  // The prefix tells these entries from the addresses that Navigate puts in the same list.
  navigations.emplace_back(L"html:" + std::wstring(html));
  return S_OK;
}

// The call itself answers S_OK even when script_result is a failure; the failure reaches the shell
// only through the handler, later. The handler may be null, and then nobody is told. Otherwise a
// reference is held on it until the completion has run, as the shell may release its own on
// return.
HRESULT FakeView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  called("AddScriptToExecuteOnDocumentCreated");
  if (SUCCEEDED(script_result)) scripts.emplace_back(script);
  if (handler != nullptr) {
    handler->AddRef();
    // Copied now, so a test that changes script_result after the call does not alter this answer.
    // The closure takes the runtime and not the view, and so needs nothing of the view when it
    // runs.
    const HRESULT result = script_result;
    Runtime& runtime = runtime_;
    runtime_.later(
        [&runtime, handler, result] {
          // Each accepted script gets the same id, so a test cannot tell scripts apart by it; a
          // refused one gets null.
          runtime.complete(handler, result, SUCCEEDED(result) ? L"script-1" : nullptr);
          handler->Release();
        },
        "script added");
  }
  return S_OK;
}

HRESULT FakeView::PostWebMessageAsJson(LPCWSTR json) {
  called("PostWebMessageAsJson");
  if (closed) return E_FAIL;
  posted.emplace_back(json);
  return S_OK;
}

// A filter refused through filter_result is left out of filters, so the list shows the filters in
// force.
HRESULT FakeView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) {
  called("AddWebResourceRequestedFilter");
  if (SUCCEEDED(filter_result)) filters.emplace_back(uri);
  return filter_result;
}

// Same pattern as for frames, with the view as owner. FrameCreated exists on both, and the owner
// is what keeps a frame's handlers for it apart from the view's.
#define ZORVAN_VIEW_EVENT(Name, Handler)                                          \
  HRESULT FakeView::add_##Name(Handler* handler, EventRegistrationToken* token) { \
    called("add_" #Name);                                                         \
    return runtime_.subscribe(this, #Name, handler, token);                       \
  }                                                                               \
  HRESULT FakeView::remove_##Name(EventRegistrationToken token) {                 \
    called("remove_" #Name);                                                      \
    return runtime_.unsubscribe(this, #Name, token);                              \
  }
ZORVAN_VIEW_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
ZORVAN_VIEW_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
ZORVAN_VIEW_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
ZORVAN_VIEW_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
ZORVAN_VIEW_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
ZORVAN_VIEW_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
ZORVAN_VIEW_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
ZORVAN_VIEW_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
ZORVAN_VIEW_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
ZORVAN_VIEW_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
ZORVAN_VIEW_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler)
ZORVAN_VIEW_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
ZORVAN_VIEW_EVENT(BasicAuthenticationRequested, ICoreWebView2BasicAuthenticationRequestedEventHandler)
ZORVAN_VIEW_EVENT(LaunchingExternalUriScheme, ICoreWebView2LaunchingExternalUriSchemeEventHandler)
#undef ZORVAN_VIEW_EVENT

void FakeView::post_from_page(const std::wstring& json) {
  auto* args = runtime_.keep(std::make_unique<MessageArgs>(runtime_, source, json));
  runtime_.raise<ICoreWebView2WebMessageReceivedEventHandler>(
      this, "WebMessageReceived", static_cast<ICoreWebView2*>(this),
      static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
}

// The order matters to handlers: during NavigationStarting source is still the old page and its
// frames are alive; by ContentLoading source is the new address and the listed frames are gone.
// What the handlers answer to NavigationStarting is not consulted, and the load goes on.
void FakeView::load(const std::wstring& uri) {
  auto* starting = runtime_.keep(std::make_unique<NavigationStartingArgs>(runtime_, uri));
  runtime_.raise<ICoreWebView2NavigationStartingEventHandler>(
      this, "NavigationStarting", static_cast<ICoreWebView2*>(this),
      static_cast<ICoreWebView2NavigationStartingEventArgs*>(starting));
  source = uri;
  // The frames of the document that goes go with it.
  for (auto& frame : frames) {
    // Destroyed frames stay in the list, so pointers from add_frame remain valid; the check keeps
    // a second load from raising Destroyed on them again.
    if (!frame->destroyed) frame->destroy();
  }
  auto* args = runtime_.keep(std::make_unique<ContentLoadingArgs>(runtime_));
  runtime_.raise<ICoreWebView2ContentLoadingEventHandler>(this, "ContentLoading", static_cast<ICoreWebView2*>(this),
                                                          static_cast<ICoreWebView2ContentLoadingEventArgs*>(args));
}

// The frame is in the list and knows its view before the event, so a handler meets it complete.
// The list holds pointers, so the returned one survives later growth. Sibling frames share one
// name, such as "controller 1 view/frame", and reports by name do not tell them apart.
FakeFrame* FakeView::add_frame(const std::wstring& uri) {
  frames.push_back(std::make_unique<FakeFrame>(runtime_, name() + "/frame", uri));
  FakeFrame* raw = frames.back().get();
  raw->owner_view = this;
  auto* args = runtime_.keep(std::make_unique<FrameCreatedArgs>(runtime_, raw));
  runtime_.raise<ICoreWebView2FrameCreatedEventHandler>(this, "FrameCreated", static_cast<ICoreWebView2*>(this),
                                                        static_cast<ICoreWebView2FrameCreatedEventArgs*>(args));
  return raw;
}

// Only the end of a render process leads on to the error page, and that runs the full load, with
// its events and the end of the frames. Whether the view is closed is looked at after the event,
// since a handler may answer the failure by closing the controller.
void FakeView::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  auto* args = runtime_.keep(std::make_unique<ProcessFailedArgs>(runtime_, kind));
  runtime_.raise<ICoreWebView2ProcessFailedEventHandler>(this, "ProcessFailed", static_cast<ICoreWebView2*>(this),
                                                         static_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
  // The runtime's own error page takes the place of a page whose process
  // ended, by a navigation of its own.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED && !closed) load(RUNTIME_ERROR_PAGE);
}

bool FakeView::launch_external(const std::wstring& uri, bool user) {
  auto* starting = runtime_.keep(std::make_unique<NavigationStartingArgs>(runtime_, uri));
  runtime_.raise<ICoreWebView2NavigationStartingEventHandler>(
      this, "NavigationStarting", static_cast<ICoreWebView2*>(this),
      static_cast<ICoreWebView2NavigationStartingEventArgs*>(starting));
  auto* args = runtime_.keep(std::make_unique<ExternalUriArgs>(runtime_, uri, origin_of_address(source), user));
  runtime_.raise<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
      this, "LaunchingExternalUriScheme", static_cast<ICoreWebView2*>(this),
      static_cast<ICoreWebView2LaunchingExternalUriSchemeEventArgs*>(args));
  return args->cancel;
}

// With from_frame, the source frame's info gets a parent that carries the view's own address;
// without it the parent is null, which marks the request as coming from the top document. The
// result is whether a handler marked the request handled.
bool FakeView::new_window(const std::wstring& uri, const std::wstring& source_frame_uri, bool user, bool from_frame) {
  FrameInfo* top = from_frame ? runtime_.keep(std::make_unique<FrameInfo>(runtime_, source, nullptr)) : nullptr;
  auto* info = runtime_.keep(std::make_unique<FrameInfo>(runtime_, source_frame_uri, top));
  auto* args = runtime_.keep(std::make_unique<NewWindowArgs>(runtime_, uri, info, user));
  runtime_.raise<ICoreWebView2NewWindowRequestedEventHandler>(
      this, "NewWindowRequested", static_cast<ICoreWebView2*>(this),
      static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
  return args->handled;
}

// The returned record is shared with the event's arguments and may go on changing after this call:
// the deferral is given the address of its completed flag, so a test can look there for an answer
// that comes later.
std::shared_ptr<FakeView::Dialog> FakeView::script_dialog(const std::wstring& uri,
                                                          COREWEBVIEW2_SCRIPT_DIALOG_KIND kind) {
  auto record = std::make_shared<Dialog>();
  auto* deferral = runtime_.keep(std::make_unique<Deferral>(runtime_, "dialog deferral", &record->completed));
  auto* args = runtime_.keep(std::make_unique<ScriptDialogArgs>(runtime_, uri, kind, record, deferral));
  runtime_.raise<ICoreWebView2ScriptDialogOpeningEventHandler>(
      this, "ScriptDialogOpening", static_cast<ICoreWebView2*>(this),
      static_cast<ICoreWebView2ScriptDialogOpeningEventArgs*>(args));
  // Not deferred: the event's end is the page's answer.
  if (!record->deferred) record->completed = true;
  return record;
}

bool FakeView::basic_authentication(const std::wstring& uri) {
  auto* args = runtime_.keep(std::make_unique<BasicAuthArgs>(runtime_, uri));
  runtime_.raise<ICoreWebView2BasicAuthenticationRequestedEventHandler>(
      this, "BasicAuthenticationRequested", static_cast<ICoreWebView2*>(this),
      static_cast<ICoreWebView2BasicAuthenticationRequestedEventArgs*>(args));
  return args->cancel;
}

// The record works as for script_dialog, except that completed is not set here when no deferral
// was taken. The operation and the deferral exist before the event, ready for a handler that asks
// for them.
std::shared_ptr<FakeView::Download> FakeView::download(const std::wstring& uri, const std::wstring& result_path) {
  auto record = std::make_shared<Download>();
  auto* operation = runtime_.keep(std::make_unique<DownloadOperation>(runtime_, uri));
  auto* deferral = runtime_.keep(std::make_unique<Deferral>(runtime_, "download deferral", &record->completed));
  auto* args = runtime_.keep(std::make_unique<DownloadArgs>(runtime_, record, operation, deferral, result_path));
  runtime_.raise<ICoreWebView2DownloadStartingEventHandler>(this, "DownloadStarting", static_cast<ICoreWebView2*>(this),
                                                            static_cast<ICoreWebView2DownloadStartingEventArgs*>(args));
  return record;
}

// The answer is read once the handlers have run; with no handler it is the state the arguments
// began with.
COREWEBVIEW2_PERMISSION_STATE FakeView::permission(const std::wstring& uri, COREWEBVIEW2_PERMISSION_KIND kind) {
  auto* args = runtime_.keep(std::make_unique<PermissionArgs>(runtime_, uri, kind));
  runtime_.raise<ICoreWebView2PermissionRequestedEventHandler>(
      this, "PermissionRequested", static_cast<ICoreWebView2*>(this),
      static_cast<ICoreWebView2PermissionRequestedEventArgs*>(args));
  return args->state;
}

// ---- Controller ---------------------------------------------------------------

FakeController::FakeController(Runtime& runtime, std::string name, HWND window)
    : Object(runtime, name), parent(window), view(runtime, name + " view") {}

// The view is a member of the controller, so its lifetime is the controller's and not that of the
// references the shell holds.
HRESULT FakeController::get_CoreWebView2(ICoreWebView2** out) {
  called("get_CoreWebView2");
  return give(static_cast<ICoreWebView2*>(&view), out);
}
HRESULT FakeController::put_Bounds(RECT value) {
  called("put_Bounds");
  bounds = value;
  return S_OK;
}
HRESULT FakeController::get_Bounds(RECT* out) {
  *out = bounds;
  return S_OK;
}
HRESULT FakeController::put_IsVisible(BOOL) { return called("put_IsVisible"), S_OK; }
HRESULT FakeController::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) {
  called("MoveFocus");
  // Counted before closed is looked at, so the number includes calls that were refused.
  ++focus_moves;
  return closed ? E_FAIL : S_OK;
}
HRESULT FakeController::NotifyParentWindowPositionChanged() {
  called("NotifyParentWindowPositionChanged");
  ++position_notices;
  return closed ? E_FAIL : S_OK;
}
HRESULT FakeController::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) {
  called("put_DefaultBackgroundColor");
  background = color;
  return S_OK;
}
// A second Close succeeds and releases nothing more. Both flags are needed: the controller's own
// refuses focus and position calls, the view's refuses navigation and messages. The frames lose
// their handlers without a Destroyed event.
HRESULT FakeController::Close() {
  called("Close");
  if (closed) return S_OK;
  // A closed web view gives up every handler registered on it and its frames.
  closed = true;
  view.closed = true;
  for (auto& frame : view.frames) runtime_.unsubscribe_all(frame.get());
  runtime_.unsubscribe_all(&view);
  return S_OK;
}

// ---- Environment --------------------------------------------------------------

FakeEnvironment::FakeEnvironment(Runtime& runtime, std::string name, std::wstring profile)
    : Object(runtime, std::move(name)), folder(std::move(profile)) {}

HRESULT FakeEnvironment::add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                  EventRegistrationToken* token) {
  called("add_BrowserProcessExited");
  return runtime_.subscribe(this, "BrowserProcessExited", handler, token);
}
HRESULT FakeEnvironment::remove_BrowserProcessExited(EventRegistrationToken token) {
  called("remove_BrowserProcessExited");
  return runtime_.unsubscribe(this, "BrowserProcessExited", token);
}

// An environment whose browser process has ended refuses at once, and the handler is then not
// called. Otherwise S_OK means only that the request was taken; the outcome reaches the handler
// controller_delay_ms later.
HRESULT FakeEnvironment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  called("CreateCoreWebView2Controller");
  if (dead) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  if (handler == nullptr) return E_POINTER;
  handler->AddRef();
  Runtime& runtime = runtime_;
  runtime_.later(
      [&runtime, parent, handler] {
        // Runs before controller_result is read, so a test can use this hook to change the outcome
        // at the last moment, or to do something to the parent window while creation is under way.
        if (runtime.before_controller_completes) runtime.before_controller_completes(parent);
        const HRESULT result = runtime.controller_result;
        FakeController* made = nullptr;
        if (SUCCEEDED(result)) {
          runtime.controllers.push_back(std::make_unique<FakeController>(
              runtime, "controller " + std::to_string(runtime.controllers.size() + 1), parent));
          made = runtime.controllers.back().get();
          // The test gets the controller before the shell does, so it can set results such as
          // script_result in time for the shell's first calls. After a failed creation there is no
          // controller, this is skipped, and the handler gets null with the error.
          if (runtime.on_controller_made) runtime.on_controller_made(*made);
        }
        runtime.complete(handler, result, static_cast<ICoreWebView2Controller*>(made));
        handler->Release();
      },
      "controller creation", runtime_.controller_delay_ms);
  return S_OK;
}

// The response keeps none of the content, status or headers handed in.
HRESULT FakeEnvironment::CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                   ICoreWebView2WebResourceResponse** out) {
  called("CreateWebResourceResponse");
  auto* response = runtime_.keep(std::make_unique<Response>(runtime_, "response"));
  return give(static_cast<ICoreWebView2WebResourceResponse*>(response), out);
}

// ---- Runtime ------------------------------------------------------------------

Runtime::Runtime() : thread_(GetCurrentThreadId()) {}

// Handlers still subscribed are released through drop, so leftover references are noted as for any
// other unsubscription. The timers must go too: their closures point at this runtime and would run
// on a dead object if a message loop went on.
Runtime::~Runtime() {
  for (auto& s : subscriptions_) {
    if (s.handler != nullptr) drop(s);
  }
  for (auto& [id, fn] : timers()) KillTimer(nullptr, id);
  timers().clear();
}

// Answers through the handler from a later timer, and environment_result is read only then, so a
// test may still change it after the call. A null folder is treated as an empty one.
HRESULT Runtime::create_environment(PCWSTR user_data_folder,
                                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record("loader", "CreateCoreWebView2EnvironmentWithOptions");
  if (handler == nullptr) return E_POINTER;
  const std::wstring folder = user_data_folder != nullptr ? user_data_folder : L"";
  user_data_folders.push_back(folder);
  // The profile is one browser process's at a time: one that ended keeps it
  // until it says it has let go.
  for (const auto& env : environments) {
    // A conflict is noted for the test but does not stop the creation. Folders are compared as
    // exact strings, so two spellings of one path do not meet.
    if (env->folder == folder && env->dead && !env->released) profile_conflicts.push_back(narrow(folder));
  }
  handler->AddRef();
  later(
      [this, handler, folder] {
        FakeEnvironment* made = nullptr;
        if (SUCCEEDED(environment_result)) {
          environments.push_back(std::make_unique<FakeEnvironment>(
              *this, "environment " + std::to_string(environments.size() + 1), folder));
          made = environments.back().get();
        }
        complete(handler, environment_result, static_cast<ICoreWebView2Environment*>(made));
        handler->Release();
      },
      "environment creation");
  return S_OK;
}

// The last match wins: if controllers 1 and 3 were made for the same window, 3 is returned. Closed
// ones count as well, and the answer is null when the window never had one.
FakeController* Runtime::controller_for(HWND parent) const {
  FakeController* found = nullptr;
  for (const auto& c : controllers) {
    if (c->parent == parent) found = c.get();
  }
  return found;
}

FakeView* Runtime::view_for(HWND parent) const {
  FakeController* c = controller_for(parent);
  return c != nullptr ? &c->view : nullptr;
}

// Only environments that were still alive are gathered, so a second call does not announce the
// same one twice. Each open controller hears of the failure but is not closed here; that is left
// to the shell. A handler may ask for a new controller during the loop, as the list grows only
// from a later timer.
void Runtime::browser_process_exited() {
  std::vector<FakeEnvironment*> ended;
  for (auto& env : environments) {
    if (!env->dead) ended.push_back(env.get());
    env->dead = true;
  }
  for (auto& c : controllers) {
    if (!c->closed) c->view.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  }
  // The profile is free only some time later, and the environment says so.
  later(
      [this, ended] {
        for (FakeEnvironment* env : ended) {
          // Set before the event, so a handler that at once creates an environment on the same
          // folder causes no profile conflict.
          env->released = true;
          raise<ICoreWebView2BrowserProcessExitedEventHandler>(
              env, "BrowserProcessExited", static_cast<ICoreWebView2Environment*>(env),
              static_cast<ICoreWebView2BrowserProcessExitedEventArgs*>(nullptr));
        }
      },
      "browser process exited", release_delay_ms);
}

// An object nobody holds stands at 0, so each line is a name with references that were not given
// back or were given back too often, such as "controller 1: 2". It is worth asking only once the
// shell has let go of everything.
std::vector<std::string> Runtime::unbalanced() const {
  std::vector<std::string> out;
  for (const Object* o : objects_) {
    if (o->references() != 0) out.push_back(o->name() + ": " + std::to_string(o->references()));
  }
  return out;
}

// The runtime holds one reference on the handler until drop gives it back. Tokens come from one
// counter for all owners and events, so no two subscriptions of a runtime share one.
HRESULT Runtime::subscribe(const void* owner, const std::string& event, IUnknown* handler,
                           EventRegistrationToken* token) {
  if (handler == nullptr || token == nullptr) return E_POINTER;
  handler->AddRef();
  token->value = next_token_++;
  subscriptions_.push_back({owner, event, token->value, handler});
  return S_OK;
}

// An unknown or already removed token changes nothing and still gets S_OK. The entry stays in the
// list with a null handler, which is why each search tests for null; erasing it would upset the
// loops that call drop.
HRESULT Runtime::unsubscribe(const void* owner, const std::string& event, EventRegistrationToken token) {
  for (auto& s : subscriptions_) {
    if (s.owner == owner && s.event == event && s.token == token.value && s.handler != nullptr) drop(s);
  }
  return S_OK;
}

void Runtime::unsubscribe_all(const void* owner) {
  for (auto& s : subscriptions_) {
    if (s.owner == owner && s.handler != nullptr) drop(s);
  }
}

void Runtime::drop(Subscription& s) {
  // The entry is emptied before Release, so that if the handler's destructor unsubscribes again,
  // it finds null and nothing is released twice. A count of 0 is what is wanted; 1 or more puts
  // the event's name in leaked_.
  IUnknown* handler = std::exchange(s.handler, nullptr);
  // The count Release answers is what the shell still holds.
  if (handler->Release() != 0) leaked_.push_back(s.event);
}

// A copy in order of subscription, so a caller going through it is not disturbed when a handler
// subscribes or unsubscribes. The pointers carry no reference of their own.
std::vector<IUnknown*> Runtime::handlers(const void* owner, const std::string& event) const {
  std::vector<IUnknown*> out;
  for (const auto& s : subscriptions_) {
    if (s.owner == owner && s.event == event && s.handler != nullptr) out.push_back(s.handler);
  }
  return out;
}

// The right thread is the one that constructed the Runtime.
void Runtime::record(const std::string& object, const std::string& what) {
  if (GetCurrentThreadId() != thread_) off_thread_calls.push_back(object + " " + what);
}

// Nothing runs inside the call itself: even a delay of 0 waits for the message loop. Without a
// delay of its own a request takes delay_ms, as environment creation does, while controller
// creation passes controller_delay_ms. The request sits in a shared record so that a postponed
// delivery can pass the same one on to a new timer.
void Runtime::later(std::function<void()> fn, std::string what, std::optional<UINT> delay) {
  auto pending = std::make_shared<Pending>(Pending{std::move(fn), std::move(what), false});
  const UINT_PTR id = SetTimer(nullptr, 0, delay.value_or(delay_ms), on_timer);
  if (id != 0) timers().emplace(id, [this, pending] { deliver(pending); });
}

// Keeps completions from running inside an event handler, even if that handler pumps messages.
// While one is running, the request is put on a fresh timer and tried again.
void Runtime::deliver(const std::shared_ptr<Pending>& pending) {
  if (in_handler_ > 0) {
    // Held until the handler on the stack returns; a handler that waits for
    // it inside itself waits for good.
    if (!pending->noted) reentrant_deliveries.push_back(pending->what + " came due while a handler was running");
    // A request that comes due five times during one long handler is reported once.
    pending->noted = true;
    const UINT_PTR again = SetTimer(nullptr, 0, 1, on_timer);
    if (again != 0) timers().emplace(again, [this, pending] { deliver(pending); });
    return;
  }
  // Moved out of the record, so that it cannot run a second time.
  auto fn = std::move(pending->fn);
  if (fn) fn();
}

}  // namespace zorvan::testing
