// The page's web view: the app:// scheme that serves the built-in files, the bridge's message handler, the
// navigation and new-window policies, and the trimmed context menu.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "gtk_internal.hpp"
#include "hy/shell/link_policy.hpp"
#include "hy/shell/serving.hpp"

namespace hy::shell::gtk {

namespace {

namespace fs = std::filesystem;

constexpr const char* kHandlerName = "hyshell";

// A JavaScript string literal holding `text`.
std::string js_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct ViewData {
    PageHost* host = nullptr;
    WebKitWebView* view = nullptr;
};

// "scheme://host[:port]" of an address, lower-case scheme and host; "" when it has none.
std::string origin_of(const char* uri) {
    if (uri == nullptr) return {};
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return {};
    std::string origin;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    if (scheme && host && *host) {
        gchar* lower_scheme = g_ascii_strdown(scheme, -1);
        gchar* lower_host = g_ascii_strdown(host, -1);
        // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict on the same text built with `+`.
        origin.append(lower_scheme).append("://").append(lower_host);
        if (g_uri_get_port(parsed) > 0) origin.append(":").append(std::to_string(g_uri_get_port(parsed)));
        g_free(lower_scheme);
        g_free(lower_host);
    }
    g_uri_unref(parsed);
    return origin;
}

std::string scheme_of(const char* uri) {
    const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
    return scheme ? scheme : "";
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& config = static_cast<ViewData*>(data)->host->config();
    const char* path = webkit_uri_scheme_request_get_path(request);
    ServedFile served = serve_builtin(*config.files, path ? path : "", config.policy);
    GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served.policy) soup_message_headers_append(headers, "Content-Security-Policy", served.policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The page's one answer. The reply values are made in the message's own JavaScript context: creating a context
// of our own in this process stops the web view from loading anything.
Reply page_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    return Reply([reply, context](bool ok, std::string body) {
        post_to_loop([reply, context, ok, body = std::move(body)] {
            if (ok) {
                JSCValue* value = jsc_value_new_string(context, body.c_str());
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
            } else {
                webkit_script_message_reply_return_error_message(reply, body.c_str());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message_reply,
                    gpointer data) {
    auto* view_data = static_cast<ViewData*>(data);
    PageHost& host = *view_data->host;
    Reply reply = page_reply(message_reply, jsc_value_get_context(value));

    std::string text;
    if (jsc_value_is_string(value)) {
        gchar* raw = jsc_value_to_string(value);
        text = raw ? raw : "";
        g_free(raw);
    }
    auto message = parse_bridge_message(text);
    if (!message) {
        reply.reject(message.error());
        return TRUE;
    }
    const std::string origin = origin_of(webkit_web_view_get_uri(view_data->view));
    const Grant grant = decide_grant(origin, host.config().window.label, message->command);
    switch (grant.kind) {
        case Grant::Kind::Refused: reply.reject(grant.refusal); break;
        case Grant::Kind::Launcher:
            host.launcher_call(Call{std::move(message->command), std::move(message->args_json), std::move(reply)});
            break;
        case Grant::Kind::Shell:
            if (message->command == kDragPressCommand) {
                auto press = parse_drag_press(message->args_json);
                if (!press) {
                    reply.reject(press.error());
                    break;
                }
                host.drag_press(*press);
            } else if (message->command == kStartDragCommand) {
                host.start_drag();
            } else if (message->command == kToggleMaximizeCommand) {
                host.toggle_maximize();
            } else if (message->command == kIsMaximizedCommand) {
                reply.resolve(host.window_maximized() ? "true" : "false");
                break;
            }
            // Listening needs nothing here: every event goes to the page, whose script hands it to its listeners.
            reply.resolve("null");
            break;
    }
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* host = static_cast<ViewData*>(data)->host;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    const std::string scheme = scheme_of(uri);
    const std::string origin = origin_of(uri);
    const LinkDecision decided = decide_link({
        .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
        .link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
        .mouse_button = webkit_navigation_action_get_mouse_button(action),
        .ctrl = (modifiers & GDK_CONTROL_MASK) != 0,
        .shift = (modifiers & GDK_SHIFT_MASK) != 0,
        .alt = (modifiers & GDK_MOD1_MASK) != 0,
        .meta = (modifiers & GDK_META_MASK) != 0,
        .scheme = scheme,
        .origin = origin,
    });
    switch (decided) {
        case LinkDecision::OpenOutside:
            host->open_outside(uri);
            webkit_policy_decision_ignore(decision);
            break;
        case LinkDecision::Refuse: webkit_policy_decision_ignore(decision); break;
        case LinkDecision::Follow: webkit_policy_decision_use(decision); break;
    }
    return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    const char* why = "was ended";
    if (reason == WEBKIT_WEB_PROCESS_CRASHED) why = "crashed";
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = "used more memory than it may";
    static_cast<ViewData*>(data)->host->page_ended(why);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    static constexpr std::array kKept = {
        WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
        WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
    };
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* at = items; at != nullptr; at = at->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(at->data);
        const auto action = webkit_context_menu_item_get_stock_action(item);
        if (std::ranges::find(kKept, action) == kKept.end() && !webkit_context_menu_item_is_separator(item))
            webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    // Separators left with nothing between them are dropped too; an empty menu is not shown at all.
    bool previous_separator = true;
    items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* at = items; at != nullptr; at = at->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(at->data);
        const bool separator = webkit_context_menu_item_is_separator(item);
        if (separator && (previous_separator || at->next == nullptr))
            webkit_context_menu_remove(menu, item);
        else
            previous_separator = separator;
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;
}

// WebKit takes its folders as UTF-8 text: a path that is not, it cannot name, and it then writes relative to the
// working folder.
bool webkit_can_name(const fs::path& folder) {
    return folder.is_absolute() &&
           g_utf8_validate(folder.c_str(), static_cast<gssize>(folder.native().size()), nullptr);
}

WebKitWebsiteDataManager* website_storage(const fs::path& web_data, const fs::path& web_cache) {
    if (!webkit_can_name(web_data) || !webkit_can_name(web_cache)) return webkit_website_data_manager_new_ephemeral();
    return WEBKIT_WEBSITE_DATA_MANAGER(webkit_website_data_manager_new(
        "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr));
}

#ifdef HY_AUTOMATION
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<ViewData*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, context::kPackageName.data());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}
#endif

}  // namespace

GtkWidget* create_page_view(PageHost& host, const Rendering& rendering, bool automation, const fs::path& web_data,
                            const fs::path& web_cache) {
    auto* data = new ViewData{&host, nullptr};  // lives as long as the process's one view

    WebKitWebsiteDataManager* storage = website_storage(web_data, web_cache);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(storage);
    g_object_unref(storage);
    webkit_web_context_register_uri_scheme(web_context, std::string(context::kPageScheme).c_str(), serve, data,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(context::kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(context::kPageScheme).c_str());
    // The page reaches nothing but the bridge and the avatars' image host. Its policy already refuses other
    // loads, yet WebKit pre-connects, prefetches names and opens links on its own; every other connection of the
    // web view goes through a proxy that nothing can answer (no socket listens on port 0), so none reaches
    // another host, whatever the page does, and with a proxy set WebKit looks up no name ahead of time. The
    // app:// scheme is served by this process and never touches the network.
    const std::string image_host(context::kImageHost);
    const gchar* direct[] = {image_host.c_str(), nullptr};
    WebKitNetworkProxySettings* nowhere = webkit_network_proxy_settings_new("http://127.0.0.1:0", direct);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(web_context),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, nowhere);
    webkit_network_proxy_settings_free(nowhere);
#ifdef HY_AUTOMATION
    if (automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), data);
    }
#else
    automation = false;
#endif

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::hyshell", G_CALLBACK(on_message), data);
    const std::string page_pattern = std::string(context::kPageOrigin) + "/*";
    const gchar* allowed[] = {page_pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // The settings go in with the view, so that the view starts on the drawing path chosen for it.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, rendering.gpu
                                                                   ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                   : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // WebKit 2.50 ignores this and takes a page's name prefetching to its network process, which does none while a
    // proxy is set (as it always is here); earlier versions prefetch unless told not to.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    webkit_settings_set_enable_dns_prefetching(settings, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", settings,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(web_context);
    data->view = view;

    const auto& background = host.config().window.background;
    const GdkRGBA colour{background.red / 255.0, background.green / 255.0, background.blue / 255.0,
                         background.alpha / 255.0};
    webkit_web_view_set_background_color(view, &colour);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), data);
    g_signal_connect(view, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<ViewData*>(self)->view = nullptr; }),
                     data);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), data);
    return GTK_WIDGET(view);
}

void load_page(GtkWidget* view) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(context::kPageOrigin) + "/").c_str());
}

void deliver_event(GtkWidget* view, std::string_view event, const std::string& payload_json) {
    // The payload goes in as a string that the page parses, so no event can put code into the page.
    const std::string script =
        "window.__hyshellEmit && window.__hyshellEmit(" + js_string(event) + "," + js_string(payload_json) + ");";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace hy::shell::gtk
