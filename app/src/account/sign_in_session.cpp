// sign_in, cancel_sign_in and the thread that waits for the browser.
#include "account/sign_in_session.hpp"

#include "account/session_store.hpp"
#include "hy/client/endpoints.hpp"
#include "hy/client/sign_in.hpp"

namespace hy::app {

namespace {

void emit_auth(App& app, const nlohmann::json& event) { app.shell().emit("auth", compact_json(event)); }

void show_window_after_auth(App& app) {
    app.shell().post([&shell = app.shell()] { show_main_window(shell); });
}

void sign_in_thread(App& app, hy::client::PendingSignIn pending, const hy::core::CancelFlag& flag) {
    std::string failure;
    bool timedOut = false;
    auto grant = hy::client::wait_for_sign_in_callback(pending, kSignInLimit, flag);
    if (grant) {
        auto exchanged =
            hy::client::exchange_grant(api_client_snapshot(app.state()), *grant, pending.verifier, kSignInDevice);
        if (exchanged) {
            auto& [token, profile] = *exchanged;
            store_credentials(app, token);
            app.state().logger().log_line("Signed in as " + log_text(profile.name) + " (" +
                                          (profile.tester ? "tester" : "not on the tester list") + ")");
            // The page hears first, then the window comes forward: the event goes through the main loop, so the
            // window's task is queued behind it.
            emit_auth(app, {{"ok", true}, {"profile", hy::client::profile_to_value(profile)}});
            show_window_after_auth(app);
            return;
        }
        failure = exchanged.error().message;
    } else {
        failure = hy::client::sign_in_error_message(grant.error());
        timedOut = grant.error().is<hy::client::SignInError::TimedOut>();
    }
    const bool cancelled = flag->stop_requested();
    if (!cancelled) app.state().logger().log_line("Sign-in failed: " + log_text(failure));
    emit_auth(app, {{"ok", false}, {"cancelled", cancelled}, {"error", failure}});
    // The player was in the browser, which has just answered: the launcher comes forward to say what went wrong, as
    // it does after a success. A cancelled attempt was ended from the launcher itself, and one that ran out of time
    // was left long ago; neither pulls the window up.
    if (!cancelled && !timedOut) show_window_after_auth(app);
}

}  // namespace

Answer sign_in(App& app) {
    auto pending = hy::client::begin_sign_in(app.state().server);
    if (!pending) return reject(hy::client::sign_in_error_message(pending.error()));
    auto flag = hy::core::make_cancel_flag();
    // A newer attempt always wins: the one still waiting ends as cancelled.
    if (auto previous = app.state().signIn.exchange(flag)) previous->request_stop();
    if (auto opened = app.shell().open_url(pending->url); !opened)
        return reject("Could not open your browser: " + opened.error());
    std::string url = pending->url;
    app.threads().start("the sign-in waiter",
                        [&app, pending = std::move(*pending), flag = std::move(flag)](std::stop_token stop) mutable {
                            // The launcher stopping ends the wait as a cancel does.
                            std::stop_callback cancel(stop, [flag] { flag->request_stop(); });
                            sign_in_thread(app, std::move(pending), flag);
                        });
    return json_answer(nlohmann::json(url));
}

Answer cancel_sign_in(App& app) {
    if (auto waiting = app.state().signIn.exchange(nullptr)) waiting->request_stop();
    return null_answer();
}

}  // namespace hy::app
