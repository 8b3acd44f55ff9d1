// A COM event or completion handler made from a function: one interface,
// reference counted, with Invoke forwarding to the function. The maker's
// reference is held by the answered pointer, so a handler registered with
// the runtime lives exactly as long as the runtime keeps it.
#pragma once

#include <objbase.h>

#include <atomic>
#include <functional>
#include <utility>

#include "platform/win32/core/com.h"

namespace zorvan::win32 {

template <class Interface, const IID& Iid, class... Args>
class Callback final : public Interface {
 public:
  using Fn = std::function<HRESULT(Args...)>;
  // Answers a new handler; its one reference is the answered pointer's.
  static ComPtr<Interface> make(Fn fn) { return ComPtr<Interface>::adopt(new Callback(std::move(fn))); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  explicit Callback(Fn fn) : fn_(std::move(fn)) {}
  ~Callback() = default;
  std::atomic<ULONG> refs_{1};
  Fn fn_;
};

}  // namespace zorvan::win32
