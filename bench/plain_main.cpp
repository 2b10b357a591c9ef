// The plain entry routine, for comparison: with src/factorial.cpp it makes
// the program in its simplest form, read with scanf and written with printf
// on the process stack, nothing checked.
#include "../src/factorial.hpp"

#include <stdio.h>

int main()
{
	int slot = 0;
	(void)scanf("%d", &slot);
	number = slot;
	factorial();
	printf("%d\n", static_cast<int>(number));
}
