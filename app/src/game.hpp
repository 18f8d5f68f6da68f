// Starting the installed game of a channel and watching it until it exits.
//
// Threads: `launch` runs on the main-loop thread.
#pragma once

#include <string>

#include "answer.hpp"
#include "app.hpp"

namespace hy::app {

Answer launch(App& app, const std::string& channel);

}  // namespace hy::app
