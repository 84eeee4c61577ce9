// The GTK 3 + WebKitGTK 4.1 backend of the shell: the window and its web view, the asset
// scheme, the script message channel, the main loop and the desktop's link handler.
//
// Every GTK and WebKit call here runs on the main thread; other threads come in through
// post_to_main_loop.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "common/logging.h"
#include "common/private_files.h"
#include "shell/shell.h"

namespace dravelin::shell {
namespace {

constexpr char kMessageHandler[] = "dravelin";
// Opens an address with the desktop's default handler when the options name no command.
constexpr char kDefaultOpenCommand[] = "xdg-open";
// How often, in seconds, the web process measures its own memory footprint.
constexpr double kFootprintPollSeconds = 300.0;

class GtkEngine;

// The main window: a GtkWindow holding the web view. Outlives its widgets: once the window
// is destroyed every call reports that it is gone.
class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(std::string label, GtkWidget* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}

  const std::string& label() const override { return label_; }

  std::expected<void, std::string> show() override {
    if (!window_) return std::unexpected(gone());
    gtk_widget_show(window_);
    return {};
  }

  std::expected<void, std::string> hide() override {
    if (!window_) return std::unexpected(gone());
    gtk_widget_hide(window_);
    return {};
  }

  std::expected<void, std::string> set_focus() override {
    if (!window_) return std::unexpected(gone());
    gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  }

  std::expected<void, std::string> close() override {
    if (!window_) return std::unexpected(gone());
    gtk_window_close(GTK_WINDOW(window_));
    return {};
  }

  std::expected<bool, std::string> is_visible() override {
    if (!window_) return std::unexpected(gone());
    return gtk_widget_get_visible(window_) != FALSE;
  }

  void on_window_event(WindowEventHandler handler) override {
    handlers_.push_back(std::move(handler));
  }

  // Runs every handler for `event`.
  void dispatch(WindowEvent& event) {
    // A handler may add another; iterate by index over a stable copy of the count.
    const auto count = handlers_.size();
    for (std::size_t i = 0; i < count; ++i) handlers_[i](event);
  }

  void destroyed() {
    window_ = nullptr;
    view_ = nullptr;
  }

  bool alive() const { return window_ != nullptr; }
  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  std::string gone() const { return "window " + label_ + " no longer exists"; }

