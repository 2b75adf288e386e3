/*
 * Hands the command line to run unchanged; run ends the process itself.
 */
#include "lib.hpp"

int main(int argc, char** argv) { marvolt::run(argc, argv); }
