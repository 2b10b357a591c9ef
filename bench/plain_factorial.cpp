// The plain form of the program, for comparison: the same recursion on the
// process stack, read with scanf and written with printf, nothing checked.
#include <cstdint>
#include <cstdio>

std::int32_t number = 0;

void set_one()
{
	number = 1;
}

void factorial()
{
	std::int32_t const saved = number;
	if (saved < 2) {
		set_one();
		return;
	}
	number = saved - 1;
	factorial();
	number = static_cast<std::int32_t>(static_cast<std::uint32_t>(number) *
	                                   static_cast<std::uint32_t>(saved));
}

int main()
{
	int slot = 0;
	(void)std::scanf("%d", &slot);
	number = slot;
	factorial();
	std::printf("%d\n", static_cast<int>(number));
}
