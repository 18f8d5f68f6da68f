// Signing in through the system browser: "sign_in" opens the server's sign-in start address and starts a thread
// that waits for the browser's callback, exchanges the grant for the session token and tells the page how the
// attempt ended through exactly one "auth" event. A newer attempt cancels the one still waiting; "cancel_sign_in"
// cancels it too.
//
// Threads: `sign_in` runs in the pool of the launcher's own tasks, `cancel_sign_in` on the main-loop thread. The
// waiting thread is the application handle's: it ends with its one "auth" event, and the handle stopping cancels it as
// "cancel_sign_in" does.
#pragma once

#include <chrono>

#include "base/answer.hpp"
#include "base/app.hpp"

namespace hy::app {

inline constexpr std::string_view kSignInDevice = "Linux launcher";
inline constexpr std::chrono::seconds kSignInLimit{600};

Answer sign_in(App& app);
Answer cancel_sign_in(App& app);

}  // namespace hy::app
