// Decides where the recursion runs and how large its stack is.
//
// The ordinary stack may be a few kilobytes, while one input can ask for two
// billion levels, so a deep recursion gets a stack of its own, with a guard
// below it.  What a level takes is up to the compiler, so the stack is as
// large as the memory budget allows, or as a generous bound a level, if
// that is smaller.  It opens in steps: each asks the budget again, since
// others take memory meanwhile, takes at most an eighth of what is left and
// is committed at once, so that up to eight runs at once all end with the
// shortage line instead of one of them being killed.  A run that reaches
// the guard, or a step that the budget does not allow, ends with the
// shortage line, and a step that the system refuses with the refusal.
#include "recursion_stack.hpp"

#include "diagnostics.hpp"
#include "factorial.hpp"
#include "guarded_stack.hpp"
#include "memory_budget.hpp"
#include "overflow_report.hpp"
#include "unsigned_arithmetic.hpp"

#include <errno.h>
#include <stdint.h>

namespace {

// Up to this depth the recursion may stay on the ordinary stack.
constexpr int64_t shallow_levels = 1000;

// So few levels that any stack a process can start with holds them, so that
// the stack limit need not be asked: tried down to ulimit -s 16.
constexpr int64_t levels_any_stack_holds = 20;

// At the top of the stack, above the outermost level: the frames of the
// entry and of the switch.
constexpr uint64_t entry_bytes = uint64_t{16} << 10U;

// The most that one step opens: a huge page.  A step is committed when it
// opens, so the kernel zeroes it then, and the recursion writes it while
// that is still in the cache; 8 MiB ahead it no longer is, and a deep run
// takes a tenth longer.  What a run that is stopped, or waits for the
// processor, holds beyond what it uses stays as small.  The price is a
// check for each, about 27 microseconds in a virtual machine: 2 to 3% of
// the time of 100,000,000 levels.
constexpr uint64_t largest_step = uint64_t{2} << 20U;

// The largest stack that a budget of bytes leaves room for, after the page
// tables and the kernel's own bookkeeping, which grow with the memory
// touched, and after what the stack takes beside its usable bytes.
uint64_t margin_of(uint64_t bytes)
{
	uint64_t const fixed = uint64_t{4} << 20U;
	return (bytes / 16 < fixed ? bytes / 16 : fixed) + bytes / 256;
}

uint64_t room_in(uint64_t bytes, page_sizes sizes)
{
	uint64_t const margin = margin_of(bytes);
	if (bytes <= margin) {
		return 0;
	}
	uint64_t const room = bytes - margin;
	uint64_t const overhead = guarded_stack_overhead(room, sizes);
	return room > overhead
	               ? round_down(room - overhead, stack_unit(room, sizes))
	               : 0;
}

// Whether the ordinary stack may grow far enough for levels of recursion:
// to four times what they could take in any build, the rest being for
// the arguments, the environment and the C library.  Under a smaller limit,
// as small as a process can start with, the recursion goes to a stack of
// its own.
bool fits_ordinary_stack(int64_t levels)
{
	uint64_t const bytes = ordinary_stack_bytes();
	return static_cast<uint64_t>(levels) * recursion_level_bound <=
	       bytes / 4;
}

// The largest stack of at most usable bytes, to within unit, that the
// address space has room for now; 0 when not even unit fits.  Where the
// whole does not fit, as in a 32-bit address space, the distance between
// what fits and what does not is halved until it is one unit.
uint64_t largest_stack(uint64_t usable, uint64_t unit, page_sizes sizes)
{
	uint64_t fits = 0;
	uint64_t too_big = usable + unit;
	for (uint64_t size = usable; size >= unit && too_big - fits > unit;
	     size = round_down(fits + (too_big - fits) / 2, unit)) {
		if (guarded_stack_fits(size, sizes)) {
			fits = size;
		} else {
			too_big = size;
		}
	}
	return fits;
}

struct deep_run {
	overflow_report report;
	uint64_t unit;              // that the stack opens in
	memory_budget (*recheck)(); // the budget now
	uint64_t available;         // what the last check left the stack
	memory_limit limit;         // that the last check found binding
	char const *detail;         // its detail
};

// The run in progress, static: the calls from the fault handler are given
// nothing else, and can neither allocate nor ask anyone.
deep_run &deep_run_in_progress()
{
	static deep_run run;
	return run;
}

// The least that the levels still to go below the deepest one take.
uint64_t least_need_below(int32_t deepest)
{
	return deepest > 0
	               ? static_cast<uint64_t>(deepest) * recursion_level_floor
	               : 0;
}

// The most that one step of a unit opens.
uint64_t most_of_step(uint64_t unit)
{
	return largest_step >= unit ? round_down(largest_step, unit) : unit;
}

// A run holds at most one step that it was granted and has not committed
// yet, which no other run's check sees; one that waits for the processor
// between the two may find that the others have taken all the rest
// meanwhile.  Where runs share the limit, steps come only from beyond room
// for eight such steps, so that up to eight runs at once never commit
// more than the limit, however they are scheduled.
uint64_t room_for_steps(memory_budget const &now, uint64_t unit)
{
	switch (now.limit) {
	case memory_limit::free_memory:
	case memory_limit::commit_limit:
	case memory_limit::cgroup:
	case memory_limit::cgroup_high:
		return headroom(now.bytes, 8 * most_of_step(unit));
	default:
		return now.bytes;
	}
}

uint64_t next_step(uint64_t open)
{
	deep_run &deep = deep_run_in_progress();
	memory_budget const now = deep.recheck();
	// The deepest level stored its argument last.
	int32_t const deepest = __atomic_load_n(&number, __ATOMIC_RELAXED);
	uint64_t room = room_for_steps(now, deep.unit);
	// The promised stack is a fixed amount, which what is open already
	// takes from; every other figure counts it as used.
	if (now.limit == memory_limit::held) {
		room = headroom(room, open);
	}
	uint64_t const step =
	        stack_step(room, least_need_below(deepest), deep.unit);
	// What the stack could have: the headroom beside what is open, but
	// only while a step may still open.  Once none may, the rest is the
	// margin and others' share, and the stack has all that it gets.
	deep.available = step == 0 ? open : saturating_add(open, room);
	deep.limit = now.limit;
	deep.detail = now.detail;
	return step;
}

void stop(stack_end how, uint64_t bytes, int error)
{
	deep_run const &deep = deep_run_in_progress();
	int32_t const deepest = __atomic_load_n(&number, __ATOMIC_RELAXED);
	int64_t const levels = deep.report.shortage.levels;
	switch (how) {
	case stack_end::guard:
		report_overflow(deep.report, deepest);
		return;
	case stack_end::no_step:
		report_shortage({levels,
		                 extrapolated_need(levels, deepest, bytes),
		                 deep.available, deep.limit, deep.detail},
		                estimate::about);
		return;
	case stack_end::refused:
		// What the system refused was more than the open bytes, which
		// the levels so far have used, and at least what the rest
		// take at the least: no figure of what was available, which
		// the refusal has just shown to be wrong.
		report_refusal(levels,
		               saturating_add(bytes, least_need_below(deepest)),
		               error);
		return;
	case stack_end::no_signal_stack:
		report_signal_stack_refusal(levels, bytes, error);
		return;
	case stack_end::no_handler:
		report_handler_refusal(levels, error);
		return;
	}
}

constexpr stack_growth growth = {next_step, stop};

} // namespace

