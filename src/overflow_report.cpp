// The line of a recursion that spent its stack, and the need it extrapolates.
#include "overflow_report.hpp"

#include "diagnostics.hpp"

#include <stdint.h>

uint64_t extrapolated_need(int64_t levels, int32_t deepest, uint64_t usable)
{
	// The deepest level stored its argument, the levels still to go
	// below it, in number last; so levels - deepest of them are on the
	// stack.
	int64_t const left = deepest;
	int64_t const done = levels - left;
	if (left < 1 || done < 1) {
		return usable;
	}
	auto const d = static_cast<uint64_t>(done);
	auto const l = static_cast<uint64_t>(levels);
	uint64_t const per_level = usable / d;
	if (per_level > UINT64_MAX / l) {
		return UINT64_MAX;
	}
	// usable * levels / done, without the product's overflow.
	return per_level * l + usable % d * l / d;
}

void report_overflow(overflow_report const &run, int32_t deepest)
{
	if (!run.capped) {
		// The stack had room for the most that any build takes a
		// level, so a frame was bigger than that.
		report("the recursion ran out of its stack");
		return;
	}
	memory_shortage shortage = run.shortage;
	shortage.needed =
	        extrapolated_need(shortage.levels, deepest, shortage.available);
	report_shortage(shortage, estimate::about);
}
