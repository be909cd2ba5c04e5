/*
 * Passes the arguments to run_main, whose result becomes the exit status.
 */
#include "cli/run.h"

int main(int argc, char** argv) { return scrimp::run_main(argc, argv); }
