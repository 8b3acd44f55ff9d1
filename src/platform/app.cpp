#include "platform/app.h"

#include <future>
#include <utility>

#include "platform/bridge_text.h"
#include "platform/fail_fast.h"
#include "url/url.h"

namespace zorvan {

// ---------------------------------------------------------------- Answer

Answer::Answer(std::shared_ptr<Reply> reply) : reply_(std::move(reply)) {}
Answer::Answer(Answer&& other) noexcept : reply_(std::move(other.reply_)) {}
Answer::~Answer() {
  if (reply_) reply_->reject(Json("command was not answered"));
}
void Answer::ok(const Json& value) {
  if (auto reply = std::exchange(reply_, nullptr)) reply->resolve(value);
}
void Answer::error(const std::string& text) {
  if (auto reply = std::exchange(reply_, nullptr)) reply->reject(Json(text));
}

// ---------------------------------------------------------------- access policy

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with "*" only: remember the last star and retry from it.
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

// site_matches(url): whether a page URL matches the policy's site pattern.
template <class SiteMatches>
bool allows(const AccessPolicy& policy, SiteMatches&& site_matches, const CommandCall& call) {
  for (const Grant& grant : policy.grants) {
    if (grant.command != call.command || !label_matches(grant.window_pattern, call.window_label)) continue;
    if (grant.context == PageContext::local) {
      if (call.local_page) return true;
      continue;
    }
    if (call.local_page) continue;
    if (site_matches(call.page_url)) return true;
  }
  return false;
}

// A pattern that does not compile matches no page.
bool site_matches(const url::SitePattern* site, const std::string& url) {
  return site != nullptr && site->matches(std::string_view(url));
}

}  // namespace

bool access_allows(const AccessPolicy& policy, const CommandCall& call) {
  auto site = url::SitePattern::create(policy.site_pattern);
  return allows(
      policy, [&](const std::string& url) { return site_matches(site ? &*site : nullptr, url); }, call);
}

// ---------------------------------------------------------------- window marshalling

namespace {

// Forwards every window operation to the backend on the loop thread; a call
// from another thread is posted to the loop and waited for.
class LoopWindows final : public WindowService {
 public:
  LoopWindows(EventLoop& loop, WindowService& inner) : loop_(loop), inner_(inner) {}

  // From a worker the caller waits until the window's web view is ready or
  // has failed; on the loop nothing may wait, so the window's web view may
  // still be coming when this answers.
  Status create(const WindowOptions& options) override {
    if (loop_.on_loop_thread()) return inner_.create(options);
    std::future<Status> future;
    bool posted = false;
    {
      // Only the posted closure and the completion own the promise: a loop
      // that ends before either runs breaks it, and the wait below ends.
      auto promise = std::make_shared<std::promise<Status>>();
      future = promise->get_future();
      posted = loop_.post([this, promise, options] {
        inner_.create_async(options, [promise](Status made) { promise->set_value(std::move(made)); });
      });
    }
    if (!posted) return fail("the event loop has ended");
    try {
      return future.get();
    } catch (const std::future_error&) {
      return fail("the event loop has ended");
    }
  }
  void create_async(const WindowOptions& options, std::function<void(Status)> done) override {
    if (loop_.on_loop_thread()) return inner_.create_async(options, std::move(done));
    if (!loop_.post([this, options, done] { inner_.create_async(options, done); }))
      done(fail("the event loop has ended"));
  }
  bool exists(std::string_view label) const override {
    auto r = on_loop<Result<bool>>([&]() -> Result<bool> { return inner_.exists(label); });
    return r && *r;
  }
  std::vector<std::string> labels() const override {
    auto r = on_loop<Result<std::vector<std::string>>>(
        [&]() -> Result<std::vector<std::string>> { return inner_.labels(); });
    return r ? *r : std::vector<std::string>{};
  }
  Status unminimize(std::string_view label) override {
    return on_loop<Status>([&] { return inner_.unminimize(label); });
  }
  Status focus(std::string_view label) override {
    return on_loop<Status>([&] { return inner_.focus(label); });
  }
  Status destroy(std::string_view label) override {
    return on_loop<Status>([&] { return inner_.destroy(label); });
  }
  Status navigate(std::string_view label, std::string_view url) override {
    return on_loop<Status>([&] { return inner_.navigate(label, url); });
  }
  Status set_always_on_top(std::string_view label, bool on_top) override {
    return on_loop<Status>([&] { return inner_.set_always_on_top(label, on_top); });
  }
  Status set_icon(std::string_view label, const RgbaImage& icon) override {
    return on_loop<Status>([&] { return inner_.set_icon(label, icon); });
  }
  Result<double> scale_factor(std::string_view label) const override {
    return on_loop<Result<double>>([&] { return inner_.scale_factor(label); });
  }
  Result<PhysicalPosition> outer_position(std::string_view label) const override {
    return on_loop<Result<PhysicalPosition>>([&] { return inner_.outer_position(label); });
  }
  Result<PhysicalSize> inner_size(std::string_view label) const override {
    return on_loop<Result<PhysicalSize>>([&] { return inner_.inner_size(label); });
  }

 private:
  template <class R, class F>
  R on_loop(F&& fn) const {
    if (loop_.on_loop_thread()) return fn();
    std::future<R> future;
    bool posted = false;
    {
      // Only the posted closure owns the promise: a loop that drops it unrun
      // breaks the promise, so the wait below ends instead of lasting forever.
      auto promise = std::make_shared<std::promise<R>>();
      future = promise->get_future();
      // fn refers to the caller's frame, which stays alive while we wait.
      posted = loop_.post([promise, &fn] { promise->set_value(fn()); });
    }
    if (!posted) return R(std::unexpected(std::string("the event loop has ended")));
    try {
      return future.get();
    } catch (const std::future_error&) {
      // The loop dropped the request when it ended.
      return R(std::unexpected(std::string("the event loop has ended")));
    }
  }

