// The event arguments and small objects the stand-in runtime hands the
// shell with its events: each answers what the runtime's would and records
// what the shell made of it. Part of the stand-in only.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "webview2_double.h"

namespace zorvan::testing::detail {

// COM callers release a returned string with CoTaskMemFree, so it has to come from the matching
// allocator. The terminator is copied too: "ab" takes 3 characters, 6 bytes. A failed allocation
// gives null, which give_string turns into an error.
inline LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

inline HRESULT give_string(const std::wstring& text, LPWSTR* out) {
  // A getter built on this hands out a fresh copy at each call, and the caller owns it. An empty
  // text still gives an allocated string holding just its terminator, so null in the result means
  // a lack of memory.
  if (out == nullptr) return E_POINTER;
  *out = co_string(text);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

template <class T, class U>
inline HRESULT give(T* object, U** out) {
  if (out == nullptr) return E_POINTER;
  *out = object;
  // An interface pointer handed out carries a reference that the caller releases, so one is added
  // here; without it that release would take a reference held elsewhere. A null object is a valid
  // answer and gives S_OK with a null pointer, as for the parent of a top frame.
  if (object != nullptr) object->AddRef();
  return S_OK;
}

// Works on single UTF-16 units and loses what is not ASCII: an accented letter becomes one
// question mark, a character made of a surrogate pair becomes two. The result has as many bytes as
// the text has units.
inline std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// ---- event arguments --------------------------------------------------------

// A deferral: the event's outcome waits until the shell completes it.
class Deferral final : public Object, public StubICoreWebView2Deferral {
 public:
  // The flag belongs to whoever made the deferral and is not copied, so it has to live until the
  // last Complete. Deferrals given the same flag count as one: once one of them is completed, the
  // others are refused.
  Deferral(Runtime& r, std::string name, bool* completed) : Object(r, std::move(name)), completed_(completed) {}
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2Deferral)
  HRESULT STDMETHODCALLTYPE Complete() override {
    // Called before the check, so a second Complete is noted as well, although it is refused and
    // leaves the flag as it is.
    called("Complete");
    if (*completed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    *completed_ = true;
    return S_OK;
  }

 private:
  bool* completed_;
};

class MessageArgs final : public Object, public StubICoreWebView2WebMessageReceivedEventArgs {
 public:
  MessageArgs(Runtime& r, std::wstring source, std::wstring json)
      : Object(r, "message args"), source_(std::move(source)), json_(std::move(json)) {}
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2WebMessageReceivedEventArgs)
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give_string(source_, out); }
  // The text goes out just as the constructor took it. Nothing here checks that it is JSON, so a
  // test can hand the shell a malformed message.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override { return give_string(json_, out); }

 private:
  std::wstring source_, json_;
};

class FrameCreatedArgs final : public Object, public StubICoreWebView2FrameCreatedEventArgs {
 public:
  FrameCreatedArgs(Runtime& r, FakeFrame* frame) : Object(r, "frame created args"), frame_(frame) {}
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2FrameCreatedEventArgs)
  HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** out) override {
    // The frame is a plain pointer that these arguments neither own nor release, so it has to
    // outlive them. The cast picks the interface whose pointer the caller expects.
    return give(static_cast<ICoreWebView2Frame*>(frame_), out);
  }

 private:
  FakeFrame* frame_;
};

class ContentLoadingArgs final : public Object, public StubICoreWebView2ContentLoadingEventArgs {
 public:
  // Stands for a page that loaded normally: the answer is fixed to FALSE, so the error page case
  // does not come up through these arguments.
  explicit ContentLoadingArgs(Runtime& r) : Object(r, "content loading args") {}
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2ContentLoadingEventArgs)
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override {
    *out = FALSE;
    return S_OK;
  }
};

class NavigationStartingArgs final : public Object, public StubICoreWebView2NavigationStartingEventArgs {
 public:
  NavigationStartingArgs(Runtime& r, std::wstring uri) : Object(r, "navigation starting args"), uri_(std::move(uri)) {}
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2NavigationStartingEventArgs)
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give_string(uri_, out); }

 private:
  std::wstring uri_;
};

