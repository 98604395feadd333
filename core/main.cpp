/*
 * Entry point: hands the whole process to run, which never returns.
 */
#include "core/run.h"

int main() { kestrix::run(); }
