// velt-play: hear, render and check what the si_velt plug-in plays.
#include "player/cli/commands.h"

int main(int argc, char** argv) { return velt_play::Dispatch(argc, argv); }
