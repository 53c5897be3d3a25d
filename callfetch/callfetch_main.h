// The whole program behind main(): banner, standard output check, command
// line, the dialogue, the exit code.
#pragma once

namespace callfetch {

int callfetchMain(int argc, char **argv);

} // namespace callfetch