  std::string label_;
  GtkWidget* window_;
  WebKitWebView* view_;
  std::vector<WindowEventHandler> handlers_;
};

// The engine's hooks on GTK: a GMainLoop, one GtkWindow with its WebKitWebView, idle and
// timeout sources for work handed to the loop, and g_spawn for opening addresses.
class GtkEngine final : public Engine {
 public:
  explicit GtkEngine(ShellOptions options) : Engine(std::move(options)) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    // The web process measures its own footprint (by reading /proc/self/smaps, some 20 ms of
    // CPU on every reading) every 30 s by default. The page is small and does not grow, so once
    // every 5 minutes keeps the memory limit watched at a fifteenth of the cost; the limit and
    // the response to the system's memory pressure stay as they are.
    auto* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, kFootprintPollSeconds);
    WebKitWebsiteDataManager* storage = website_data_manager();
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings",
                                               pressure, "website-data-manager", storage, nullptr));
    if (storage) g_object_unref(storage);
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context_, std::string(kScheme).c_str(),
                                           &GtkEngine::on_scheme_request, this, nullptr);
    if (this->options().automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkEngine::on_automation), this);
    }
    content_ = webkit_user_content_manager_new();
    install_bridge();
  }

  // The web view's storage in the folders the options name (null: the engine's defaults).
  WebKitWebsiteDataManager* website_data_manager() const {
    const auto& data = options().web_data_dir;
    const auto& cache = options().web_cache_dir;
    if (data.empty() && cache.empty()) return nullptr;
    return webkit_website_data_manager_new(
        "base-data-directory", data.empty() ? nullptr : data.c_str(), "base-cache-directory",
        cache.empty() ? nullptr : cache.c_str(), nullptr);
  }

  ~GtkEngine() override {
    for (const guint source : scheduled_) g_source_remove(source);
    if (window_ && window_->alive()) gtk_widget_destroy(window_->widget());
    g_object_unref(content_);
    g_object_unref(context_);
    g_main_loop_unref(loop_);
  }

 private:
  // Functions on their way to the main loop are handed over under a lock of our own: the
  // ordering that GLib's queue gives is made of futex-based locks that a race checker cannot
  // see, and the function was built on another thread.
  static std::mutex& handoff() {
    static std::mutex mutex;
    return mutex;
  }

  void dispatch_impl(std::function<void()> fn) override {
    std::function<void()>* posted = nullptr;
    {
      std::lock_guard guard(handoff());
      posted = new std::function<void()>(std::move(fn));
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::function<void()> fn;
          {
            std::lock_guard guard(handoff());
            fn = std::move(*static_cast<std::function<void()>*>(data));
          }
          fn();
          return G_SOURCE_REMOVE;
        },
        posted,
        [](gpointer data) {
          std::lock_guard guard(handoff());
          delete static_cast<std::function<void()>*>(data);
        });
  }

  void evaluate_impl(std::string script,
                     std::function<void(std::expected<std::string, std::string>)> done) override {
    if (!window_ || !window_->alive()) {
      done(std::unexpected(std::string("no page")));
      return;
    }
    using Done = std::function<void(std::expected<std::string, std::string>)>;
    auto* heap = new Done(std::move(done));
    webkit_web_view_evaluate_javascript(
        window_->view(), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Done> callback(static_cast<Done*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            std::string text = error ? error->message : "evaluation failed";
            if (error) g_error_free(error);
            (*callback)(std::unexpected(std::move(text)));
            return;
          }
          char* text = jsc_value_to_string(value);
          std::string copy = text ? text : "";
          g_free(text);
          g_object_unref(value);
          (*callback)(std::move(copy));
        },
        heap);
  }

  void navigate_impl(std::string url) override {
    if (window_ && window_->alive()) webkit_web_view_load_uri(window_->view(), url.c_str());
  }

  Window* window_impl(std::string_view label) override {
    if (!window_ || !window_->alive() || window_->label() != label) return nullptr;
    return window_.get();
  }

  void eval_impl(const std::string& script) override {
    if (!window_ || !window_->alive()) return;
    webkit_web_view_evaluate_javascript(window_->view(), script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void run_loop_impl() override { g_main_loop_run(loop_); }

  void quit_impl() override { g_main_loop_quit(loop_); }

  // A job waiting on the loop's clock; the engine keeps its source, so that an engine destroyed
  // first takes the job along.
  struct ScheduledJob {
    GtkEngine* engine;
    std::function<void()> fn;
    guint source = 0;
  };

  void schedule_impl(std::chrono::milliseconds delay, std::function<void()> fn) override {
    auto* job = new ScheduledJob{this, std::move(fn)};
    job->source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
          auto* job = static_cast<ScheduledJob*>(data);
          job->engine->scheduled_.erase(job->source);
          job->fn();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<ScheduledJob*>(data); });
    scheduled_.insert(job->source);
  }

  void terminate_web_process_impl() override {
    if (window_ && window_->alive()) webkit_web_view_terminate_web_process(window_->view());
  }

  std::expected<void, std::string> open_impl(const std::string& url) override {
    std::vector<char*> argv;
    const auto& command = options().open_command;
    if (command.empty()) {
      argv.push_back(const_cast<char*>(kDefaultOpenCommand));
    } else {
      for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    }
    argv.push_back(const_cast<char*>(url.c_str()));
    argv.push_back(nullptr);
    // The browser gets the user's environment, not the tuning set for our own web process.
    std::vector<char*> envp;
    if (const auto& environment = options().child_environment) {
      for (const auto& entry : *environment) envp.push_back(const_cast<char*>(entry.c_str()));
      envp.push_back(nullptr);
    }
    GError* error = nullptr;
    // The child gets no shell: the address travels as one argument. It also gets back the
    // file-mode mask the program started with: ours keeps our own files private, the
    // browser's files are the user's business.
    if (!g_spawn_async(
            nullptr, argv.data(), envp.empty() ? nullptr : envp.data(), G_SPAWN_SEARCH_PATH,
            [](gpointer) { restore_startup_file_mask(); }, nullptr, nullptr, &error)) {
      std::string text = "Failed to open " + url + ": " + error->message;
      g_error_free(error);
      return std::unexpected(std::move(text));
    }
    return {};
  }

  void create_window_impl() override {
    const auto& w = options().window;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
    if (w.min_width > 0 || w.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = w.min_width;
      hints.min_height = w.min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (w.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (const auto& icon = options().icon; icon && !icon->rgba.empty()) {
      GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon->width,
                                                    icon->height, icon->width * 4);
      gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
      g_object_unref(pixbuf);
      g_bytes_unref(bytes);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, w.devtools);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    disable_hidden_timer_throttling(settings);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, "settings",
        settings, "is-controlled-by-automation", options().automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    window_ = std::make_unique<GtkShellWindow>(w.label, window, view);
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkEngine::on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkEngine::on_destroy), this);
    g_signal_connect(view, "close", G_CALLBACK(&GtkEngine::on_view_close), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(&GtkEngine::on_drag_drop), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkEngine::on_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(&GtkEngine::on_load_failed), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkEngine::on_decide_policy), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkEngine::on_terminated), this);
  }

  // Hidden pages must keep their timers: the interface polls every few seconds while the
  // window sits in the tray, and the throttled timers would fire about once a second at best.
  static void disable_hidden_timer_throttling(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0) {
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
      }
    }
    webkit_feature_list_unref(features);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkEngine*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<Asset> asset;
    if (self->options().serve_asset) asset = self->options().serve_asset(path ? path : "/");
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset at %s", path);
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The stream keeps the body alive until WebKit has read it.
    auto* body = new std::string(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
    if (asset->csp)
      soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // A message of the bridge's private channel: [origin, top frame, call text], as the channel
  // script saw them in the document that sent it. Only that script can post here (the handler
  // exists in its world alone), and it runs only in our own top document; the sender is still
  // judged by what the document says of itself, never by the view's address, which already
  // names the next page while the previous one runs its unload handlers.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkEngine*>(data);
    MessageSender sender;
    std::string text;
    if (jsc_value_is_array(value)) {
      JSCValue* origin = jsc_value_object_get_property_at_index(value, 0);
      JSCValue* top = jsc_value_object_get_property_at_index(value, 1);
      JSCValue* call = jsc_value_object_get_property_at_index(value, 2);
      if (jsc_value_is_string(origin)) sender.origin = string_of(origin);
      sender.top_frame = jsc_value_is_boolean(top) && jsc_value_to_boolean(top);
      if (jsc_value_is_string(call)) text = string_of(call);
      g_object_unref(origin);
      g_object_unref(top);
      g_object_unref(call);
    }
    auto* held_reply = webkit_script_message_reply_ref(reply);
    auto* held_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    // The engine calls this exactly once, on the main thread.
    Responder answer = [held_reply, held_context](bool ok, const Json& result) {
      const auto text = reply_envelope(ok, result);
      JSCValue* out = jsc_value_new_string(held_context, text.c_str());
      webkit_script_message_reply_return_value(held_reply, out);
      g_object_unref(out);
      webkit_script_message_reply_unref(held_reply);
      g_object_unref(held_context);
    };
    self->handle_message(text, sender, self->window_->label(), std::move(answer));
    return TRUE;
  }

  static std::string string_of(JSCValue* value) {
    char* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);
    return text;
  }

  // The bridge goes only into the top document of our own origin: the page half into the
  // page's world, the channel into a world of its own with the only message handler.
  void install_bridge() {
    const std::string world(kBridgeWorld);
    const std::string own_pages = std::string(kOrigin) + "/*";
    const gchar* const allow_list[] = {own_pages.c_str(), nullptr};
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_, kMessageHandler, world.c_str());
    g_signal_connect(content_, "script-message-with-reply-received::dravelin",
                     G_CALLBACK(&GtkEngine::on_message), this);
    const std::string channel(channel_script());
    WebKitUserScript* channel_script = webkit_user_script_new_for_world(
        channel.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, channel_script);
    webkit_user_script_unref(channel_script);
    const auto page = page_script();
    WebKitUserScript* page_script =
        webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, page_script);
    webkit_user_script_unref(page_script);
  }

  // The main view never leaves our own origin, whoever asks (the page's script, a link, a
  // form, automation): a response for the top frame from anywhere else is refused before its
  // document commits, so the interface stays and no foreign script runs in its place. The
  // top frame is only known at this stage; frames inside our page are left to its CSP.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision))
      return FALSE;
    auto* self = static_cast<GtkEngine*>(data);
    const char* requested =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
    const char* answered = webkit_uri_response_get_uri(
        webkit_response_policy_decision_get_response(response_decision));
    for (const char* uri : {requested, answered}) {
      if (!self->allows_top_level(uri ? uri : "")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkEngine*>(data);
    WindowEvent event(WindowEvent::Kind::kCloseRequested);
    self->window_->dispatch(event);
    return event.close_prevented() ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkEngine*>(data);
    self->window_->destroyed();
    WindowEvent event(WindowEvent::Kind::kDestroyed);
    self->window_->dispatch(event);
    // The last window is gone: the application ends normally.
    self->exit(0);
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkEngine*>(data);
    if (self->window_->alive()) gtk_widget_destroy(self->window_->widget());
  }

  // The shell keeps dropped files and links to itself: left to the web view, a drop that
  // carries an address loads it in place of the interface, which has no way back. Connected
  // before the view's own handler, so refusing here keeps the drop from reaching it.
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                               gpointer) {
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
      gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(target->data));
      const bool address =
          g_strcmp0(name, "text/uri-list") == 0 || g_strcmp0(name, "_NETSCAPE_URL") == 0;
      g_free(name);
      if (address) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
      }
    }
    return FALSE;
  }

  // The page's listeners go with its document, which is replaced at the commit, not when a
  // load starts: a load refused before its commit leaves the page and its listeners in place.
  //
  // A load the shell itself was asked for names its target when it starts and is stopped
  // there. What commits is judged by the committed document's own address, never the view's:
  // the view keeps naming the address it was sent to (ours, after a foreign address redirected
  // there) while the document is something else; anything but the interface is replaced by it.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
    auto* self = static_cast<GtkEngine*>(data);
    switch (load_event) {
      case WEBKIT_LOAD_STARTED:
      case WEBKIT_LOAD_REDIRECTED: {
        const char* raw = webkit_web_view_get_uri(view);
        if (!self->allows_top_level(raw ? raw : "")) webkit_web_view_stop_loading(view);
        break;
      }
      case WEBKIT_LOAD_COMMITTED: {
        WebKitWebResource* document = webkit_web_view_get_main_resource(view);
        const char* address = document ? webkit_web_resource_get_uri(document) : nullptr;
        self->page_committed(address ? address : "");
        break;
      }
      case WEBKIT_LOAD_FINISHED:
        break;
    }
  }

  // A failed top-frame load never leaves the web engine's own error page in the view (it
  // would stand under our address, without the bridge); the engine base decides what follows.
  // A load the shell stopped or refused itself is marked as such.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer data) {
    const bool refused =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    static_cast<GtkEngine*>(data)->top_load_failed(
        uri ? uri : "", error ? error->message : "unknown error", refused);
    return TRUE;
  }

  // The interface comes back on its own: a crashed or killed web process (memory pressure,
  // a fault) would otherwise leave a blank window for the rest of the run.
  static gboolean on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                gpointer data) {
    const char* why = "ended by the program";
    if (reason == WEBKIT_WEB_PROCESS_CRASHED) why = "crashed";
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = "exceeded its memory limit";
    static_cast<GtkEngine*>(data)->web_process_ended(why);
    return FALSE;
  }

  static void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkEngine*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->options().app_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkEngine::on_create_view), data);
  }

  // WebDriver drives the one main view; it is shown so that the driver can interact with it.
  static WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkEngine*>(data);
    if (!self->window_ || !self->window_->alive()) return nullptr;
    (void)self->window_->show();
    return self->window_->view();
  }

  GMainLoop* loop_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::unique_ptr<GtkShellWindow> window_;
  std::set<guint> scheduled_;  // sources of the jobs still waiting
};

}  // namespace