class ProcessFailedArgs final : public Object, public StubICoreWebView2ProcessFailedEventArgs {
 public:
  ProcessFailedArgs(Runtime& r, COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Object(r, "process failed args"), kind_(kind) {}
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2ProcessFailedEventArgs)
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class ExternalUriArgs final : public Object, public StubICoreWebView2LaunchingExternalUriSchemeEventArgs {
 public:
  ExternalUriArgs(Runtime& r, std::wstring uri, std::wstring origin, bool user)
      : Object(r, "external uri args"), uri_(std::move(uri)), origin_(std::move(origin)), user_(user) {}
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2LaunchingExternalUriSchemeEventArgs)
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give_string(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_InitiatingOrigin(LPWSTR* out) override { return give_string(origin_, out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = user_ ? TRUE : FALSE;
    return S_OK;
  }
  // A BOOL is an int in which each non-zero value means true, so it is compared with FALSE and not
  // with TRUE: a value of 2 still cancels.
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value != FALSE;
    return S_OK;
  }
  // Public so that the code raising the event can read the shell's decision afterwards. It starts
  // as false, so a handler that does nothing leaves the launch uncancelled.
  bool cancel = false;

 private:
  std::wstring uri_, origin_;
  bool user_;
};

class FrameInfo final : public Object, public StubICoreWebView2FrameInfo2 {
 public:
  // parent: the frame that holds this one (none: the top document's).
  FrameInfo(Runtime& r, std::wstring source, FrameInfo* parent)
      : Object(r, "frame info"), source_(std::move(source)), parent_(parent) {}
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2FrameInfo, &IID_ICoreWebView2FrameInfo2)
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give_string(source_, out); }
  HRESULT STDMETHODCALLTYPE get_ParentFrameInfo(ICoreWebView2FrameInfo** out) override {
    // The shell can climb from a nested frame to the top by repeating this call. For an iframe in
    // the top document, the first call gives the top frame's info, and the call on that one gives
    // S_OK with null, which ends the climb. The parents are not owned and have to live as long as
    // the chain is used.
    return give(static_cast<ICoreWebView2FrameInfo*>(parent_), out);
  }
  HRESULT STDMETHODCALLTYPE get_FrameKind(COREWEBVIEW2_FRAME_KIND* out) override {
    *out = parent_ == nullptr ? COREWEBVIEW2_FRAME_KIND_MAIN_FRAME : COREWEBVIEW2_FRAME_KIND_IFRAME;
    return S_OK;
  }

 private:
  std::wstring source_;
  FrameInfo* parent_;
};

class NewWindowArgs final : public Object, public StubICoreWebView2NewWindowRequestedEventArgs3 {
 public:
  NewWindowArgs(Runtime& r, std::wstring uri, FrameInfo* info, bool user)
      : Object(r, "new window args"), uri_(std::move(uri)), info_(info), user_(user) {}
  // COM code reaches a later version of an interface by asking for that version's own id, so the
  // two older ids stand here beside the newest.
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2NewWindowRequestedEventArgs, &IID_ICoreWebView2NewWindowRequestedEventArgs2,
                        &IID_ICoreWebView2NewWindowRequestedEventArgs3)
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give_string(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = user_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_OriginalSourceFrameInfo(ICoreWebView2FrameInfo** out) override {
    return give(static_cast<ICoreWebView2FrameInfo*>(info_), out);
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    called("GetDeferral");
    // The runtime keeps the deferral, while the flag it sets is a member of these arguments, so
    // they have to live until the shell completes it. Each call makes a new deferral on the same
    // flag; after one is completed, completing another answers ERROR_INVALID_STATE.
    auto* deferral = runtime_.keep(std::make_unique<Deferral>(runtime_, "new window deferral", &deferral_completed));
    return give(static_cast<ICoreWebView2Deferral*>(deferral), out);
  }
  bool handled = false;
  bool deferral_completed = false;

 private:
  std::wstring uri_;
  FrameInfo* info_;
  bool user_;
};

