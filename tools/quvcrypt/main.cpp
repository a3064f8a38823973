/*
 * Hands the whole command line to quvcrypt_main and exits with its status.
 */
#include "quvcrypt.h"

int main(int argc, char **argv) { return quvcrypt_main(argc, argv); }
