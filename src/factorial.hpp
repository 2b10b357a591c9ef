// The shared cell and the recursive factorial that works through it.
#pragma once

#include <stdint.h>

// The program's only state: the argument of factorial() on entry and its
// result on return.
// clang-tidy takes this declaration for a dynamic initialisation; the
// definition in factorial.cpp is a constant one.
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
extern int32_t number;

// Stores 1 into number: the base case of the recursion.
void set_one();

// Replaces number by its factorial in signed 32-bit two's-complement
// arithmetic; every value below 2 gives 1.
void factorial();
