// Placeholders for the job runner, the game launch, the folder commands and the launcher update, which are being
// built beside this dispatcher; each refuses plainly until it exists.
#include "folders.hpp"
#include "game.hpp"
#include "jobs.hpp"
#include "self_update.hpp"

namespace hy::app {

namespace {
Answer not_built() {
    return reject("not built yet");
}
}  // namespace

Answer start_job(App&, const std::string&, const std::string&) {
    return not_built();
}
Answer stop_job(App&) {
    return not_built();
}
Answer launch(App&, const std::string&) {
    return not_built();
}
Answer open_folder(App&, const std::string&) {
    return not_built();
}
Answer pick_folder_blocking(App&, const std::string&) {
    return not_built();
}
Answer free_space(const std::string&) {
    return not_built();
}
Answer uninstall_blocking(App&, const std::string&, bool) {
    return not_built();
}
Answer launcher_update_check(App&) {
    return not_built();
}
std::optional<Answer> launcher_update_install(App&) {
    return not_built();
}

}  // namespace hy::app
