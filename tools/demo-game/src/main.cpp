// halcyra-demo-game: a stand-in for the game that the launcher installs and starts in the demo and in tests.
#include "game_start.hpp"
#include "game_window.hpp"

int main(int argc, char** argv) {
    const auto start = hy::demo::read_game_start(argc, argv);
    return hy::demo::run_game_window(argc, argv, start);
}