  EventLoop& loop_;
  WindowService& inner_;
};

}  // namespace

// ---------------------------------------------------------------- URL-scheme service

DeepLinkService::DeepLinkService(App& app, std::vector<std::string> schemes)
    : app_(app), schemes_(std::move(schemes)) {}

Status DeepLinkService::register_schemes() {
  return app_.backend().schemes().register_schemes(APP_IDENTIFIER, schemes_);
}

void DeepLinkService::subscribe(LinksHandler handler) { subscribers_.push_back(std::move(handler)); }

std::optional<std::vector<std::string>> DeepLinkService::current_links() const { return current_; }

bool DeepLinkService::check(const std::vector<std::string>& argv) {
  if (argv.size() != 2) return false;
  auto parsed = url::parse(argv[1]);
  if (!parsed) return false;
  bool configured = false;
  for (const auto& scheme : schemes_) configured = configured || parsed->scheme() == scheme;
  if (!configured) return false;
  std::vector<std::string> links{parsed->href()};
  current_ = links;
  // Announced to the handlers subscribed when the check began. A handler may
  // subscribe another while being called; that one hears later links only.
  for (std::size_t i = 0, count = subscribers_.size(); i < count; ++i) {
    LinksHandler handler = subscribers_[i];  // a copy: subscribing may move the list
    handler(app_, links);
  }
  return true;
}

// ---------------------------------------------------------------- App

App::App(Backend& backend, Config config) : backend_(backend), config_(std::move(config)) {}
App::~App() = default;

std::optional<std::filesystem::path> App::data_dir() const { return backend_.dirs().app_data_dir(APP_IDENTIFIER); }

void App::spawn(std::function<void()> task) { backend_.tasks().spawn(std::move(task)); }

bool App::on_loop_thread() const { return backend_.loop().on_loop_thread(); }

void App::start() {
  if (started_) return;
  started_ = true;
  // The main window exists from here on; its web view may come later, and a
  // failure to make it ends the run as a failure to make the window would.
  backend_.windows().create_async(config_.main_window, [](Status made) {
    if (!made) fail_fast("Failed to setup app: " + made.error());
  });
  if (setup_) (void)setup_(*this);
}

int App::run() {
  backend_.loop().post([this] { start(); });
  return backend_.loop().run();
}

void App::window_event(const std::string& label, WindowEventKind kind) { window_events({WindowEvent{label, kind}}); }

void App::window_events(const std::vector<WindowEvent>& events) {
  if (on_window_events_ && !events.empty()) on_window_events_(*this, events);
}

void App::window_closed(const std::string&) {
  // The run ends with the last open window, whichever it is.
  if (backend_.windows().labels().empty()) backend_.loop().quit(0);
}

void App::command(CommandCall call, std::shared_ptr<Reply> reply) {
  Answer answer(std::move(reply));
  // Calls come from a few documents, each calling many times: the last URL's
  // match is kept, so the URL is not parsed again for every call.
  auto matches = [this](const std::string& url) {
    if (url != matched_url_) {
      matched_ = site_matches(site_pattern_ ? &*site_pattern_ : nullptr, url);
      matched_url_ = url;
    }
    return matched_;
  };
  if (!allows(config_.access, matches, call) || !on_command_) {
    answer.error(refused_text(call.command));
    return;
  }
  on_command_(*this, call, std::move(answer));
}

void App::hand_over(HandOver hand_over) {
  // The URL-scheme service sees every hand-over before the callback.
  if (deep_link_registered_) deep_links_->check(hand_over.args);
  if (on_hand_over_) on_hand_over_(*this, hand_over.args, hand_over.cwd);
}

// ---------------------------------------------------------------- AppBuilder

AppBuilder& AppBuilder::single_instance(HandOverHandler handler) {
  single_instance_ = std::move(handler);
  order_.push_back(1);
  return *this;
}
AppBuilder& AppBuilder::deep_link() {
  deep_link_ = true;
  order_.push_back(2);
  return *this;
}
AppBuilder& AppBuilder::commands(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  window_events_ = [handler = std::move(handler)](App& app, const std::vector<WindowEvent>& events) {
    for (const auto& event : events) handler(app, event.label, event.kind);
  };
  return *this;
}
AppBuilder& AppBuilder::on_window_events(WindowEventsHandler handler) {
  window_events_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(Config config, std::vector<std::string> argv, std::string cwd) {
  std::unique_ptr<App> app(new App(backend_, std::move(config)));
  if (auto st = backend_.init(app->config_, *app); !st) return std::unexpected(st.error());
  // The site pattern is compiled once, not for every call.
  if (auto site = url::SitePattern::create(app->config_.access.site_pattern)) app->site_pattern_ = std::move(*site);
  app->windows_ = std::make_unique<LoopWindows>(backend_.loop(), backend_.windows());
  app->deep_links_ = std::make_unique<DeepLinkService>(*app, app->config_.deep_link_schemes);
  app->on_command_ = std::move(commands_);
  app->on_window_events_ = std::move(window_events_);
  app->setup_ = std::move(setup_);
  // Services are set up in the order they were registered.
  for (int service : order_) {
    if (service == 1) {
      auto role = backend_.single_instance().claim(APP_IDENTIFIER, argv, cwd);
      if (!role) return std::unexpected(role.error());
      if (*role == SingleInstanceService::Role::secondary) return std::unique_ptr<App>{};
      app->on_hand_over_ = std::move(*single_instance_);
    } else {
      app->deep_link_registered_ = true;
      app->deep_links_->check(argv);
    }
  }
  return app;
}

}  // namespace zorvan