class ScriptDialogArgs final : public Object, public StubICoreWebView2ScriptDialogOpeningEventArgs {
 public:
  // The record is shared, so what the shell did can still be read when these arguments are gone.
  // The deferral comes ready made from the caller and is not owned here; repeated calls of
  // GetDeferral return that same object, unlike those of NewWindowArgs.
  ScriptDialogArgs(Runtime& r, std::wstring uri, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind,
                   std::shared_ptr<FakeView::Dialog> record, Deferral* deferral)
      : Object(r, "script dialog args"),
        uri_(std::move(uri)),
        kind_(kind),
        record_(std::move(record)),
        deferral_(deferral) {}
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2ScriptDialogOpeningEventArgs)
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give_string(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* out) override {
    *out = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* out) override { return give_string(L"message", out); }
  HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* out) override { return give_string(L"", out); }
  HRESULT STDMETHODCALLTYPE Accept() override {
    // A late answer is noted and gets S_OK like a timely one. The difference shows in the record
    // alone, where accepted stays as it was.
    called("Accept");
    // An answer after the deferral was completed reaches no page.
    if (!record_->completed) record_->accepted = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    called("GetDeferral");
    // Marks that the shell asked to answer after its handler returns, so the record tells a
    // postponed dialog from one that was simply left alone.
    record_->deferred = true;
    return give(static_cast<ICoreWebView2Deferral*>(deferral_), out);
  }

 private:
  std::wstring uri_;
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind_;
  std::shared_ptr<FakeView::Dialog> record_;
  Deferral* deferral_;
};

class BasicAuthArgs final : public Object, public StubICoreWebView2BasicAuthenticationRequestedEventArgs {
 public:
  BasicAuthArgs(Runtime& r, std::wstring uri) : Object(r, "basic authentication args"), uri_(std::move(uri)) {}
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2BasicAuthenticationRequestedEventArgs)
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give_string(uri_, out); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value != FALSE;
    return S_OK;
  }
  bool cancel = false;

 private:
  std::wstring uri_;
};

class PermissionArgs final : public Object, public StubICoreWebView2PermissionRequestedEventArgs {
 public:
  PermissionArgs(Runtime& r, std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind)
      : Object(r, "permission args"), uri_(std::move(uri)), kind_(kind) {}
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2PermissionRequestedEventArgs)
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give_string(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* out) override {
    *out = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    state = value;
    return S_OK;
  }
  // Stays at the default until the shell calls put_State, so a request the shell did not decide
  // can be told from one it allowed or denied.
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

 private:
  std::wstring uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
};

class DownloadOperation final : public Object, public StubICoreWebView2DownloadOperation {
 public:
  DownloadOperation(Runtime& r, std::wstring uri) : Object(r, "download operation"), uri_(std::move(uri)) {}
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2DownloadOperation)
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give_string(uri_, out); }

 private:
  std::wstring uri_;
};

class DownloadArgs final : public Object, public StubICoreWebView2DownloadStartingEventArgs {
 public:
  DownloadArgs(Runtime& r, std::shared_ptr<FakeView::Download> record, DownloadOperation* operation, Deferral* deferral,
               std::wstring result_path)
      : Object(r, "download args"),
        record_(std::move(record)),
        operation_(operation),
        deferral_(deferral),
        result_path_(std::move(result_path)) {}
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2DownloadStartingEventArgs)
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
    return give(static_cast<ICoreWebView2DownloadOperation*>(operation_), out);
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* out) override { return give_string(result_path_, out); }
  // The chosen path goes into the shared record, not into result_path_, so get_ResultFilePath goes
  // on answering the path proposed at the start. The record shows the shell's choice.
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override {
    called("put_ResultFilePath");
    record_->result_path = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    called("put_Cancel");
    record_->cancelled = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    called("GetDeferral");
    record_->deferred = true;
    return give(static_cast<ICoreWebView2Deferral*>(deferral_), out);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    called("put_Handled");
    record_->handled = value != FALSE;
    return S_OK;
  }

 private:
  // The shell's decisions land in this shared record and outlast the arguments. The operation and
  // the deferral below are plain pointers that something else has to keep alive.
  std::shared_ptr<FakeView::Download> record_;
  DownloadOperation* operation_;
  Deferral* deferral_;
  std::wstring result_path_;
};

class Response final : public Object, public StubICoreWebView2WebResourceResponse {
 public:
  using Object::Object;
  // A response without content of its own: the inherited constructor takes the runtime and a name,
  // and that name is what tells one response from another.
  ZORVAN_DOUBLE_UNKNOWN(&IID_ICoreWebView2WebResourceResponse)
};

}  // namespace zorvan::testing::detail
