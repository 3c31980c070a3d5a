/*
 * Hands control to skd::run and exits when it returns.
 */
#include "app/run.h"

int main() { skd::run(); }