uint64_t stack_step(uint64_t bytes, uint64_t need, uint64_t unit)
{
	uint64_t const margin = margin_of(bytes);
	if (bytes <= margin) {
		return 0;
	}
	uint64_t const step = round_down((bytes - margin) / 8, unit);
	uint64_t most = most_of_step(unit);
	// No more than the levels are sure to use, so that what a run
	// commits is what it uses, to within a unit.
	if (need < most) {
		most = need > unit ? round_up(need, unit) : unit;
	}
	return step > most ? most : step;
}

recursion_result run_factorial_within(memory_budget const &budget,
                                      memory_budget (*recheck)())
{
	int64_t const levels = number < 1 ? 1 : number;
	auto const count = static_cast<uint64_t>(levels);
	recursion_result result{recursion_status::done,
	                        {levels,
	                         count * recursion_level_floor + entry_bytes, 0,
	                         budget.limit, budget.detail},
	                        0};
	memory_shortage &shortage = result.shortage;
	auto const too_deep = [&result](uint64_t available) {
		result.status = recursion_status::too_deep;
		result.shortage.available = available;
		return result;
	};

	page_sizes const sizes = system_page_sizes();
	uint64_t const room = room_in(budget.bytes, sizes);
	if (shortage.needed > room) {
		return too_deep(room);
	}
	// In the unit of the whole, entry included: the size from which
	// stacks go in huge pages is a whole number of them, so the result
	// never crosses it.
	uint64_t const bound = count * recursion_level_bound + entry_bytes;
	uint64_t const want = round_up(bound, stack_unit(bound, sizes));
	deep_run &deep = deep_run_in_progress();
	overflow_report &report = deep.report;
	report = {{levels, 0, room < want ? room : want, budget.limit,
	           budget.detail},
	          room < want};
	deep.recheck = recheck;
	deep.available = room;
	deep.limit = budget.limit;
	deep.detail = budget.detail;

	// Where the address space has no hole as large, as on a 32-bit
	// system, the largest there is will do, as long as the smallest
	// frames fit; and where the system will not commit the first step
	// that the budget allowed, three quarters of the stack and of the
	// step are tried, the step never less than a unit.  The address space
	// is searched only then: under an emulator every trial costs memory.
	uint64_t &usable = report.shortage.available;
	uint64_t const unit = stack_unit(usable, sizes);
	uint64_t first_most = UINT64_MAX;
	for (;;) {
		deep.unit = stack_unit(usable, sizes);
		uint64_t first = stack_step(room_for_steps(budget, deep.unit),
		                            shortage.needed, deep.unit);
		first = first < first_most ? first
		                           : round_down(first_most, deep.unit);
		// The budget held the smallest frames, so one unit may open
		// even where an eighth of it is less.
		first = first > deep.unit ? first : deep.unit;
		int const error = run_on_guarded_stack(usable, first, sizes,
		                                       &growth, factorial);
		if (error == 0) {
			return result;
		}
		if (error == no_room_for_stack &&
		    report.shortage.limit != memory_limit::address_space) {
			uint64_t const largest =
			        largest_stack(usable, unit, sizes);
			shortage.limit = memory_limit::address_space;
			shortage.detail = "";
			if (largest < shortage.needed) {
				return too_deep(largest);
			}
			report = {{levels, 0, largest,
			           memory_limit::address_space, ""},
			          true};
			continue;
		}
		uint64_t const smaller = round_down(usable / 4 * 3, unit);
		if (error == ENOMEM) {
			first_most = first / 4 * 3;
		}
		if ((error != ENOMEM && error != no_room_for_stack) ||
		    smaller < shortage.needed) {
			result.status = recursion_status::refused;
			result.error =
			        error == no_room_for_stack ? ENOMEM : error;
			return result;
		}
		usable = smaller;
		report.capped = true;
	}
}

recursion_result run_factorial(void (*before_deep_run)())
{
	int64_t const levels = number < 1 ? 1 : number;
	if (levels <= levels_any_stack_holds ||
	    (levels <= shallow_levels && fits_ordinary_stack(levels))) {
		factorial();
		return {recursion_status::done,
		        {levels, 0, 0, memory_limit::none, ""},
		        0};
	}
	if (before_deep_run != nullptr) {
		before_deep_run();
	}
	return run_factorial_within(find_memory_budget());
}
