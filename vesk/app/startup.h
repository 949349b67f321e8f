#pragma once

namespace vesk {

// The program's entry: fatal switches, message handler, command line, resources, the application
// object and its run. Returns the process's exit status.
int startup(int argc, char **argv);

} // namespace vesk
