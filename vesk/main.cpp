/*
 * Program entry: hands the command line to vesk::startup() and returns its result.
 */
#include "vesk/app/startup.h"

int main(int argc, char **argv)
{
    return vesk::startup(argc, argv);
}