std::expected<std::unique_ptr<Engine>, std::string> create_engine(ShellOptions options) {
  if (!options.program_name.empty()) g_set_prgname(options.program_name.c_str());
  if (!options.app_name.empty()) g_set_application_name(options.app_name.c_str());
  // The web view renders without compositing, so the DMA-BUF renderer's GPU probe when the
  // web context is created only delays the start (by about 100 ms); a value set by the user
  // is kept.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The page is small and its script runs a few milliseconds every few seconds: JavaScriptCore's
  // interpreter keeps up with that, and without the JIT tiers the web process keeps no
  // executable code, compiler threads or their memory (8 MiB of the tree's resident pages).
  // The web processes inherit this (the programs the shell starts for the user do not: they get
  // ShellOptions::child_environment); a value set by the user is kept.
  g_setenv("JSC_useJIT", "0", FALSE);
  // Its heap is a few MiB, so one collector on the web process's own thread does the work: the
  // parallel markers and the concurrent collector thread were woken (and, once idle, started
  // again) for every collection, which cost about a fifth of the tree's CPU in the tray
  // (silent and hidden, medians of 3 runs of 30 s: 0.47 % of a core against 0.60 %).
  g_setenv("JSC_numberOfGCMarkers", "1", FALSE);
  g_setenv("JSC_useConcurrentGC", "0", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("cannot open the display"));
  }

  return std::unique_ptr<Engine>(std::make_unique<GtkEngine>(std::move(options)));
}

}  // namespace dravelin::shell
